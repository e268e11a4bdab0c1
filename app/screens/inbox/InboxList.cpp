/*
 * Builds the inbox list: a model holding one DocumentSnapshot per row, and a delegate that draws
 * each row as a title, a vendor-and-amount line and, when needed, a status line. InboxRowText::of
 * turns a snapshot and the answer of a file test into those texts, and both the delegate's
 * painting and the model's accessible text go through it. The model asks RowFileTests about a
 * row's file each time the row is drawn, and an answer that changes triggers a dataChanged for
 * that row so it is drawn again. setDocuments first drops the tests of ids no longer listed, then
 * updates the rows in place, one by one, or by a full reset.
 */
#include "app/screens/inbox/InboxList.h"

#include <QApplication>
#include <QPainter>
#include <unordered_map>

#include "app/screens/common/Formatting.h"
#include "app/shell/look/Icons.h"

namespace tavelo {

namespace {

constexpr int kRowHeight = 58;
constexpr int kHorizontalPadding = 10;
constexpr int kVerticalPadding = 4;
constexpr int kLineSpacing = 2;
constexpr int kStatusPatchPadding = 3;
// Orange marks a document with an error and red one whose file is missing; paint picks between
// them.
const QColor kStatusOrange(0xC8, 0x6A, 0x00);
const QColor kStatusRed(0xD0, 0x30, 0x30);

// The length is passed, so every byte of the string is decoded as UTF-8, an embedded NUL included.
QString qText(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

}  // namespace

// An error wins over a missing file; a fileIsThere that is unset or true leaves the row without a
// status.
InboxRowText InboxRowText::of(const DocumentSnapshot& document, std::optional<bool> fileIsThere) {
  InboxRowText row;
  row.title = shownText(document.originalURL.filename().string());
  const auto& read = document.extraction;
  const QString vendor =
      read.vendor.value ? shownText(*read.vendor.value) : QApplication::translate("InboxView", "Fournisseur ?");
  row.subtitle = vendor + QStringLiteral(" · ") + amountText(read.amount.value, read.currency.value);
  if (document.error) {
    row.status = Status::error;
    row.statusText = shownText(*document.error);
  } else if (fileIsThere == false) {
    row.status = Status::missingFile;
    row.statusText = QApplication::translate("InboxView", "Fichier introuvable");
  }
  return row;
}

InboxListModel::InboxListModel(QObject* parent, RowFileTests::FileTest fileTest)
    : QAbstractListModel(parent), m_fileTests(new RowFileTests(std::move(fileTest), this)) {
  // The answer may come for a document no longer listed; rowOf then gives -1 and nothing is
  // redrawn.
  connect(m_fileTests, &RowFileTests::answerChanged, this, [this](const Uuid& id) {
    const int row = rowOf(id);
    if (row >= 0) Q_EMIT dataChanged(index(row), index(row));
  });
}

// std::vector::at throws on a row outside the list.
std::optional<bool> InboxListModel::fileIsThere(int row) const {
  // Asked each time the row is drawn: files vanish behind our back.
  const DocumentSnapshot& document = m_documents.at(std::size_t(row));
  return m_fileTests->ask(document.id, document.currentURL);
}

void InboxListModel::setDocuments(std::vector<DocumentSnapshot> documents) {
  std::vector<Uuid> ids;
  ids.reserve(documents.size());
  for (const auto& document : documents) ids.push_back(document.id);
  // Done before the rows change, so tests of documents that left are dropped in every branch
  // below.
  m_fileTests->keepOnly(ids);
  // With four iterators std::equal also compares lengths: only the same ids in the same order
  // count, and then only the values change, so one dataChanged covers every row.
  const bool sameRows = std::equal(documents.begin(), documents.end(), m_documents.begin(), m_documents.end(),
                                   [](const auto& a, const auto& b) { return a.id == b.id; });
  if (sameRows) {
    m_documents = std::move(documents);
    if (!m_documents.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
    return;
  }
  // A reset is the fallback when the kept documents changed order.
  if (!changeRowByRow(documents)) {
    beginResetModel();
    m_documents = std::move(documents);
    endResetModel();
    return;
  }
  // changeRowByRow kept the old snapshots of the rows that stayed; this move brings in their new
  // values.
  m_documents = std::move(documents);  // the same ids in the same order: the values
  if (!m_documents.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

// Example: old [A, B, C], new [B, D, C]. B maps to 0 and C to 2, rising, so this is accepted. A is
// removed, giving [B, C]; row 0 matches, D is inserted at row 1, and row 2 matches C. With new [C,
// B], B maps to 1 and then C to 0, so false is returned.
bool InboxListModel::changeRowByRow(const std::vector<DocumentSnapshot>& documents) {
  std::unordered_map<Uuid, std::size_t> wanted;
  wanted.reserve(documents.size());
  for (std::size_t i = 0; i < documents.size(); ++i) wanted.emplace(documents[i].id, i);
  // The documents that stay must keep their order (a document that moved,
  // from held to failed say, makes the list anew).
  std::size_t last = 0;
  // Without this flag a first kept document at index 0 would fail the `<= last` test.
  bool first = true;
  for (const auto& document : m_documents) {
    const auto found = wanted.find(document.id);
    if (found == wanted.end()) continue;
    if (!first && found->second <= last) return false;
    last = found->second;
    first = false;
  }
  // The rows whose document left go, from the bottom up…
  for (std::size_t row = m_documents.size(); row-- > 0;) {
    if (wanted.contains(m_documents[row].id)) continue;
    beginRemoveRows({}, int(row), int(row));
    m_documents.erase(m_documents.begin() + std::ptrdiff_t(row));
    endRemoveRows();
  }
  // …and the new ones come in at their place.
  for (std::size_t row = 0; row < documents.size(); ++row) {
    if (row < m_documents.size() && m_documents[row].id == documents[row].id) continue;
    beginInsertRows({}, int(row), int(row));
    m_documents.insert(m_documents.begin() + std::ptrdiff_t(row), documents[row]);
    endInsertRows();
  }
  return true;
}

int InboxListModel::rowOf(const Uuid& id) const {
  for (std::size_t i = 0; i < m_documents.size(); ++i) {
    if (m_documents[i].id == id) return int(i);
  }
  return -1;
}

int InboxListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent has no children.
  return parent.isValid() ? 0 : int(m_documents.size());
}

QVariant InboxListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const DocumentSnapshot& document = m_documents[std::size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return qText(document.originalURL.filename().string());
    case Qt::ToolTipRole:
      if (document.error) return qText(*document.error);
      return {};
    // Read aloud as "title, subtitle", plus ", status" when there is one, matching what paint
    // draws.
    case Qt::AccessibleTextRole: {
      const InboxRowText row = InboxRowText::of(document, fileIsThere(index.row()));
      QString name = row.title + QStringLiteral(", ") + row.subtitle;
      if (!row.statusText.isEmpty()) name += QStringLiteral(", ") + row.statusText;
      return name;
    }
    default:
      return {};
  }
}

InboxRowDelegate::InboxRowDelegate(const InboxListModel& model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model) {}

QSize InboxRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // Every row is equally tall; before the view has a width, 240 stands in for it.
  return {option.rect.width() > 0 ? option.rect.width() : 240, kRowHeight};
}

void InboxRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  // With the text cleared, the style draws only the row's background and selection; paint draws
  // the lines itself below.
  background.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

  const InboxRowText row = InboxRowText::of(m_model.document(index.row()), m_model.fileIsThere(index.row()));
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& palette = option.palette;
  const QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
  QColor secondary = selected ? primary : palette.color(QPalette::PlaceholderText);

  const QRect area = option.rect.adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding);
  painter->save();
  // Lines that do not fit the row's height are cut at its edge instead of spilling onto the next
  // row.
  painter->setClipRect(option.rect);

  QFont titleFont = option.font;
  titleFont.setWeight(QFont::Medium);
  QFont calloutFont = option.font;
  calloutFont.setPointSizeF(option.font.pointSizeF() * 0.92);
  QFont captionFont = option.font;
  captionFont.setPointSizeF(option.font.pointSizeF() * 0.85);

  int y = area.top();
  // Each call draws one line at y, moves y down by its height plus kLineSpacing, and elides the
  // text to the width left after `indent`.
  auto drawLine = [&](const QFont& font, const QColor& colour, const QString& text, Qt::TextElideMode mode, int indent) {
    const QFontMetrics metrics(font);
    painter->setFont(font);
    painter->setPen(colour);
    const QRect line(area.left() + indent, y, area.width() - indent, metrics.height());
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, mode, line.width()));
    y += metrics.height() + kLineSpacing;
    return line;
  };
  // Eliding in the middle keeps both the start of a file name and its extension visible.
  drawLine(titleFont, primary, row.title, Qt::ElideMiddle, 0);
  drawLine(calloutFont, secondary, row.subtitle, Qt::ElideRight, 0);
  if (row.status != InboxRowText::Status::none) {
    const bool isError = row.status == InboxRowText::Status::error;
    const QColor colour = isError ? kStatusOrange : kStatusRed;
    // The icon keeps its orange or red, on a selected row too.
    const QIcon icon = symbolIcon(isError ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("questionmark.folder"),
                                  colour);
    // The icon is a square as tall as a caption line, followed by a 4-pixel gap.
    const int iconSize = QFontMetrics(captionFont).height();
    if (selected) {
      // Orange or red on the highlight would be hard to read: on a selected
      // row the status line sits on a small patch of the list's own
      // background, where it reads as on any other row.
      const QFontMetrics metrics(captionFont);
      // The patch covers the text plus the icon and its gap, capped at the row's width, and grows
      // by 3 pixels sideways and 1 up and down.
      const int textWidth = metrics.horizontalAdvance(row.statusText) + (icon.isNull() ? 0 : iconSize + 4);
      QRect patch(area.left(), y, std::min(textWidth, area.width()), metrics.height());
      patch.adjust(-kStatusPatchPadding, -1, kStatusPatchPadding, 1);
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(Qt::NoPen);
      painter->setBrush(palette.color(QPalette::Base));
      painter->drawRoundedRect(patch, 3, 3);
    }
    int indent = 0;
    if (!icon.isNull()) {
      icon.paint(painter, QRect(area.left(), y, iconSize, iconSize));
      indent = iconSize + 4;
    }
    // The status text uses the same colour on a selected row, where it sits on the patch.
    drawLine(captionFont, colour, row.statusText, Qt::ElideRight, indent);
  }
  painter->restore();
}

}  // namespace tavelo
