// A one-line label that shortens its text in the middle ("/home/…/Factures")
// when the space given to it is too narrow; the full text is its tooltip.
//
// Thread contract: GUI thread only.
#pragma once

#include <QLabel>

namespace tavelo {

class ElidedLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  void setFullText(const QString& text);
  QString fullText() const { return m_fullText; }

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();

  QString m_fullText;
};

}  // namespace tavelo
