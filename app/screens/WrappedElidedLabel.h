// WrappedElidedLabel: a selectable label that shows a text on at most N lines,
// broken anywhere (file names and paths have few spaces) and shortened in the
// middle with "…" when even N lines cannot hold it. The full text is its
// tooltip.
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

// `text` broken into lines no wider than `width` (at character boundaries),
// shortened in the middle until it needs at most `maxLines` lines.
QStringList middleElidedLines(const QString& text, const QFontMetrics& metrics, int width, int maxLines);

}  // namespace tavelo
