/*
 * Lays out an icon, a bold enlarged title and a muted, selectable description in one centred
 * column, with equal stretch above and below. setContent then fills them in. The three labels are
 * made as children of the view in the initializer list, so the view owns them.
 */
#include "app/screens/common/PlaceholderView.h"

#include <QVBoxLayout>

#include "app/shell/look/Icons.h"

namespace tavelo {

PlaceholderView::PlaceholderView(QWidget* parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_title(new QLabel(this)), m_description(new QLabel(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(8);
  layout->addStretch(1);
  for (QLabel* label : {m_icon, m_title, m_description}) {
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(label);
  }
  layout->addStretch(1);
  m_title->setObjectName(QStringLiteral("placeholderTitle"));
  m_description->setObjectName(QStringLiteral("placeholderDescription"));
  QFont titleFont = m_title->font();
  // The title is 1.35 times the inherited size: a 10 pt font becomes 13.5 pt.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
  titleFont.setBold(true);
  m_title->setFont(titleFont);
  m_title->setWordWrap(true);
  m_description->setWordWrap(true);
  m_description->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_description->setForegroundRole(QPalette::PlaceholderText);
}

void PlaceholderView::setContent(const QString& symbol, const QString& title, const QString& description) {
  const QIcon icon = symbolIcon(symbol);
  // A symbol with no icon gives a null QIcon; the label is then emptied and hidden, so it takes no
  // room in the column.
  m_icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(48, 48));
  m_icon->setVisible(!icon.isNull());
  m_title->setText(title);
  m_description->setText(description);
  // An empty description is hidden rather than left as a blank row, which would still add layout
  // spacing under the title.
  m_description->setVisible(!description.isEmpty());
}

}  // namespace tavelo
