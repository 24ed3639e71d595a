#include "engine/ports/serialport.h"

namespace kvx {

// A sound card port stays idle until the modem is part of the engine.
void serialport::openSoundCard() {}

}  // namespace kvx
