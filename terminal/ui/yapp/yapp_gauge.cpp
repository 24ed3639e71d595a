#include "terminal/ui/yapp/yapp_gauge.h"

#include <QPainter>
#include <QtMath>
#include <algorithm>

namespace kvx::term {

YappGauge::YappGauge(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("id113");
  setFixedSize(kWidth, kHeight);
  setFocusPolicy(Qt::NoFocus);
}

void YappGauge::setValue(int v) {
  v = std::clamp(v, 0, 180);
  if (v == value_) return;
  value_ = v;
  update();
}

// The angle is value + 270 degrees, less 360 past a full turn, measured
// clockwise from straight up: 0 points left, 90 up, 180 right.
QPointF YappGauge::needleTip(int value) {
  int a = value + 270;
  if (a > 359) a -= 360;
  const double r = qDegreesToRadians(double(a));
  return {kPivotX + kNeedle * std::sin(r), kPivotY - kNeedle * std::cos(r)};
}

void YappGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The dial: a half disc with a mark every tenth of the scale.
  const QPointF pivot(kPivotX, kPivotY);
  const double face = kNeedle + 8;
  p.setPen(QPen(palette().color(QPalette::Mid), 1));
  p.setBrush(palette().color(QPalette::Base));
  p.drawPie(QRectF(kPivotX - face, kPivotY - face, 2 * face, 2 * face), 0, 180 * 16);
  p.setPen(QPen(palette().color(QPalette::Text), 1));
  for (int v = 0; v <= 180; v += 18) {
    const QPointF tip = needleTip(v);
    const QPointF dir = (tip - pivot) / kNeedle;
    const double inner = v % 90 == 0 ? kNeedle - 10 : kNeedle - 5;
    p.drawLine(pivot + dir * inner, pivot + dir * (kNeedle + 2));
  }
  QFont f = font();
  f.setPointSizeF(f.pointSizeF() * 0.8);
  p.setFont(f);
  p.drawText(QRectF(kPivotX - face - 4, kPivotY + 1, 40, 14), Qt::AlignLeft, "0%");
  p.drawText(QRectF(kPivotX + face - 36, kPivotY + 1, 40, 14), Qt::AlignRight, "100%");
  // The needle.
  p.setPen(QPen(QColor(255, 0, 0), 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(pivot, needleTip(value_));
  p.setBrush(QColor(255, 0, 0));
  p.drawEllipse(pivot, 3, 3);
}

}  // namespace kvx::term
