/*
 * Paints the toolbar pictures and the program's icon from vector shapes at run time. toolIcon()
 * and appIcon() each fill transparent pixmaps, paint them and gather them in one QIcon, from which
 * Qt picks the size that fits. draw() selects the shapes for a command and builds them with the
 * small helpers before it, while drawApp() has a single fixed picture. Both place their shapes in
 * a square of 24 by 24 units. The helpers change the painter's pen, brush or font without
 * restoring them, so the order of calls within a picture matters.
 */
#include "terminal/ui/tool_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include "terminal/ui/commands.h"

namespace kvx::term {

namespace {

// The coordinates in draw() are written out for 24, so another value here would only add a margin
// or cut the pictures off.
constexpr int kSize = 24;

const QColor kInk(60, 60, 60);
const QColor kGreen(46, 139, 87);
const QColor kRed(200, 40, 40);
const QColor kBlue(40, 90, 190);
const QColor kGold(214, 160, 30);

// A sheet whose top right corner is cut off by 5 units. The outline takes the caller's pen; the
// brush is switched off at the end so that later shapes are not filled white.
void page(QPainter& p, QRectF r) {
  QPainterPath path;
  path.moveTo(r.left(), r.top());
  path.lineTo(r.right() - 5, r.top());
  path.lineTo(r.right(), r.top() + 5);
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.closeSubpath();
  p.setBrush(Qt::white);
  p.drawPath(path);
  p.setBrush(Qt::NoBrush);
}

// The first line lies 6 below the top and the others follow 3.5 apart: with the top at 2 and n = 3
// they are at y 8, 11.5 and 15, clear of the page's bottom at 20.
void lines(QPainter& p, QRectF r, int n) {
  for (int i = 0; i < n; ++i) {
    const double y = r.top() + 6 + i * 3.5;
    p.drawLine(QPointF(r.left() + 3, y), QPointF(r.right() - 3, y));
  }
}

// The coloured pen stays set on return, so shapes meant in the ink colour have to be drawn before
// the arrow.
void arrow(QPainter& p, QPointF from, QPointF to, const QColor& c) {
  QPen pen(c, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.drawLine(from, to);
  const QPointF d = to - from;
  const double len = std::sqrt(d.x() * d.x() + d.y() * d.y());
  // u runs along the shaft and n across it. From (18, 21) to (18, 9) u is (0, -1) and n is (1, 0),
  // so the head's strokes end at (21.5, 13) and (14.5, 13). The two points must differ, as len
  // divides here.
  const QPointF u = d / len, n(-u.y(), u.x());
  p.drawLine(to, to - u * 4 + n * 3.5);
  p.drawLine(to, to - u * 4 - n * 3.5);
}

void floppy(QPainter& p, const QColor& label) {
  p.setBrush(QColor(90, 110, 150));
  p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(6, 3.5, 12, 6));
  p.setBrush(label);
  p.drawRect(QRectF(7, 13, 10, 7));
}

// The pixel size counts in the picture's own units, so the glyph grows with the other shapes on
// the pixmap of double density.
void letter(QPainter& p, QRectF r, const QString& t, const QColor& c, int px) {
  QFont f = QGuiApplication::font();
  f.setPixelSize(px);
  f.setBold(true);
  p.setFont(f);
  p.setPen(c);
  p.drawText(r, Qt::AlignCenter, t);
}

void draw(QPainter& p, int id) {
  p.setPen(QPen(kInk, 1.4));
  switch (id) {
    case cmd::Properties:  // three sliders
      for (int i = 0; i < 3; ++i) {
        const double y = 6 + i * 6;
        p.drawLine(QPointF(3, y), QPointF(21, y));
        p.setBrush(i == 1 ? kBlue : Qt::white);
        p.drawEllipse(QPointF(i == 0 ? 8 : i == 1 ? 15 : 10, y), 2.6, 2.6);
      }
      return;
    case cmd::Print:
      p.setBrush(Qt::white);
      p.drawRect(QRectF(7, 3, 10, 7));
      p.setBrush(QColor(150, 150, 150));
      p.drawRoundedRect(QRectF(3, 9, 18, 8), 2, 2);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(7, 14, 10, 7));
      return;
    case cmd::OemAnsi:
      letter(p, QRectF(0, 0, 24, 24), QString::fromUtf8("\xC3\x84"), kInk, 15);
      arrow(p, QPointF(4, 20), QPointF(20, 20), kBlue);
      return;
    case cmd::Connect:
      p.setBrush(kGreen);
      // The disc has no outline; arrow() then sets a pen of its own, without which nothing more
      // would show.
      p.setPen(Qt::NoPen);
      p.drawEllipse(QRectF(2, 2, 20, 20));
      arrow(p, QPointF(7, 12), QPointF(17, 12), Qt::white);
      return;
    case cmd::Disconnect:
      p.setBrush(kRed);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QRectF(2, 2, 20, 20));
      p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8, 8), QPointF(16, 16));
      p.drawLine(QPointF(16, 8), QPointF(8, 16));
      return;
    case cmd::SendYapp:
      page(p, QRectF(3, 2, 13, 18));
      letter(p, QRectF(3, 4, 13, 16), "01", kInk, 7);
      arrow(p, QPointF(18, 21), QPointF(18, 9), kGreen);
      return;
    case cmd::SendAscii:
      page(p, QRectF(3, 2, 13, 18));
      lines(p, QRectF(3, 2, 13, 18), 3);
      arrow(p, QPointF(18, 21), QPointF(18, 9), kGreen);
      return;
    case cmd::RcvAscii:
      page(p, QRectF(3, 2, 13, 18));
      lines(p, QRectF(3, 2, 13, 18), 3);
      arrow(p, QPointF(18, 9), QPointF(18, 21), kBlue);
      return;
    case cmd::RingMode: {  // a bell
      QPainterPath bell;
      bell.moveTo(5, 17);
      bell.cubicTo(7, 15, 6, 5, 12, 5);
      bell.cubicTo(18, 5, 17, 15, 19, 17);
      bell.closeSubpath();
      p.setBrush(kGold);
      p.drawPath(bell);
      p.drawEllipse(QPointF(12, 19), 2, 2);
      p.drawLine(QPointF(12, 3), QPointF(12, 5));
      return;
    }
    case cmd::SaveBuffer:
      floppy(p, Qt::white);
      return;
    case cmd::SaveRtf:
      floppy(p, kRed);
      return;
    case cmd::BeaconTx:  // a mast with waves
      p.setPen(QPen(kInk, 2));
      p.drawLine(QPointF(12, 10), QPointF(12, 22));
      p.drawLine(QPointF(8, 22), QPointF(16, 22));
      p.setBrush(kRed);
      p.drawEllipse(QPointF(12, 9), 2, 2);
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(kBlue, 1.6));
      // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. This
      // wave spans 30 to 150 degrees and the next 35 to 145, both centred on the dot at (12, 9).
      p.drawArc(QRectF(6, 3, 12, 12), 30 * 16, 120 * 16);
      p.drawArc(QRectF(2, -1, 20, 20), 35 * 16, 110 * 16);
      return;
    case cmd::HeardList:
      p.setBrush(Qt::white);
      p.drawRect(QRectF(3, 3, 18, 18));
      for (int i = 0; i < 4; ++i) {
        const double y = 7 + i * 4;
        p.drawLine(QPointF(10, y), QPointF(18, y));
        p.setBrush(kBlue);
        p.drawEllipse(QPointF(6.5, y), 1.2, 1.2);
      }
      return;
    case cmd::AskQra: {
      p.setBrush(QColor(230, 240, 255));
      QPainterPath b;
      b.addRoundedRect(QRectF(2, 3, 20, 14), 4, 4);
      b.moveTo(6, 17);
      b.lineTo(5, 22);
      b.lineTo(11, 17);
      // simplified() merges the tail into the bubble; otherwise the bubble's lower edge at y 17
      // would be drawn across the tail's opening.
      p.drawPath(b.simplified());
      letter(p, QRectF(2, 2, 20, 15), "?", kBlue, 12);
      return;
    }
    case cmd::SetAlarm: {
      QPainterPath t;
      t.moveTo(12, 2);
      t.lineTo(22, 21);
      t.lineTo(2, 21);
      t.closeSubpath();
      p.setBrush(kGold);
      p.drawPath(t);
      letter(p, QRectF(2, 7, 20, 15), "!", kInk, 12);
      return;
    }
    // A command without a picture leaves the pixmap transparent, so its icon is blank.
    default:
      return;
  }
}

void drawApp(QPainter& p, int size) {
  // The scale has to be set before the first shape: a pixmap of 48 pixels gives k = 2, one of 16
  // gives two thirds.
  const double k = size / 24.0;
  p.scale(k, k);
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  p.drawRoundedRect(QRectF(1, 1, 22, 22), 4, 4);
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(12, 10), QPointF(8, 20));
  p.drawLine(QPointF(12, 10), QPointF(16, 20));
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(12, 9), 1.8, 1.8);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::white, 1.5));
  p.drawArc(QRectF(7, 4, 10, 10), 40 * 16, 100 * 16);
  p.drawArc(QRectF(4, 1, 16, 16), 45 * 16, 90 * 16);
}

}  // namespace

QIcon appIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    drawApp(p, size);
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

QIcon toolIcon(int command) {
  QIcon icon;
  for (int scale : {1, 2}) {
    QPixmap pm(kSize * scale, kSize * scale);
    // With the ratio set, the pixmap of 48 pixels still measures 24 units for the painter, so
    // draw() needs no scaling. It has to be set before the painter is opened on the pixmap.
    pm.setDevicePixelRatio(scale);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, command);
    // Painting ends before the icon takes the pixmap.
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

}  // namespace kvx::term
