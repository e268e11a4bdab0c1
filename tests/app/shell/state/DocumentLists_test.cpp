// The state's lists: a document put in its place after each change leaves
// the lists as a full read of the store would give them.
#include <QTest>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "app/shell/state/DocumentLists.h"

using namespace tavelo;

namespace {

// The store as the lists are read from it: each document with the order it
// was stored in (kept when it changes).
struct Store {
  struct Row {
    std::int64_t stored = 0;
    DocumentSnapshot document;
  };
  std::map<Uuid, Row> rows;
  std::int64_t nextRow = 1;

  void upsert(const DocumentSnapshot& document) {
    auto [at, added] = rows.try_emplace(document.id);
    if (added) at->second.stored = nextRow++;
    at->second.document = document;
  }

  // Newest `addedAt` first, then in the order they were stored.
  std::vector<DocumentSnapshot> read(DocumentStatus status) const {
    std::vector<const Row*> found;
    for (const auto& [id, row] : rows)
      if (row.document.status == status) found.push_back(&row);
    std::sort(found.begin(), found.end(), [](const Row* a, const Row* b) {
      if (a->document.addedAt != b->document.addedAt) return a->document.addedAt > b->document.addedAt;
      return a->stored < b->stored;
    });
    std::vector<DocumentSnapshot> documents;
    for (const Row* row : found) documents.push_back(row->document);
    return documents;
  }
  std::vector<DocumentSnapshot> inbox() const {
    std::vector<DocumentSnapshot> held = read(DocumentStatus::inbox);
    const std::vector<DocumentSnapshot> failed = read(DocumentStatus::failed);
    held.insert(held.end(), failed.begin(), failed.end());
    return held;
  }
  DocumentList library() const { return DocumentList(read(DocumentStatus::filed)); }
};

}  // namespace

class DocumentListsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void placingEachChangeGivesAFullRead() {
    std::mt19937 random(20261217);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const DocumentStatus statuses[] = {DocumentStatus::inbox, DocumentStatus::filed, DocumentStatus::duplicate,
                                       DocumentStatus::failed};
    Store store;
    DocumentLists lists;
    std::vector<Uuid> ids;
    std::set<Timestamp> addedAts;
    for (int change = 0; change < 1000; ++change) {
      const int kind = ids.empty() ? 0 : pick(4);
      DocumentSnapshot document;
      if (kind == 0) {  // a new document, added at a time of its own, not always the latest
        document.id = Uuid::random();
        do document.addedAt = 1000 + pick(100000);
        while (!addedAts.insert(document.addedAt).second);
        ids.push_back(document.id);
      } else {
        const auto found = store.rows.find(ids[std::size_t(pick(int(ids.size())))]);
        if (found == store.rows.end()) continue;  // gone already
        document = found->second.document;
      }
      const Uuid id = document.id;
      std::optional<DocumentSnapshot> now;
      if (kind == 3) {  // gone (an undo of a new file, a document removed)
        store.rows.erase(id);
      } else {
        if (kind == 0 || kind == 1) document.status = statuses[pick(4)];  // moved
        if (kind == 2) document.sha256 = std::to_string(change);           // changed in place
        document.error = document.status == DocumentStatus::failed ? std::optional<std::string>("illisible")
                                                                   : std::nullopt;
        store.upsert(document);
        now = document;
      }
      const std::uint64_t revision = lists.libraryRevision();
      const DocumentList before = lists.library();
      const DocumentLists::Changed changed = lists.place(id, now);

      QVERIFY2(lists.inbox() == store.inbox(), qPrintable(QStringLiteral("change %1").arg(change)));
      QVERIFY2(lists.library() == store.library(), qPrintable(QStringLiteral("change %1").arg(change)));
      // The library's screens are told exactly when it changed, and of which document.
      QCOMPARE(changed.library, !(before == lists.library()));
      QCOMPARE(lists.libraryRevision(), revision + (changed.library ? 1 : 0));
      if (changed.library) QCOMPARE(lists.libraryTouched(), std::optional<Uuid>(id));
    }
    QVERIFY(!lists.inbox().empty());
    QVERIFY(!lists.library().empty());

    // A full read replaces the lists whole; the same read changes nothing.
    const std::uint64_t revision = lists.libraryRevision();
    QVERIFY(!lists.setLibrary(store.library()));
    QVERIFY(!lists.setInbox(store.inbox()));
    QCOMPARE(lists.libraryRevision(), revision);
    QVERIFY(lists.setLibrary(DocumentList()));
    QCOMPARE(lists.libraryRevision(), revision + 1);
    QCOMPARE(lists.libraryTouched(), std::nullopt);
  }
};

QTEST_APPLESS_MAIN(DocumentListsTest)
#include "DocumentLists_test.moc"
