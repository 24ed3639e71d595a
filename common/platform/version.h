// The version of this build of the station's programs, shown by --version
// and in the About boxes. The engine's splash keeps its own historical
// text ("Ver(98.10)"), which the settings files' users know it by.
#pragma once

namespace kvx {

inline constexpr char kProgramVersion[] = "1.0";

}  // namespace kvx
