// ReviewForm: the right half of the inbox screen's detail pane. It shows the
// four fields read from one document with a confidence dot each, lets the
// user correct them in a ReviewDraft, lists what is still wrong, previews
// where and under which name the document will be filed, and files it with
// the corrected fields through AppState::approve.
//
// One form is made per document: the inbox screen keeps it (and its draft)
// while refreshed copies of the same document come in through setDocument.
//
// Keyboard: each field's label takes the keyboard to it with Alt and its
// underlined letter (Alt+D date, Alt+O vendor, Alt+M amount, Alt+V currency;
// the menus keep F, É and A), and each field is named after its label for
// assistive tools.
//
// Thread contract: GUI thread. Approval runs in the application state; its
// answer comes back on the GUI thread and is ignored once the form is gone.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>

#include "core/filing/RenameTemplate.h"
#include "core/model/DocumentSnapshot.h"
#include "core/store/ReviewDraft.h"

class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace tavelo {

class AppState;
class BusySpinner;
class DateField;
class FileRevealing;

// The small coloured circle beside each field label, with its tooltip.
class ConfidenceDotView final : public QWidget {
  Q_OBJECT

 public:
  ConfidenceDotView(double confidence, FieldOrigin origin, QWidget* parent = nullptr);
  void set(double confidence, FieldOrigin origin);
  QColor color() const { return m_color; }
  QSize sizeHint() const override { return {12, 12}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_color;
};

class ReviewForm final : public QWidget {
  Q_OBJECT

 public:
  // REQUIRES: `state` and `revealer` outlive the form.
  ReviewForm(AppState& state, FileRevealing& revealer, const DocumentSnapshot& document, QWidget* parent = nullptr);

  // A refreshed copy of the same document: the dots follow it, the draft
  // stays as the user left it.
  // REQUIRES: `document.id` is the form's document's id.
  void setDocument(const DocumentSnapshot& document);
  const DocumentSnapshot& document() const { return m_document; }

  // Called after a successful filing.
  void setOnDone(std::function<void()> onDone) { m_onDone = std::move(onDone); }

  const ReviewDraft& draft() const { return m_draft; }
  bool isWorking() const { return m_working; }

  // The values the destination preview is rendered from.
  RenameFields makeRenameFields() const;

 public Q_SLOTS:
  void revealInFileManager();
  void validateAndFile();

 private:
  void draftChanged();
  void updateDateRow();
  void updateDestination();
  void setWorking(bool working);

  AppState& m_state;
  FileRevealing& m_revealer;
  DocumentSnapshot m_document;
  ReviewDraft m_draft;
  bool m_working = false;
  std::function<void()> m_onDone;

  ConfidenceDotView* m_dateDot;
  ConfidenceDotView* m_vendorDot;
  ConfidenceDotView* m_amountDot;
  ConfidenceDotView* m_currencyDot;
  QStackedWidget* m_dateRow;
  QPushButton* m_enterDate;
  DateField* m_datePicker;
  QLineEdit* m_vendor;
  QLineEdit* m_amount;
  QLineEdit* m_currency;
  QLabel* m_problems;
  QLabel* m_folder;
  QLabel* m_fileName;
  QWidget* m_vendorNote;
  QLabel* m_vendorNoteText;
  QPushButton* m_reveal;
  QPushButton* m_validate;
  BusySpinner* m_spinner;
};

}  // namespace tavelo
