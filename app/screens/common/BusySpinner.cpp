/*
 * A fixed-size widget that draws a 270° arc and turns it by 30° on each 50 ms tick, a full turn
 * every 600 ms. The timer runs only between show and hide events, so a hidden spinner costs
 * nothing.
 */
#include "app/screens/common/BusySpinner.h"

#include <QPainter>
#include <QPen>

namespace tavelo {

BusySpinner::BusySpinner(int diameter, QWidget* parent) : QWidget(parent), m_diameter(diameter) {
  setFixedSize(diameter, diameter);
  // Clicks go through to whatever lies beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  m_timer.setInterval(50);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    m_angle = (m_angle + 30) % 360;
    update();
  });
}

QSize BusySpinner::sizeHint() const { return {m_diameter, m_diameter}; }

void BusySpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The pen is one eighth of the diameter, at least 2; e.g. 28 gives 3.5.
  const qreal width = qMax(2.0, m_diameter / 8.0);
  QPen pen(palette().color(QPalette::WindowText), width, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  // Inset by the pen width so the round caps stay inside the widget.
  const QRectF box = QRectF(rect()).adjusted(width, width, -width, -width);
  // Qt takes angles in sixteenths of a degree, counter-clockwise; the negative start makes a
  // growing m_angle turn the arc clockwise.
  painter.drawArc(box, -m_angle * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
  m_timer.start();
  QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent* event) {
  m_timer.stop();
  QWidget::hideEvent(event);
}

}  // namespace tavelo
