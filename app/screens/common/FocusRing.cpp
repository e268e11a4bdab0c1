/*
 * Draws a rounded frame in the highlight colour around one wrapped widget while keyboard focus is
 * inside it and its window is active. The layout insets the content by kWidth on each side, which
 * leaves room for the pen. Repaints come from focus changes that enter or leave the ring and from
 * activation changes, and paintEvent asks isLit whether to draw.
 */
#include "app/screens/common/FocusRing.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

namespace tavelo {

FocusRing::FocusRing(QWidget* content, QWidget* parent) : QWidget(parent) {
  setObjectName(content->objectName() + QStringLiteral("Ring"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kWidth, kWidth, kWidth, kWidth);
  layout->addWidget(content);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    if ((old && isAncestorOf(old)) || (now && isAncestorOf(now))) update();
  });
}

bool FocusRing::isLit() const {
  const QWidget* focus = QApplication::focusWidget();
  return focus && isAncestorOf(focus) && isActiveWindow();
}

void FocusRing::paintEvent(QPaintEvent*) {
  if (!isLit()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), kWidth));
  painter.setBrush(Qt::NoBrush);
  // The pen is centred on the path, so insetting by half its width keeps the whole stroke inside:
  // with kWidth 2, the rect shrinks by 1 on each side.
  const qreal half = kWidth / 2.0;
  painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 3, 3);
}

void FocusRing::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) update();
  QWidget::changeEvent(event);
}

}  // namespace tavelo
