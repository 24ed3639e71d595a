// PROODOS: the progress dialog's dial gauge. A half dial from 0 (the
// needle points left) over 90 (up) to 180 (right), the full scale of a
// transfer, with a red needle from the dial's pivot.
#pragma once

#include <QAbstractButton>

namespace kvx::term {

class YappGauge : public QAbstractButton {
 public:
  // The dial's size and its pivot, where the needle starts.
  static constexpr int kWidth = 280, kHeight = 100;
  static constexpr int kPivotX = 140, kPivotY = 85, kNeedle = 74;

  explicit YappGauge(QWidget* parent = nullptr);
  int value() const { return value_; }
  // 0 .. 180; repaints when it changes.
  void setValue(int v);
  QSize sizeHint() const override { return {kWidth, kHeight}; }
  // The needle's tip for a value, relative to the dial.
  static QPointF needleTip(int value);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int value_ = 0;
};

}  // namespace kvx::term
