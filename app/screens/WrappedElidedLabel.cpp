/*
 * A selectable label that breaks its text at any character to fit its width and shortens it in the
 * middle when it needs too many lines. setFullText and each width change call relayout, which
 * measures the contents width and asks middleElidedLines for the lines. That function breaks the
 * text greedily with brokenLines. While there are still too many lines, it elides the full text to
 * a shrinking pixel budget and breaks it again.
 */
#include "app/screens/WrappedElidedLabel.h"

#include <QResizeEvent>

namespace tavelo {

namespace {

QStringList brokenLines(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList lines;
  QString line;
  for (int i = 0; i < text.size();) {
    // Keep surrogate pairs together.
    const int length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString piece = text.mid(i, length);
    if (!line.isEmpty() && metrics.horizontalAdvance(line + piece) > width) {
      lines << line;
      line.clear();
    }
    line += piece;
    i += length;
  }
  // Empty text still yields one empty line.
  if (!line.isEmpty() || lines.isEmpty()) lines << line;
  return lines;
}

}  // namespace

QStringList middleElidedLines(const QString& text, const QFontMetrics& metrics, int width, int maxLines) {
  // At least the width of "W…W", so a tiny width still holds a few characters per line.
  width = std::max(width, metrics.horizontalAdvance(QStringLiteral("W…W")));
  QStringList lines = brokenLines(text, metrics, width);
  // The budget starts at width×maxLines and drops by 5% of the width (at least 1 px) each pass;
  // e.g. width 200 and 2 lines try 400, 390, 380… until two lines are enough.
  for (int budget = width * maxLines; lines.size() > maxLines && budget > 0; budget -= std::max(1, width / 20)) {
    lines = brokenLines(metrics.elidedText(text, Qt::ElideMiddle, budget), metrics, width);
  }
  return lines;
}

WrappedElidedLabel::WrappedElidedLabel(int maxLines, QWidget* parent) : QLabel(parent), m_maxLines(maxLines) {
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  // An Ignored horizontal policy keeps long text from widening the label; the width it gets
  // decides the breaking.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void WrappedElidedLabel::setFullText(const QString& text) {
  m_fullText = text;
  setToolTip(text);
  relayout();
}

QSize WrappedElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void WrappedElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // Only a width change can change the breaking; height changes are skipped.
  if (event->size().width() != event->oldSize().width()) relayout();
}

void WrappedElidedLabel::relayout() {
  const int width = contentsRect().width() - 2 * margin() - 2;
  const QString shown = middleElidedLines(m_fullText, fontMetrics(), width, m_maxLines).join(QLatin1Char('\n'));
  // The text is set only when it changes, avoiding a needless relayout.
  if (shown != text()) setText(shown);
}

}  // namespace tavelo
