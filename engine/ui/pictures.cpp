#include "engine/ui/pictures.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace kvx::ui {

namespace {

// The icon is laid out on a 16-unit grid and scaled; line widths grow a
// little less than the size so that 22 pixels stays crisp.
struct Colours {
  QColor outline, body, face, ledOff;
};

Colours coloursFor(PanelTone tone) {
  if (tone == PanelTone::Dark)
    return {QColor(0xf2, 0xf2, 0xf2), QColor(0x4a, 0x6f, 0x9c), QColor(0x2b, 0x43, 0x61),
            QColor(0x8a, 0x96, 0xa3)};
  return {QColor(0x1c, 0x24, 0x30), QColor(0x3f, 0x66, 0x95), QColor(0x27, 0x3e, 0x5c),
          QColor(0x9b, 0xa6, 0xb1)};
}

const QColor kReceive(0x2e, 0xd0, 0x4a);
const QColor kSend(0xff, 0x45, 0x2e);

void drawWaves(QPainter& p, const QPointF& at, const QColor& c, bool right, qreal unit) {
  QPen pen(c, 1.4 * unit, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Two arcs beside the antenna's tip, facing away from it.
  for (int k = 1; k <= 2; ++k) {
    qreal r = 2.2 * k * unit;
    QRectF box(at.x() - r, at.y() - r, 2 * r, 2 * r);
    p.drawArc(box, (right ? -50 : 130) * 16, 100 * 16);
  }
}

}  // namespace

PanelTone currentPanelTone() {
  QColor window = QGuiApplication::palette().color(QPalette::Window);
  return window.lightness() < 128 ? PanelTone::Dark : PanelTone::Light;
}

QPixmap portIconPixmap(PortIconState s, PanelTone tone, int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal u = size / 16.0;
  const Colours c = coloursFor(tone);
  const qreal line = std::max<qreal>(1.0, 0.9 * u);

  // The antenna: a mast from the box's top to its tip.
  const QPointF tip(8 * u, 2.2 * u);
  p.setPen(QPen(c.outline, line + 0.4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(8 * u, 8 * u), tip);
  p.setBrush(c.outline);
  p.drawEllipse(tip, 0.9 * u, 0.9 * u);

  // The TNC: a box with a dark face and two lights.
  QRectF box(1.0 * u + 0.5, 8.0 * u, 14.0 * u - 1.0, 7.0 * u - 0.5);
  p.setPen(QPen(c.outline, line));
  p.setBrush(c.body);
  p.drawRoundedRect(box, 1.6 * u, 1.6 * u);
  QRectF face = box.adjusted(2.0 * u, 2.0 * u, -2.0 * u, -2.0 * u);
  p.setPen(Qt::NoPen);
  p.setBrush(c.face);
  p.drawRoundedRect(face, 0.8 * u, 0.8 * u);

  bool rx = s == PortIconState::Receive || s == PortIconState::ReceiveSend;
  bool tx = s == PortIconState::Send || s == PortIconState::ReceiveSend;
  const qreal r = 1.35 * u;
  const QPointF rxLed(face.left() + 2.2 * u, face.center().y());
  const QPointF txLed(face.right() - 2.2 * u, face.center().y());
  p.setBrush(rx ? kReceive : c.ledOff);
  p.drawEllipse(rxLed, r, r);
  p.setBrush(tx ? kSend : c.ledOff);
  p.drawEllipse(txLed, r, r);

  // Activity also shows as waves at the antenna, so that it reads without
  // telling the two lights apart: receiving at the left, sending at the
  // right.
  if (rx) drawWaves(p, tip, kReceive, false, u);
  if (tx) drawWaves(p, tip, kSend, true, u);
  return pm;
}

QIcon portIcon(PortIconState s, PanelTone tone) {
  QIcon icon;
  for (int size : {16, 22, 32, 44}) icon.addPixmap(portIconPixmap(s, tone, size));
  return icon;
}

QIcon programIcon() {
  QIcon icon;
  for (int size : {16, 22, 32, 48, 64})
    icon.addPixmap(portIconPixmap(PortIconState::Idle, PanelTone::Light, size));
  return icon;
}

QPixmap wizardPicture() {
  const int w = 120, h = 260;
  QPixmap pm(w, h);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, h);
  sky.setColorAt(0, QColor(0x1d, 0x3b, 0x63));
  sky.setColorAt(0.7, QColor(0x4d, 0x86, 0xc2));
  sky.setColorAt(1, QColor(0x9c, 0xc4, 0xe8));
  p.fillRect(pm.rect(), sky);

  // The mast: a lattice tower standing on the ground.
  const QColor steel(0xe6, 0xea, 0xef);
  p.setPen(QPen(steel, 2));
  const qreal top = 52, foot = 200, cx = 60;
  p.drawLine(QPointF(cx - 4, top), QPointF(cx - 12, foot));
  p.drawLine(QPointF(cx + 4, top), QPointF(cx + 12, foot));
  p.setPen(QPen(steel, 1));
  for (qreal y = top + 10; y < foot; y += 14) {
    qreal a = 4 + (y - top) / (foot - top) * 8;
    qreal b = 4 + (y + 14 - top) / (foot - top) * 8;
    p.drawLine(QPointF(cx - a, y), QPointF(cx + b, std::min(y + 14, foot)));
    p.drawLine(QPointF(cx + a, y), QPointF(cx - b, std::min(y + 14, foot)));
  }
  // The antenna: a beam with its elements across the mast's top.
  p.setPen(QPen(steel, 2.2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(cx, top), QPointF(cx, top - 18));
  p.drawLine(QPointF(cx - 34, top - 12), QPointF(cx + 34, top - 12));
  for (int k = -3; k <= 3; ++k) {
    qreal x = cx + k * 10;
    qreal half = 10 - std::abs(k) * 1.2;
    p.drawLine(QPointF(x, top - 12 - half), QPointF(x, top - 12 + half));
  }
  // Waves leaving the beam.
  p.setPen(QPen(QColor(0xff, 0xd2, 0x4a), 2, Qt::SolidLine, Qt::RoundCap));
  for (int k = 1; k <= 3; ++k) {
    qreal r = 9.0 * k;
    p.drawArc(QRectF(cx + 24 - r, top - 12 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
  }

  // The ground and a computer beside the mast's foot.
  p.fillRect(QRectF(0, foot, w, h - foot), QColor(0x3b, 0x6b, 0x3a));
  QRectF screen(14, foot + 14, 52, 34);
  p.setPen(QPen(QColor(0x20, 0x20, 0x20), 2));
  p.setBrush(QColor(0xf4, 0xf4, 0xf4));
  p.drawRoundedRect(screen, 3, 3);
  p.setBrush(QColor(0x1f, 0x4e, 0x8c));
  p.setPen(Qt::NoPen);
  p.drawRect(screen.adjusted(4, 4, -4, -4));
  p.setPen(QColor(0xff, 0xff, 0xff));
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(14);
  p.setFont(f);
  p.drawText(screen.adjusted(4, 4, -4, -4), Qt::AlignCenter, QStringLiteral("IP"));
  p.setPen(QPen(QColor(0x20, 0x20, 0x20), 2));
  p.drawLine(QPointF(40, screen.bottom()), QPointF(40, screen.bottom() + 6));
  p.drawLine(QPointF(30, screen.bottom() + 6), QPointF(50, screen.bottom() + 6));
  // The feed line from the computer to the mast.
  p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1.5));
  p.drawLine(QPointF(screen.right(), screen.center().y()), QPointF(cx + 6, screen.center().y()));
  p.drawLine(QPointF(cx + 6, screen.center().y()), QPointF(cx + 6, foot - 4));
  return pm;
}

}  // namespace kvx::ui
