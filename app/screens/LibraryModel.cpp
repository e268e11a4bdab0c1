/*
 * Table model behind the library list, with date, vendor, amount and file columns. setLibrary
 * copies the documents without their stored text and precomputes an Entry for each one: its month,
 * date key, amount and collation ranks for vendor and file name. rebuildRows then filters those
 * indices by the chosen month and stable-sorts them by the list of criteria. setPeriod,
 * setSortOrder and sort each reset the model around a rebuild. m_documents keeps library order,
 * m_filtered holds the indices that pass the filter in that order, and m_rows holds the same
 * indices in display order.
 */
#include "app/screens/LibraryModel.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <memory>
#include <numeric>

#include "app/screens/Formatting.h"
#include "core/store/Period.h"

namespace tavelo {

namespace {

// The order a file browser gives names: letter case ignored, accents kept,
// digit runs compared by value, under the application's locale.
std::unique_ptr<icu::Collator> makeNameCollator() {
  UErrorCode status = U_ZERO_ERROR;
  // When the application locale's collator cannot be made, the root locale's is used instead.
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(appLocale().c_str()), status));
  if (U_FAILURE(status) || !collator) {
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  // Secondary strength ignores case but not accents, so "Facture" equals "facture" but "é" differs
  // from "e"; numeric collation puts "doc2" before "doc10".
  collator->setStrength(icu::Collator::SECONDARY);
  status = U_ZERO_ERROR;
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  return collator;
}

std::string sortKey(const icu::Collator& collator, const std::string& utf8) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  // A 64-byte first try; getSortKey reports the length it needs, and a second call fills a buffer
  // resized to fit.
  std::string key(64, '\0');
  int32_t needed = collator.getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
  if (needed > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(needed));
    needed = collator.getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), needed);
  }
  // ICU sort keys compare bytewise in collation order, which is why std::string's < can sort them.
  key.resize(static_cast<std::size_t>(std::max(needed, 0)));
  return key;
}

// Dense ranks of `texts` under the collator: equal texts share a rank.
std::vector<std::uint32_t> ranks(const icu::Collator& collator, const std::vector<std::string>& texts) {
  std::vector<std::string> keys;
  keys.reserve(texts.size());
  for (const auto& text : texts) keys.push_back(sortKey(collator, text));
  std::vector<std::size_t> order(texts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // E.g. "b", "a", "B" give ranks 1, 0, 1: "b" and "B" have the same key at this strength, so they
  // share a rank.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<std::uint32_t> result(texts.size(), 0);
  std::uint32_t rank = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && keys[order[i]] != keys[order[i - 1]]) ++rank;
    result[order[i]] = rank;
  }
  return result;
}

std::string vendorKeyText(const DocumentSnapshot& document) {
  // An undated-vendor document sorts under the key of missingValueText.
  return document.extraction.vendor.value ? *document.extraction.vendor.value : missingValueText.toStdString();
}

std::string fileNameOf(const DocumentSnapshot& document) { return document.currentURL.filename().string(); }

// A copy of what the screen shows of a document, without its stored text.
DocumentSnapshot withoutText(const DocumentSnapshot& d) {
  // Fields not copied below, such as the stored text, keep their default values.
  DocumentSnapshot copy;
  copy.id = d.id;
  copy.sha256 = d.sha256;
  copy.originalURL = d.originalURL;
  copy.currentURL = d.currentURL;
  copy.status = d.status;
  copy.extraction = d.extraction;
  copy.textMethod = d.textMethod;
  copy.vendorID = d.vendorID;
  copy.batchID = d.batchID;
  copy.addedAt = d.addedAt;
  copy.filedAt = d.filedAt;
  copy.error = d.error;
  return copy;
}

}  // namespace

std::optional<std::string> periodKeyOf(const DocumentSnapshot& document) {
  const auto& date = document.extraction.date.value;
  // Undated documents have no period, so they never appear in libraryPeriods.
  if (!date) return std::nullopt;
  return Period::key(date->year(), date->month());
}

std::vector<std::string> libraryPeriods(const std::vector<DocumentSnapshot>& library) {
  std::vector<std::string> keys;
  for (const auto& document : library) {
    if (auto key = periodKeyOf(document)) keys.push_back(std::move(*key));
  }
  // Sorted in descending string order so that unique, which needs equal keys side by side, removes
  // the duplicates.
  std::sort(keys.begin(), keys.end(), std::greater<>());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

LibraryModel::LibraryModel(QObject* parent) : QAbstractTableModel(parent) {}
LibraryModel::~LibraryModel() = default;

void LibraryModel::setLibrary(const std::vector<DocumentSnapshot>& library) {
  beginResetModel();
  m_documents.clear();
  m_documents.reserve(library.size());
  m_entries.assign(library.size(), Entry{});
  std::vector<std::string> vendors;
  std::vector<std::string> files;
  vendors.reserve(library.size());
  files.reserve(library.size());
  for (std::size_t i = 0; i < library.size(); ++i) {
    const DocumentSnapshot& document = library[i];
    m_documents.push_back(withoutText(document));
    Entry& entry = m_entries[i];
    if (const auto& date = document.extraction.date.value) {
      // Both keys grow with the date (year×100+month and year×10000+month×100+day), so integer
      // order is chronological order.
      entry.period = static_cast<std::int32_t>(date->year() * 100 + date->month());
      entry.dateKey = date->year() * 10000 + date->month() * 100 + date->day();
    }
    // A missing amount compares as a default Decimal.
    entry.amount = document.extraction.amount.value.value_or(Decimal());
    vendors.push_back(vendorKeyText(document));
    files.push_back(fileNameOf(document));
  }
  // Built once and shared by every model in the process.
  static const std::unique_ptr<icu::Collator> collator = makeNameCollator();
  const auto vendorRanks = ranks(*collator, vendors);
  const auto fileRanks = ranks(*collator, files);
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    m_entries[i].vendorRank = vendorRanks[i];
    m_entries[i].fileRank = fileRanks[i];
  }
  rebuildRows();
  endResetModel();
}

void LibraryModel::setPeriod(const std::optional<std::string>& period) {
  beginResetModel();
  m_period = period;
  rebuildRows();
  endResetModel();
}

void LibraryModel::setSortOrder(std::vector<LibrarySortCriterion> order) {
  beginResetModel();
  m_sortOrder = std::move(order);
  rebuildRows();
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
  const LibrarySortCriterion first{keyForColumn(column), order};
  // The clicked column leads and earlier criteria follow as tie-breakers, minus any with the same
  // key; e.g. [date asc, vendor asc] plus a descending click on amount gives [amount desc, date
  // asc, vendor asc].
  std::vector<LibrarySortCriterion> criteria{first};
  for (const auto& criterion : m_sortOrder) {
    if (criterion.key != first.key) criteria.push_back(criterion);
  }
  // An unchanged order skips the model reset.
  if (criteria == m_sortOrder) return;
  setSortOrder(std::move(criteria));
}

void LibraryModel::rebuildRows() {
  m_filtered.clear();
  std::int32_t wanted = -2;  // no filter
  if (m_period) {
    // A key that names no month (it cannot come from the picker) lets nothing through.
    wanted = -3;
    const std::string& key = *m_period;
    if (key.size() == 7 && key[4] == '-') {
      const auto year = parseWholeInteger(key.substr(0, 4));
      const auto month = parseWholeInteger(key.substr(5, 2));
      // The key must be 7 characters with a dash at index 4, parse as year and month, and rebuild
      // to exactly itself through Period::key.
      if (year && month && Period::key(*year, *month) == key) wanted = static_cast<std::int32_t>(*year * 100 + *month);
    }
  }
  m_filtered.reserve(m_documents.size());
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    if (wanted == -2 || m_entries[i].period == wanted) m_filtered.push_back(i);
  }
  // Starts in library order, which the stable sort keeps among equal rows.
  m_rows = m_filtered;
  std::stable_sort(m_rows.begin(), m_rows.end(), [this](std::size_t a, std::size_t b) { return lessThan(a, b); });
}

bool LibraryModel::lessThan(std::size_t a, std::size_t b) const {
  const Entry& x = m_entries[a];
  const Entry& y = m_entries[b];
  for (const auto& criterion : m_sortOrder) {
    int comparison = 0;
    switch (criterion.key) {
      case LibrarySortKey::date: comparison = x.dateKey < y.dateKey ? -1 : (x.dateKey > y.dateKey ? 1 : 0); break;
      case LibrarySortKey::vendor:
        comparison = x.vendorRank < y.vendorRank ? -1 : (x.vendorRank > y.vendorRank ? 1 : 0);
        break;
      case LibrarySortKey::amount: comparison = x.amount < y.amount ? -1 : (x.amount > y.amount ? 1 : 0); break;
      case LibrarySortKey::file: comparison = x.fileRank < y.fileRank ? -1 : (x.fileRank > y.fileRank ? 1 : 0); break;
    }
    // The first criterion that differs decides; descending order flips its result.
    if (comparison != 0) return criterion.order == Qt::AscendingOrder ? comparison < 0 : comparison > 0;
  }
  return false;  // equal under every criterion: the stable sort keeps library order
}

std::vector<DocumentSnapshot> LibraryModel::filteredDocuments() const {
  std::vector<DocumentSnapshot> documents;
  documents.reserve(m_filtered.size());
  for (std::size_t i : m_filtered) documents.push_back(m_documents[i]);
  return documents;
}

QString LibraryModel::filteredTotalsText() const {
  // When the filter drops nothing, the totals use m_documents directly and avoid copying.
  if (m_filtered.size() == m_documents.size()) return totalsText(m_documents);
  return totalsText(filteredDocuments());
}

int LibraryModel::rowOf(const Uuid& id) const {
  for (std::size_t row = 0; row < m_rows.size(); ++row) {
    // A linear search over display rows; -1 when the id is filtered out or absent.
    if (m_documents[m_rows[row]].id == id) return static_cast<int>(row);
  }
  return -1;
}

std::vector<DocumentSnapshot> LibraryModel::documentsWithIds(const std::unordered_set<Uuid>& ids) const {
  std::vector<DocumentSnapshot> documents;
  if (ids.empty()) return documents;
  for (const auto& document : m_documents) {
    // The result follows library order, not display order.
    if (ids.contains(document.id)) documents.push_back(document);
  }
  return documents;
}

int LibraryModel::rowCount(const QModelIndex& parent) const {
  // A flat table: any valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int LibraryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant LibraryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) return {};
  const DocumentSnapshot& document = documentAt(index.row());
  const ExtractionResult& extraction = document.extraction;
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case dateColumn: return extraction.date.value ? dateText(*extraction.date.value) : missingValueText;
        case vendorColumn:
          return extraction.vendor.value ? QString::fromStdString(*extraction.vendor.value) : missingValueText;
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
      // File names are drawn in the palette's placeholder colour.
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
