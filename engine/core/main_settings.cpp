/*
 * Fills a LinkSettings from the settings file, passing each field's own initial value as the
 * default, so a missing key leaves that field unchanged.
 */
#include "engine/core/main_settings.h"

#include "common/platform/profile.h"

namespace kvx {

LinkSettings readLinkSettings(const std::string& ini) {
  LinkSettings s;
  s.maxMaxFrame = profile::getInt("AUTO", "MAXMAXFRAME", s.maxMaxFrame, ini);
  s.minMaxFrame = profile::getInt("AUTO", "MINMAXFRAME", s.minMaxFrame, ini);
  for (int c = 0; c < kSpeedClasses; ++c) {
    LinkSettings::Speed& sp = s.speeds[c];
    // The class index only selects the speed; the key name ends in the speed itself, so a class
    // with speed 1200 reads MAXTIME1200.
    const std::string speed = std::to_string(kSpeedOfClass[c]);
    sp.maxTime = profile::getInt("AUTO", "MAXTIME" + speed, sp.maxTime, ini);
    sp.frameTime = profile::getInt("AUTO", "FRAMETIME" + speed, sp.frameTime, ini);
    sp.frack = profile::getInt("AUTO", "FRACK" + speed, sp.frack, ini);
    sp.holdOff = profile::getInt("IDIOT", "IDIOT" + speed, sp.holdOff, ini);
  }
  return s;
}

}  // namespace kvx
