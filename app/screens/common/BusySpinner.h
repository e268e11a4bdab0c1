// BusySpinner: a small turning arc that says "working" (Qt Widgets has no
// spinner of its own). It turns only while visible.
//
// Thread contract: GUI thread.
#pragma once

#include <QTimer>
#include <QWidget>

namespace tavelo {

class BusySpinner final : public QWidget {
  Q_OBJECT

 public:
  explicit BusySpinner(int diameter, QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int m_diameter;
  int m_angle = 0;
  QTimer m_timer;
};

}  // namespace tavelo
