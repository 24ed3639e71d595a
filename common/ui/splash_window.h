// The start-up splash of both programs: a bitmap from the working
// directory, centred and on top, with the program's text, closing itself
// after a few seconds.
#pragma once

#include <QSplashScreen>
#include <QString>

namespace kvx {

class TKVXFWDSPLASH : public QSplashScreen {
 public:
  // bitmapPath may name a missing or unreadable file: the splash then
  // shows its text on a plain background of the same size.
  TKVXFWDSPLASH(const QString& bitmapPath, const QString& text, int closeAfterMs, int width = 400,
                int height = 300);
};

}  // namespace kvx
