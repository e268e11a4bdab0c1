/*
 * Turns each new library list into the fewest row changes on a LibraryIndex and serves the index's
 * sorted rows to a Qt table. setLibrary first tries a one-document path when the caller names the
 * document that changed, else walks the whole list, keeping held documents whose shown fields
 * match. applyChanges then removes gone slots and inserts changed documents between begin/end row
 * signals, or falls back to takeWhole, a model reset, when changes are many, kept documents
 * changed order, or the index has no order key left. setPeriod, setSortOrder, sort and takeOver
 * remake the view inside a reset.
 */
#include "app/screens/library/LibraryModel.h"

#include <QGuiApplication>
#include <QPalette>
#include <algorithm>

#include "app/screens/common/Formatting.h"
#include "core/store/Period.h"

namespace tavelo {

namespace {

std::string fileNameOf(const DocumentSnapshot& document) { return document.currentURL.filename().string(); }

// What the table keeps of a document.
LibraryDocument kept(const DocumentSnapshot& d) { return {d.id, d.currentURL, d.extraction, d.error}; }

}  // namespace

std::optional<std::string> periodKeyOf(const DocumentSnapshot& document) {
  const auto& date = document.extraction.date.value;
  // An undated document belongs to no month and is left out of every month list.
  if (!date) return std::nullopt;
  return Period::key(date->year(), date->month());
}

std::vector<std::string> libraryPeriods(const std::vector<DocumentSnapshot>& library) {
  std::vector<std::string> keys;
  for (const auto& document : library) {
    if (auto key = periodKeyOf(document)) keys.push_back(std::move(*key));
  }
  // Sorting descending puts equal keys side by side so std::unique can drop the repeats:
  // "2026-09", "2026-08", "2026-09" become "2026-09", "2026-09", "2026-08", then "2026-09",
  // "2026-08".
  std::sort(keys.begin(), keys.end(), std::greater<>());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The index collates vendor and file names under the application's locale, so text sorts follow
// it.
LibraryModel::LibraryModel(QObject* parent) : QAbstractTableModel(parent), m_index(appLocale()) {}
LibraryModel::~LibraryModel() = default;

bool LibraryModel::setLibrary(std::vector<DocumentSnapshot> library, const Uuid* onlyChanged) {
  return setLibrary(DocumentList(std::move(library)), onlyChanged);
}

std::vector<LibraryIndex::Criterion> LibraryModel::indexCriteria() const {
  std::vector<LibraryIndex::Criterion> criteria;
  // The index keeps a flag for direction: Qt::DescendingOrder becomes descending = true.
  for (const auto& criterion : m_sortOrder) criteria.push_back({criterion.key, criterion.order == Qt::DescendingOrder});
  return criteria;
}

bool LibraryModel::setLibrary(const DocumentList& library, const Uuid* onlyChanged) {
  using Slot = LibraryIndex::Slot;
  if (onlyChanged) {
    const std::optional<std::size_t> at = library.indexOf(*onlyChanged);
    const std::optional<Slot> slot = m_index.slotOf(*onlyChanged);
    // Otherwise the list is not the last one with that document changed.
    if (library.size() + (slot ? 1 : 0) == m_index.size() + (at ? 1 : 0)) {
      // Neither listed nor held: the list is the same as before.
      if (!at && !slot) return false;
      if (at && slot) {
        const auto& now = library.shared(*at);
        const auto& was = m_index.entry(*slot).document;
        const std::optional<Slot> newer = *at > 0 ? m_index.slotOf(library[*at - 1].id) : std::nullopt;
        const std::optional<Slot> older = *at + 1 < library.size() ? m_index.slotOf(library[*at + 1].id) : std::nullopt;
        // The snapshot is swapped in place only when its shown fields match, both neighbours are
        // held (or it is at an end) and the index already has it between them; otherwise it is
        // taken out and put back in.
        if ((was == now || sameShownFields(*was, *now)) && (*at == 0 || newer) &&
            (*at + 1 == library.size() || older) && m_index.inOrder(newer, *slot, older)) {
          m_index.replaceQuietly(*slot, now);
          return false;
        }
      }
      // A changed document counts as one slot gone and one position put in, so its row leaves and
      // comes back at its new place.
      std::vector<std::size_t> changed;
      if (at) changed.push_back(*at);
      std::vector<Slot> gone;
      if (slot) gone.push_back(*slot);
      return applyChanges(library, changed, gone);
    }
  }

  // The whole list against the documents held: those held unchanged stay,
  // and keep their places when the list keeps their order.
  const std::vector<Slot>& order = m_index.libraryOrder();
  // Indexed by slot, so sized to every slot, free ones included.
  std::vector<char> keptSlot(m_index.slotCount(), 0);
  std::vector<std::size_t> changed;
  bool sameOrder = true;
  std::optional<Slot> lastKept;
  for (std::size_t i = 0; i < library.size(); ++i) {
    const DocumentSnapshot& document = library[i];
    std::optional<Slot> slot;
    // While the list follows the held order position for position, the hash lookup is skipped.
    if (i < order.size() && m_index.document(order[i]).id == document.id) {
      slot = order[i];
    } else {
      slot = m_index.slotOf(document.id);
    }
    if (slot) {
      const auto& was = m_index.entry(*slot).document;
      // Equal pointers skip the field comparison; a matching document still takes the list's
      // snapshot, so the model holds that list's pointer.
      if (was == library.shared(i) || sameShownFields(*was, document)) {
        if (was != library.shared(i)) m_index.replaceQuietly(*slot, library.shared(i));
        keptSlot[*slot] = 1;
        // A kept document not after the previous kept one means the list reordered held documents,
        // which insertions and removals cannot do.
        if (lastKept && !m_index.before(*lastKept, *slot)) sameOrder = false;
        lastKept = slot;
        continue;
      }
    }
    changed.push_back(i);
  }
  std::vector<Slot> gone;
  for (Slot slot : order) {
    if (!keptSlot[slot]) gone.push_back(slot);
  }
  // Nothing moved, came or went: no signal, though snapshots may have been swapped quietly above.
  if (sameOrder && changed.empty() && gone.empty()) return false;
  if (!sameOrder) {
    takeWhole(library);
    return true;
  }
  return applyChanges(library, changed, gone);
}

bool LibraryModel::applyChanges(const DocumentList& library, const std::vector<std::size_t>& changed,
                                const std::vector<LibraryIndex::Slot>& gone) {
  using Slot = LibraryIndex::Slot;
  // A first list, or many changes: one reset.
  if (m_index.size() == 0 || changed.size() + gone.size() > kFewChanges) {
    takeWhole(library);
    return true;
  }
  // Removals go first so that neighbours looked up below are held documents only; a slot with no
  // shown row leaves without row signals.
  for (Slot slot : gone) {
    if (const auto row = m_index.rowOf(slot)) {
      beginRemoveRows({}, static_cast<int>(*row), static_cast<int>(*row));
      m_index.erase(slot);
      endRemoveRows();
    } else {
      m_index.erase(slot);
    }
  }
  // In list order: each goes in after its newer neighbour (held, or put in
  // just before) and before the next document held.
  for (std::size_t k = 0; k < changed.size(); ++k) {
    const std::size_t at = changed[k];
    std::size_t next = at + 1;
    // Consecutive changed positions are not held yet, so the older neighbour is the first document
    // past the run: for changed {5, 6, 7}, at 5 looks at 8; at 6 then finds 5, committed just
    // before, as its newer neighbour.
    for (std::size_t later = k + 1; later < changed.size() && changed[later] == next; ++later) ++next;
    const std::optional<Slot> newer = at > 0 ? m_index.slotOf(library[at - 1].id) : std::nullopt;
    const std::optional<Slot> older = next < library.size() ? m_index.slotOf(library[next].id) : std::nullopt;
    std::optional<LibraryIndex::Pending> pending;
    // prepare needs held neighbours; without one, or when prepare finds no order key between them,
    // pending stays empty.
    if ((at == 0 || newer) && (next == library.size() || older))
      pending = m_index.prepare(library.shared(at), newer, older);
    if (!pending) {
      // No place between its neighbours: the list is taken whole.
      takeWhole(library);
      return true;
    }
    // The row is known before the commit, so beginInsertRows gets the index the row will take; a
    // document the month hides goes in with no signal.
    if (const auto row = pending->row) {
      beginInsertRows({}, static_cast<int>(*row), static_cast<int>(*row));
      m_index.commit(std::move(*pending));
      endInsertRows();
    } else {
      m_index.commit(std::move(*pending));
    }
  }
  return true;
}

void LibraryModel::takeWhole(const DocumentList& library) {
  beginResetModel();
  m_index.assign(library.snapshots());
  endResetModel();
}

void LibraryModel::takeOver(LibraryModel& prepared) {
  beginResetModel();
  // After the swap each model remakes its rows under its own month and criteria, since the index
  // it now holds was viewed under the other's.
  std::swap(m_index, prepared.m_index);
  // Rows made under another month or sort are made again under these.
  m_index.setView(m_period, indexCriteria());
  prepared.m_index.setView(prepared.m_period, prepared.indexCriteria());
  endResetModel();
}

void LibraryModel::setPeriod(const std::optional<std::string>& period) {
  // The same month again (a screen shown anew) leaves a large table as it is.
  if (period == m_period) return;
  beginResetModel();
  m_period = period;
  m_index.setView(m_period, indexCriteria());
  endResetModel();
}

void LibraryModel::setSortOrder(std::vector<LibrarySortCriterion> order) {
  if (order == m_sortOrder) return;
  beginResetModel();
  m_sortOrder = std::move(order);
  m_index.setView(m_period, indexCriteria());
  endResetModel();
}

LibrarySortKey LibraryModel::keyForColumn(int column) {
  switch (column) {
    case vendorColumn: return LibrarySortKey::vendor;
    case amountColumn: return LibrarySortKey::amount;
    case fileColumn: return LibrarySortKey::file;
    default: return LibrarySortKey::date;
  }
}

int LibraryModel::columnForKey(LibrarySortKey key) {
  switch (key) {
    case LibrarySortKey::date: return dateColumn;
    case LibrarySortKey::vendor: return vendorColumn;
    case LibrarySortKey::amount: return amountColumn;
    case LibrarySortKey::file: return fileColumn;
  }
  return dateColumn;
}

void LibraryModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= kColumnCount) return;
  // The clicked column goes first and any earlier criterion on the same key is dropped: [date
  // desc, vendor asc] with amount clicked ascending becomes [amount asc, date desc, vendor asc].
  const LibrarySortCriterion first{keyForColumn(column), order};
  std::vector<LibrarySortCriterion> criteria{first};
  for (const auto& criterion : m_sortOrder) {
    if (criterion.key != first.key) criteria.push_back(criterion);
  }
  if (criteria == m_sortOrder) return;
  setSortOrder(std::move(criteria));
}

QString LibraryModel::filteredTotalsText() const { return sumsText(m_index.shownTotals()); }

int LibraryModel::rowOf(const Uuid& id) const {
  const auto slot = m_index.slotOf(id);
  // An unknown id and a document the month hides both give -1.
  const auto row = slot ? m_index.rowOf(*slot) : std::nullopt;
  return row ? static_cast<int>(*row) : -1;
}

std::vector<LibraryDocument> LibraryModel::documentsWithIds(const std::unordered_set<Uuid>& ids) const {
  std::vector<LibraryIndex::Slot> slots;
  for (const Uuid& id : ids) {
    if (const auto slot = m_index.slotOf(id)) slots.push_back(*slot);
  }
  // The ids come from an unordered set; sorting slots by the index's library order makes the
  // result follow the library.
  std::sort(slots.begin(), slots.end(), [this](auto a, auto b) { return m_index.before(a, b); });
  std::vector<LibraryDocument> documents;
  documents.reserve(slots.size());
  for (LibraryIndex::Slot slot : slots) documents.push_back(kept(m_index.document(slot)));
  return documents;
}

int LibraryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_index.rows().size());
}

int LibraryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant LibraryModel::data(const QModelIndex& index, int role) const {
  // Indexes outside the current rows or columns give an empty value rather than reading past the
  // rows.
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) return {};
  const DocumentSnapshot& document = documentAt(index.row());
  const ExtractionResult& extraction = document.extraction;
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case dateColumn: return extraction.date.value ? dateText(*extraction.date.value) : missingValueText;
        case vendorColumn:
          return extraction.vendor.value ? shownText(*extraction.vendor.value) : missingValueText;
        case amountColumn: return amountText(extraction.amount.value, extraction.currency.value);
        case fileColumn: return QString::fromStdString(fileNameOf(document));
      }
      break;
    case Qt::ToolTipRole:
      if (index.column() == fileColumn) return QString::fromStdString(fileNameOf(document));
      break;
    case Qt::TextAlignmentRole:
      if (index.column() == amountColumn) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
      // The file name column is drawn in the palette's placeholder colour, set apart from the
      // extracted fields.
      if (index.column() == fileColumn) return QGuiApplication::palette().color(QPalette::PlaceholderText);
      break;
    default: break;
  }
  return {};
}

QVariant LibraryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) {
    switch (section) {
      case dateColumn: return tr("Date");
      case vendorColumn: return tr("Fournisseur");
      case amountColumn: return tr("Montant");
      case fileColumn: return tr("Fichier");
    }
  }
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue((section == amountColumn ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  }
  return {};
}

}  // namespace tavelo
