// FocusRing: holds one widget and rings it in the highlight colour while the
// keyboard is on it or anywhere inside it. For the widgets whose own look
// does not change with the focus: a list drawn by its own delegate, a
// frameless preview, a button already drawn as the default one.
//
// Thread contract: GUI thread.
#pragma once

#include <QWidget>

namespace tavelo {

class FocusRing final : public QWidget {
  Q_OBJECT

 public:
  // Takes `content` as its only child; the ring is named after it
  // (objectName + "Ring").
  explicit FocusRing(QWidget* content, QWidget* parent = nullptr);

  // Whether the ring shows now: the keyboard is inside and the window active.
  bool isLit() const;

  static constexpr int kWidth = 2;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
};

}  // namespace tavelo
