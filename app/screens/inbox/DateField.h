// DateField: the review form's date, typed as day, month and year in one line
// ("03/08/2014") or picked in a calendar.
//
// What is typed counts only when editing ends: Return, the keyboard or the
// mouse leaving the field. Up and Down step the part under the cursor by one,
// and a calendar pick (the button in the field, Alt+Down or F4) are ends too.
// Each end says once, through `dateEdited`, which date the field now holds:
// nothing when its text is no date `DocumentDate` takes (a day the month
// lacks, a year outside 1990 to 2100 or of two digits). A date is never
// clamped, nor replaced by another one.
//
// Typing: a full day or month moves on to the next part by itself, and a
// separator typed just after is swallowed, so "03/08/2014" and "03082014"
// type the same date. "/", ".", "-", "," and a space separate. A click into a
// part selects it, so typing replaces it. Escape gives back the text of the
// last end. While it has the keyboard, the field is not rewritten from
// outside unless the date really changed.
//
// Read: d/M/yyyy with or without leading zeros, or ddMMyyyy. Shown: dd/MM/yyyy.
//
// Thread contract: GUI thread.
#pragma once

#include <QDate>
#include <QLineEdit>
#include <optional>

#include "core/model/DocumentDate.h"

class QAction;
class QCalendarWidget;

namespace tavelo {

class DateField final : public QLineEdit {
  Q_OBJECT

 public:
  explicit DateField(QWidget* parent = nullptr);

  // The date shown, without telling anyone. Leaves the text alone when it
  // already reads as that date.
  void setDate(const std::optional<DocumentDate>& date);

  // The date the text reads as now (nothing when it reads as no date).
  std::optional<DocumentDate> date() const;

  static std::optional<DocumentDate> parse(const QString& text);
  static QString format(const DocumentDate& date);

  // The calendar, while it is open.
  QCalendarWidget* calendar() const { return m_calendar; }

 public Q_SLOTS:
  void openCalendar();
  // What a pick in the calendar does: shows the day and ends the edit.
  void pickDate(QDate day);

 Q_SIGNALS:
  void dateEdited(std::optional<DocumentDate> date);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void endEdit();
  void stepPart(int by);
  // The part (0 day, 1 month, 2 year) at `position`, and its span.
  int partAt(int position, int* start, int* length) const;
  void selectPart(int part);

  QString m_endedText;
  bool m_movedOn = false;
  QAction* m_calendarAction = nullptr;
  QCalendarWidget* m_calendar = nullptr;
};

}  // namespace tavelo
