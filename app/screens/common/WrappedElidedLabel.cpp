#include "app/screens/common/WrappedElidedLabel.h"

#include <QResizeEvent>

namespace tavelo {

namespace {

bool isBreakAfter(QChar c) {
  return c == QLatin1Char('/') || c == QLatin1Char(' ') || c == QLatin1Char('_') || c == QLatin1Char('-') ||
         c == QLatin1Char('.');
}

// The pieces between break points, each ending with its break character.
QStringList pieces(const QString& text) {
  QStringList result;
  // The extension stays with the word before it: no "….pdf" line.
  const qsizetype extensionDot = text.lastIndexOf(QLatin1Char('.'));
  qsizetype start = 0;
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (!isBreakAfter(text.at(i)) || i == extensionDot) continue;
    // "4.20", "2026-03", "12 500": a number stays on one line.
    if (i > 0 && text.at(i - 1).isDigit() && text.at(i + 1).isDigit()) continue;
    result << text.mid(start, i + 1 - start);
    start = i + 1;
  }
  result << text.mid(start);
  return result;
}

// The lines of `text` filled greedily piece by piece; missing when some piece
// is wider than a line on its own or more than `maxLines` lines are needed.
std::optional<QStringList> brokenLines(const QString& text, const QFontMetrics& metrics, int width, int maxLines) {
  QStringList lines;
  QString line;
  for (const QString& piece : pieces(text)) {
    if (metrics.horizontalAdvance(piece) > width) return std::nullopt;
    if (!line.isEmpty() && metrics.horizontalAdvance(line + piece) > width) {
      lines << line;
      line.clear();
    }
    line += piece;
  }
  lines << line;
  if (lines.size() > maxLines) return std::nullopt;
  return lines;
}

}  // namespace

QStringList middleElidedLines(const QString& text, const QFontMetrics& metrics, int width, int maxLines) {
  width = std::max(width, metrics.horizontalAdvance(QStringLiteral("W…W")));
  maxLines = std::max(maxLines, 1);
  if (auto lines = brokenLines(text, metrics, width, maxLines)) return *lines;
  for (int budget = width * maxLines; budget > width; budget -= std::max(1, width / 20)) {
    if (auto lines = brokenLines(metrics.elidedText(text, Qt::ElideMiddle, budget), metrics, width, maxLines)) {
      return *lines;
    }
  }
  return {metrics.elidedText(text, Qt::ElideMiddle, width)};
}

WrappedElidedLabel::WrappedElidedLabel(int maxLines, QWidget* parent) : QLabel(parent), m_maxLines(maxLines) {
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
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
  if (event->size().width() != event->oldSize().width()) relayout();
}

void WrappedElidedLabel::relayout() {
  const int width = contentsRect().width() - 2 * margin() - 2;
  const QString shown = middleElidedLines(m_fullText, fontMetrics(), width, m_maxLines).join(QLatin1Char('\n'));
  if (shown != text()) setText(shown);
}

}  // namespace tavelo
