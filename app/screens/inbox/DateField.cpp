/*
 * A line edit for a day/month/year date that guides typing part by part. Digits fill the current
 * part; once it is full, the cursor moves to the next part or a slash is inserted. Separators jump
 * ahead, Up and Down step the part under the cursor, and F4 or Alt+Down opens a calendar popup.
 * m_endedText holds the text at the last ended edit, and endEdit emits dateEdited only when the
 * text differs from it. m_movedOn records an automatic move, so the separator the user types right
 * after it is swallowed.
 */
#include "app/screens/inbox/DateField.h"

#include <QAction>
#include <QCalendarWidget>
#include <QKeyEvent>
#include <QRegularExpression>
#include <utility>

#include "app/shell/look/Icons.h"

namespace tavelo {

namespace {

// Day, month and year; the last index, kParts - 1, is the year, which never advances further.
constexpr int kParts = 3;

bool isSeparator(QChar c) {
  return c == QLatin1Char('/') || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char(',') ||
         c == QLatin1Char(' ');
}

// Digits a part holds when full: two for the day and the month, four for the year.
int fullWidth(int part) { return part < 2 ? 2 : 4; }

}  // namespace

DateField::DateField(QWidget* parent) : QLineEdit(parent) {
  setPlaceholderText(tr("jj/mm/aaaa"));
  m_calendarAction = addAction(symbolIcon(QStringLiteral("calendar")), QLineEdit::TrailingPosition);
  m_calendarAction->setText(tr("Calendrier"));
  m_calendarAction->setToolTip(tr("Choisir dans le calendrier"));
  connect(m_calendarAction, &QAction::triggered, this, &DateField::openCalendar);
}

std::optional<DocumentDate> DateField::parse(const QString& text) {
  // Day and month of one or two digits with any one separator, or exactly eight digits as
  // ddmmyyyy: "3.9.2026" and "03092026" both read as 3 September 2026. DocumentDate::make judges
  // whether the day exists.
  static const QRegularExpression separated(QStringLiteral("^(\\d{1,2})[/.,\\- ](\\d{1,2})[/.,\\- ](\\d{4})$"));
  static const QRegularExpression packed(QStringLiteral("^(\\d{2})(\\d{2})(\\d{4})$"));
  const QString trimmed = text.trimmed();
  QRegularExpressionMatch match = separated.match(trimmed);
  if (!match.hasMatch()) match = packed.match(trimmed);
  if (!match.hasMatch()) return std::nullopt;
  return DocumentDate::make(match.captured(3).toInt(), match.captured(2).toInt(), match.captured(1).toInt());
}

QString DateField::format(const DocumentDate& date) {
  return QStringLiteral("%1/%2/%3")
      .arg(int(date.day()), 2, 10, QLatin1Char('0'))
      .arg(int(date.month()), 2, 10, QLatin1Char('0'))
      .arg(int(date.year()), 4, 10, QLatin1Char('0'));
}

std::optional<DocumentDate> DateField::date() const { return parse(text()); }

void DateField::setDate(const std::optional<DocumentDate>& date) {
  // Typing under way, and the date from outside is the one it started from.
  if (hasFocus() && parse(m_endedText) == date) return;
  // The text is rewritten only when it reads as another date, or when a missing date meets
  // leftover text, so "3.9.2026" keeps its form when the same date comes back.
  if (parse(text()) != date || (!date && !text().isEmpty())) setText(date ? format(*date) : QString());
  m_endedText = text();
  m_movedOn = false;
}

void DateField::endEdit() {
  m_movedOn = false;
  if (text() == m_endedText) return;
  m_endedText = text();
  setModified(false);
  Q_EMIT dateEdited(parse(m_endedText));
}

// Counts the separators before position to get the part index, then runs from the part's start to
// the next separator: in "03/09/2026" at position 4, this gives part 1, start 3, length 2.
int DateField::partAt(int position, int* start, int* length) const {
  const QString current = text();
  int part = 0;
  int from = 0;
  for (int i = 0; i < position && i < current.size(); ++i) {
    if (isSeparator(current.at(i))) {
      ++part;
      from = i + 1;
    }
  }
  int to = from;
  while (to < current.size() && !isSeparator(current.at(to))) ++to;
  if (start) *start = from;
  if (length) *length = to - from;
  return part;
}

void DateField::selectPart(int part) {
  const QString current = text();
  int from = 0;
  // Finds the start just after the part-th separator; with fewer separators in the text, it stays
  // after the last one found.
  for (int i = 0, seen = 0; i < current.size() && seen < part; ++i) {
    if (isSeparator(current.at(i))) {
      ++seen;
      from = i + 1;
    }
  }
  int length = 0;
  partAt(from, nullptr, &length);
  // An empty part, such as the one after a trailing slash, gets a cursor instead of a selection.
  if (length > 0)
    setSelection(from, length);
  else
    setCursorPosition(from);
}

void DateField::stepPart(int by) {
  const std::optional<DocumentDate> shown = date();
  if (!shown) return;
  // With a selection, the cursor sits at its end; reading one position earlier names the part the
  // selection ends in, even when it ends just after a separator.
  const int part = partAt(cursorPosition() - (hasSelectedText() ? 1 : 0), nullptr, nullptr);
  const QDate day(int(shown->year()), int(shown->month()), int(shown->day()));
  // QDate clamps to the month's last day: 31/01/2026 plus one month gives 28/02/2026.
  const QDate stepped = part == 0 ? day.addDays(by) : part == 1 ? day.addMonths(by) : day.addYears(by);
  const std::optional<DocumentDate> next = DocumentDate::make(stepped.year(), stepped.month(), stepped.day());
  if (!next) return;
  setText(format(*next));
  selectPart(part);
  // Each step ends the edit at once, so dateEdited is emitted on every keypress that changes the
  // date.
  endEdit();
}

void DateField::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is dropped so keypad arrows and Enter compare like the main keys.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  const int key = event->key();
  if (key == Qt::Key_F4 || (key == Qt::Key_Down && modifiers == Qt::AltModifier)) {
    openCalendar();
    return;
  }
  if ((key == Qt::Key_Up || key == Qt::Key_Down) && modifiers == Qt::NoModifier) {
    stepPart(key == Qt::Key_Up ? 1 : -1);
    return;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    endEdit();
    // Passed on afterwards so QLineEdit's own Return handling still runs.
    QLineEdit::keyPressEvent(event);
    return;
  }
  // When nothing changed since the last ended edit, Escape falls through to the base class below
  // instead.
  if (key == Qt::Key_Escape && text() != m_endedText) {
    setText(m_endedText);
    m_movedOn = false;
    return;
  }
  const QString typed = event->text();
  // Anything other than one printable character typed without Ctrl, Alt or Meta goes to QLineEdit
  // unchanged. Only a bare Shift keeps m_movedOn, because some separators need it.
  if (typed.size() != 1 || (modifiers & ~Qt::ShiftModifier) != Qt::NoModifier || !typed.at(0).isPrint()) {
    if (key != Qt::Key_Shift) m_movedOn = false;
    QLineEdit::keyPressEvent(event);
    return;
  }

  const QChar c = typed.at(0);
  if (isSeparator(c)) {
    // Typing "03/" moves on after "3", so the "/" that follows is swallowed.
    if (std::exchange(m_movedOn, false)) return;
    int start = 0;
    int length = 0;
    const int part = partAt(cursorPosition(), &start, &length);
    // No separator is added after the year or in an empty part, so "//" never forms.
    if (part >= kParts - 1 || length == 0) return;
    if (start + length < text().size())
      selectPart(part + 1);
    else
      insert(QStringLiteral("/"));
    return;
  }
  if (!c.isDigit()) return;  // letters have no place in a date

  m_movedOn = false;
  int start = 0;
  int length = 0;
  int part = partAt(cursorPosition(), &start, &length);
  // A full part takes no more digits unless some of it is selected.
  if (!hasSelectedText() && length >= fullWidth(part)) return;
  QLineEdit::keyPressEvent(event);
  part = partAt(cursorPosition(), &start, &length);
  // The cursor advances only when the part has just become full and the cursor is at its end:
  // typing "0" then "3" in an empty field gives "03/" with the cursor in the month.
  if (part < kParts - 1 && length >= fullWidth(part) && cursorPosition() == start + length) {
    if (start + length < text().size())
      selectPart(part + 1);
    else
      insert(QStringLiteral("/"));
    m_movedOn = true;
  }
}

void DateField::mouseReleaseEvent(QMouseEvent* event) {
  QLineEdit::mouseReleaseEvent(event);
  // A click without a drag selects the whole part under the cursor, ready to be overwritten; a
  // dragged selection is kept.
  if (event->button() != Qt::LeftButton || hasSelectedText()) return;
  selectPart(partAt(cursorPosition(), nullptr, nullptr));
  m_movedOn = false;
}

void DateField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // The calendar taking the keyboard is no end: its pick is.
  if (event->reason() != Qt::PopupFocusReason) endEdit();
}

void DateField::openCalendar() {
  // One popup at a time; the destroyed hook below clears the pointer when WA_DeleteOnClose deletes
  // it.
  if (m_calendar) return;
  m_calendar = new QCalendarWidget(this);
  m_calendar->setObjectName(QStringLiteral("calendar"));
  m_calendar->setWindowFlags(Qt::Popup);
  m_calendar->setAttribute(Qt::WA_DeleteOnClose);
  m_calendar->setLocale(locale());
  m_calendar->setDateRange(QDate(1990, 1, 1), QDate(2100, 12, 31));
  m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  if (const std::optional<DocumentDate> shown = date())
    m_calendar->setSelectedDate(QDate(int(shown->year()), int(shown->month()), int(shown->day())));
  connect(m_calendar, &QCalendarWidget::clicked, this, &DateField::pickDate);
  connect(m_calendar, &QCalendarWidget::activated, this, &DateField::pickDate);
  connect(m_calendar, &QObject::destroyed, this, [this] { m_calendar = nullptr; });
  m_calendar->adjustSize();
  // The popup is a top-level window, so it is placed in screen coordinates, just under the field's
  // bottom-left corner.
  m_calendar->move(mapToGlobal(QPoint(0, height())));
  m_calendar->show();
  // PopupFocusReason, so the field's focusOutEvent does not end the edit.
  m_calendar->setFocus(Qt::PopupFocusReason);
}

void DateField::pickDate(QDate day) {
  const std::optional<DocumentDate> picked = DocumentDate::make(day.year(), day.month(), day.day());
  // A day that make refuses empties the field.
  setText(picked ? format(*picked) : QString());
  if (m_calendar) m_calendar->close();
  // The keyboard comes back to the field, in its window.
  window()->activateWindow();
  setFocus(Qt::PopupFocusReason);
  // Emits dateEdited only if the pick changed the text.
  endEdit();
}

}  // namespace tavelo
