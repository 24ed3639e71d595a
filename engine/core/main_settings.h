// Keys of the main settings file (KVXPE.INI) that the engine reads once at
// start-up and hands to its components.
#pragma once

#include <string>

#include "engine/core/link_timing.h"

namespace kvx {

// [AUTO] MAXMAXFRAME, MINMAXFRAME, MAXTIME<speed>, FRAMETIME<speed>,
// FRACK<speed> and [IDIOT] IDIOT<speed>, each with its default when the
// key (or the file) is missing.
LinkSettings readLinkSettings(const std::string& mainSettingsPath);

}  // namespace kvx
