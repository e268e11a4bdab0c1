// The inbox screen's list: a model over AppState::inbox and the delegate
// that draws each row (file name, vendor · amount, and a status line for an
// error or a vanished file). On a selected row the status line keeps its
// orange or red, on a patch of the list's own background.
//
// Thread contract: GUI thread.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <vector>

#include "core/model/DocumentSnapshot.h"

namespace tavelo {

class InboxListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;

  // Replaces the rows; a list with the same ids in the same order only
  // redraws. Rows whose document left are removed and new ones inserted,
  // so that the list keeps its scroll position and current row; a list
  // whose remaining documents changed order is reset.
  void setDocuments(std::vector<DocumentSnapshot> documents);
  const std::vector<DocumentSnapshot>& documents() const { return m_documents; }
  const DocumentSnapshot& document(int row) const { return m_documents.at(std::size_t(row)); }
  int rowOf(const Uuid& id) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  // Brings the rows to the ids of `documents` by removals and insertions;
  // false (nothing changed) when the documents kept changed order.
  bool changeRowByRow(const std::vector<DocumentSnapshot>& documents);

  std::vector<DocumentSnapshot> m_documents;
};

// The three lines of one row, as shown.
struct InboxRowText {
  QString title;     // file name of the original location
  QString subtitle;  // "vendor · amount", "Fournisseur ? · —"
  enum class Status { none, error, missingFile } status = Status::none;
  QString statusText;

  static InboxRowText of(const DocumentSnapshot& document);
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
