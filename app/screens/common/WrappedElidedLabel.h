// WrappedElidedLabel: a selectable label that shows a file name on at most N
// lines, shortened in the middle with "…" when even N lines cannot hold it.
// Lines break only after "/", a space, "_", "-" or ".", never between two
// digits and never before the extension: "2026-03_Boulangerie_278,80 EUR.pdf"
// may break after "03_" or "Boulangerie_", but its amount, its dates and
// ".pdf" stay whole. The full text is its tooltip.
//
// Thread contract: GUI thread.
#pragma once

#include <QLabel>

namespace tavelo {

class WrappedElidedLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit WrappedElidedLabel(int maxLines, QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return m_fullText; }

  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();

  int m_maxLines;
  QString m_fullText;
};

// `text` broken into lines no wider than `width` at the break points above,
// shortened in the middle until it needs at most `maxLines` lines. A text
// with no break point narrow enough ends up shortened on one line.
QStringList middleElidedLines(const QString& text, const QFontMetrics& metrics, int width, int maxLines);

}  // namespace tavelo
