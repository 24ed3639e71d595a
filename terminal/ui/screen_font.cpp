/*
 * Converts the panes' font between its stored record and a QFont, and builds such a record for a
 * given face and point size. A stored height may carry either sign on the way in, while a QFont
 * sized in pixels is written back with a negative one.
 */
#include "terminal/ui/screen_font.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace kvx::term {

int screenDpi() {
  const QScreen* s = QGuiApplication::primaryScreen();
  const int dpi = s ? int(s->logicalDotsPerInchY() + 0.5) : 96;
  return dpi > 0 ? dpi : 96;
}

QFont qtFont(const ScreenFont& f) {
  if (!QFontDatabase::hasFamily(QString::fromStdString(f.name)))
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
  QFont q(QString::fromStdString(f.name));
  q.setStyleHint(QFont::TypeWriter);
  const int h = f.height < 0 ? -f.height : f.height;
  // Qt takes only positive pixel sizes: -16 and 16 both give 16 pixels, and 0 leaves the default
  // size.
  if (h > 0) q.setPixelSize(h);
  if (f.weight > 0) q.setWeight(QFont::Weight(std::clamp(f.weight, 100, 900)));
  q.setItalic(f.italic);
  q.setUnderline(f.underline);
  q.setStrikeOut(f.strikeOut);
  return q;
}

ScreenFont screenFont(const QFont& q, int dpi) {
  ScreenFont f;
  f.name = q.family().toStdString().substr(0, kMaxFontName);
  // pixelSize() is -1 for a font sized in points, which then goes through heightForPoints.
  f.height = q.pixelSize() > 0 ? -q.pixelSize() : heightForPoints(q.pointSize(), dpi);
  f.width = 0;
  // Faces here carry no DOS character set: every one counts as ANSI.
  f.charSet = 0;
  f.weight = q.weight();
  f.italic = q.italic();
  f.underline = q.underline();
  f.strikeOut = q.strikeOut();
  f.escapement = 0;
  return f;
}

ScreenFont boxFont(const QString& face, int points, int dpi) {
  ScreenFont f;
  f.name = face.toStdString().substr(0, kMaxFontName);
  f.height = heightForPoints(points, dpi);
  f.width = f.height / 2;
  f.charSet = 0;
  f.weight = 400;
  return f;
}

}  // namespace kvx::term
