// The inbox screen's list: a model over AppState::inbox and the delegate
// that draws each row (file name, vendor · amount, and a status line for an
// error or a vanished file, whose test runs off the GUI thread). On a
// selected row the status line keeps its orange or red, on a patch of the
// list's own background.
//
// Thread contract: GUI thread.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <optional>
#include <vector>

#include "app/screens/inbox/RowFileTests.h"
#include "core/model/DocumentSnapshot.h"

namespace tavelo {

class InboxListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  // `fileTest` tells whether a row's file is still there; it runs off the
  // GUI thread (see RowFileTests).
  explicit InboxListModel(QObject* parent = nullptr, RowFileTests::FileTest fileTest = RowFileTests::fileIsThere);

  // Replaces the rows; a list with the same ids in the same order only
  // redraws. Rows whose document left are removed and new ones inserted,
  // so that the list keeps its scroll position and current row; a list
  // whose remaining documents changed order is reset.
  void setDocuments(std::vector<DocumentSnapshot> documents);
  const std::vector<DocumentSnapshot>& documents() const { return m_documents; }
  const DocumentSnapshot& document(int row) const { return m_documents.at(std::size_t(row)); }
  int rowOf(const Uuid& id) const;
  // The last answer on whether the row's file is there (none before the
  // first), and a new question; the row changes when the answer does.
  std::optional<bool> fileIsThere(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  // Brings the rows to the ids of `documents` by removals and insertions;
  // false (nothing changed) when the documents kept changed order.
  bool changeRowByRow(const std::vector<DocumentSnapshot>& documents);

  std::vector<DocumentSnapshot> m_documents;
  RowFileTests* m_fileTests;
};

// The three lines of one row, as shown.
struct InboxRowText {
  QString title;     // file name of the original location
  QString subtitle;  // "vendor · amount", "Fournisseur ? · —"
  enum class Status { none, error, missingFile } status = Status::none;
  QString statusText;

  // `fileIsThere`: the last answer of the row's file test; no status line
  // for a vanished file before there is one.
  static InboxRowText of(const DocumentSnapshot& document, std::optional<bool> fileIsThere);
};

class InboxRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  InboxRowDelegate(const InboxListModel& model, QObject* parent);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const InboxListModel& m_model;
};

}  // namespace tavelo
