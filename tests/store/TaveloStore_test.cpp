/*
 * Tests the document side of the store, its file on disk and its concurrency: opening and
 * reopening, permissions, refusing bad files, snapshot round trips, list orders, long lists read
 * in parallel parts, path lookup, vendor links, fallbacks for odd stored texts, and serialised
 * callers. Most tests build snapshots with sampleSnapshot, write them with upsertDocument, and
 * compare reads either with the snapshot or with the stored columns findDocumentRecord shows.
 * Several tests change the SQLite file directly through TEST_execute, for example bulk copies of a
 * row, unknown texts or a dropped index, and then check how the reads treat such rows.
 */
#include "core/store/TaveloStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "core/platform/Text.h"
#include "tests/store/StoreTestSupport.h"

namespace tavelo {
namespace {

using testing::hashFor;
using testing::openStore;
using testing::sampleSnapshot;
using testing::TempDir;

// Keeps only the permission bits, so 0600 and 0700 compare without the file-type bits. A failed
// stat is reported with its path and leaves 0 from the zeroed struct.
mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(TaveloStoreTest, OpenMakesPrivateFoldersAndFileAndKeepsDataAcrossReopen) {
  TempDir dir;
  auto file = dir.path() / "Application Support" / "Tavelo" / "Tavelo.store";
  auto snap = sampleSnapshot();
  {
    auto store = openStore(file);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->upsertDocument(snap));
    // The write-ahead log and its index exist while the store is open.
    for (const char* suffix : {"-wal", "-shm"}) EXPECT_EQ(modeOf(file.string() + suffix), 0600u) << suffix;
  }
  // Each folder created for the path is 0700, the outer "Application Support" as well as the
  // store's own folder.
  EXPECT_EQ(modeOf(dir.path() / "Application Support"), 0700u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  auto store = openStore(file);
  ASSERT_TRUE(store);
  auto back = store->fetchDocument(snap.id);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, snap);
  EXPECT_EQ(TaveloStore::schema().version, "1.0.0");
  EXPECT_EQ(TaveloStore::schema().entities, (std::vector<std::string>{"DocumentRecord", "VendorRecord",
                                                                      "OperationRecord"}));
}

TEST(TaveloStoreTest, InMemoryStoreWorksAndAnEmptyStoreHasNothing) {
  TempDir dir;
  // No location opens an in-memory store. The test expects every read on an empty store to succeed
  // with an empty result, and a hash lookup to give an empty optional, not an error.
  auto store = openStore(std::nullopt);
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->allOperations()->empty());
  EXPECT_TRUE(store->fetchAllDocuments()->empty());
  EXPECT_TRUE(store->fetchDocuments(DocumentStatus::inbox)->empty());
  EXPECT_TRUE(store->fetchVendors()->empty());
  EXPECT_FALSE(store->fetchDocumentByHash(hashFor(1))->has_value());
  ASSERT_TRUE(store->upsertDocument(sampleSnapshot()));
  EXPECT_EQ(store->fetchAllDocuments()->size(), 1u);
}

TEST(TaveloStoreTest, UnreadableOrForeignFilesFailAtOpen) {
  TempDir dir;
  // A file of one byte repeated 8192 times is no database. Open fails with an engine error whose
  // description is not empty.
  testing::writeFile(dir / "garbage.store", std::string(8192, '\x5a'));
  auto garbage = TaveloStore::open(dir / "garbage.store");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, StoreError::Kind::engine);
  EXPECT_FALSE(garbage.error().description().empty());

  std::filesystem::create_directory(dir / "folder.store");
  // A folder at the store's path also fails to open.
  EXPECT_FALSE(TaveloStore::open(dir / "folder.store"));

  // A database of another version (or application) is refused, not altered.
  {
    auto store = openStore(dir / "old.store");
    ASSERT_TRUE(store);
    // Sets a user_version the store does not write itself, so the next open sees a foreign file.
    ASSERT_TRUE(store->TEST_execute("PRAGMA user_version = 7"));
  }
  auto before = testing::readFile(dir / "old.store");
  auto old = TaveloStore::open(dir / "old.store");
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().kind, StoreError::Kind::incompatibleFile);
  // The file's bytes are compared before and after the refused open, so the refusal must come
  // before any write.
  EXPECT_EQ(testing::readFile(dir / "old.store"), before);

  // An empty file is a new store.
  testing::writeFile(dir / "empty.store", "");
  // A zero-byte file opens as a new store.
  EXPECT_TRUE(TaveloStore::open(dir / "empty.store"));
}

TEST(TaveloStoreTest, SnapshotRoundTripsWithItsStoredForms) {
  auto store = openStore(std::nullopt);
  ASSERT_TRUE(store);
  auto snap = sampleSnapshot();
  // A negative amount with four decimals, to check that amountString keeps the exact text.
  snap.extraction.amount = ExtractedField<Decimal>::make(Decimal::parse("-1234.5678"), 0.8, FieldOrigin::label);
  // Spaces, accents and bytes that are not UTF-8 stay as they are.
  snap.currentURL = std::string("/srv/Factures/2026/2026-09/caf\xe9 d\xc3\xa9j\xc3\xa0 %20.pdf");
  snap.status = DocumentStatus::filed;
  snap.batchID = Uuid::random();
  snap.filedAt = 1234.5678901234;
  snap.error = std::string("Classement impossible : x");
  snap.addedAt = 1700000000.123456789;
  ASSERT_TRUE(store->upsertDocument(snap));

  auto rec = store->findDocumentRecord(snap.id);
  ASSERT_TRUE(rec);
  ASSERT_TRUE(rec->has_value());
  const DocumentRecord& r = **rec;
  // Both are derived from the date 2026-09-03: the full ISO date and its year-month, "2026-09".
  EXPECT_EQ(r.dateISO, "2026-09-03");
  EXPECT_EQ(r.periodKey, "2026-09");
  EXPECT_EQ(r.amountString, "-1234.5678");
  EXPECT_EQ(r.originalPath, "/home/u/Entrée/facture 1.pdf");
  // Compared with the native bytes of the path, because the path holds bytes that are not UTF-8.
  EXPECT_EQ(r.currentPath, snap.currentURL.native());
  EXPECT_EQ(r.statusRaw, "filed");
  EXPECT_EQ(r.textMethod, "pdfText");
  EXPECT_EQ(r.dateOrigin, "label");

  auto back = store->fetchDocumentByHash(snap.sha256);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, snap);  // every field, times at full double precision
  // The same hash in upper case finds nothing: hash lookup compares exact text.
  EXPECT_FALSE(store->fetchDocumentByHash(text::toUtf8(text::upper(text::fromUtf8(snap.sha256))))->has_value());
}

TEST(TaveloStoreTest, UndatedDocumentHasNoDateAndNoPeriod) {
  auto store = openStore(std::nullopt);
  auto snap = sampleSnapshot();
  snap.extraction.date = ExtractedField<DocumentDate>::empty();
  snap.extraction.amount = ExtractedField<Decimal>::make(std::nullopt, 0.9, FieldOrigin::heuristic);
  snap.textMethod.reset();
  ASSERT_TRUE(store->upsertDocument(snap));
  auto rec = store->findDocumentRecord(snap.id);
  // No date gives neither dateISO nor periodKey. An amount with a confidence but no value stores
  // no amountString, and a reset textMethod stores none.
  EXPECT_FALSE((*rec)->dateISO);
  EXPECT_FALSE((*rec)->periodKey);
  EXPECT_FALSE((*rec)->textMethod);
  EXPECT_FALSE((*rec)->amountString);
}

TEST(TaveloStoreTest, MissingValueKeepsItsStoredConfidenceButReadsCapped) {
  auto store = openStore(std::nullopt);
  auto snap = sampleSnapshot();
  // Built by hand, not through make(): a missing amount with confidence 0.9.
  snap.extraction.amount.value.reset();
  snap.extraction.amount.confidence = 0.9;
  snap.extraction.amount.origin = FieldOrigin::heuristic;
  ASSERT_TRUE(store->upsertDocument(snap));
  // The stored column keeps the confidence as written.
  EXPECT_EQ((*store->findDocumentRecord(snap.id))->amountConfidence, 0.9);
  auto back = **store->fetchDocument(snap.id);
  // On read, a missing value's confidence comes back as 0.2 and its origin as none, whatever was
  // stored.
  EXPECT_EQ(back.extraction.amount.confidence, 0.2);
  EXPECT_EQ(back.extraction.amount.origin, FieldOrigin::none);
}

TEST(TaveloStoreTest, TextIsKeptToItsFirst4000Characters) {
  auto store = openStore(std::nullopt);
  struct Case {
    std::string text;
    std::string expected;
  };
  std::string e = "e\xcc\x81";  // e + combining acute: one character, three bytes
  // The last case holds 4002 characters' worth of bytes: 3999 'a', the two-code-point character e,
  // then "bcd". The cut after 4000 characters keeps 3999 + e, three bytes more than 3999 'a', so
  // counting is by characters, not bytes or code points.
  const Case cases[] = {
      {std::string(5000, 'x'), std::string(4000, 'x')},
      {std::string(4001, 'y'), std::string(4000, 'y')},
      {std::string(4000, 'z'), std::string(4000, 'z')},
      {std::string(3999, 'a') + e + "bcd", std::string(3999, 'a') + e},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto snap = sampleSnapshot(++n);
    snap.text = c.text;
    ASSERT_TRUE(store->upsertDocument(snap));
    EXPECT_EQ((**store->fetchDocument(snap.id)).text, c.expected) << n;
  }
}

TEST(TaveloStoreTest, UpsertUpdatesTheSameRecordInPlace) {
  auto store = openStore(std::nullopt);
  auto snap = sampleSnapshot();
  ASSERT_TRUE(store->upsertDocument(snap));
  // Still in the inbox, so it is not among the filed documents of its period.
  EXPECT_TRUE(store->fetchFiledDocuments("2026-09")->empty());  // still in the inbox

  snap.status = DocumentStatus::filed;
  snap.currentURL = "/srv/Factures/2026/2026-09/2026-09_Acme_59,99.pdf";
  // Same id, new status and path: the upsert must update the existing row, not add a second one.
  ASSERT_TRUE(store->upsertDocument(snap));
  auto all = store->fetchAllDocuments();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0], snap);
  auto filed = store->fetchFiledDocuments("2026-09");
  ASSERT_EQ(filed->size(), 1u);
  EXPECT_EQ((*filed)[0].id, snap.id);
  // The filed list is by period key, and the document is dated September.
  EXPECT_TRUE(store->fetchFiledDocuments("2026-08")->empty());
}

TEST(TaveloStoreTest, ASecondDocumentWithTheSameHashIsRefusedWhole) {
  auto store = openStore(std::nullopt);
  auto first = sampleSnapshot(1);
  ASSERT_TRUE(store->upsertDocument(first));
  auto twin = sampleSnapshot(1);  // another id, the same SHA-256
  // The second id with an equal hash is refused with an engine error, and no part of it is stored.
  auto r = store->upsertDocument(twin);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreError::Kind::engine);
  EXPECT_FALSE(store->fetchDocument(twin.id)->has_value());
  auto all = store->fetchAllDocuments();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0], first);
}

TEST(TaveloStoreTest, ListsByStatusAreNewestFirstAndTiesKeepInsertionOrder) {
  auto store = openStore(std::nullopt);
  std::vector<DocumentSnapshot> docs;
  const std::pair<Timestamp, DocumentStatus> rows[] = {
      {10.0, DocumentStatus::inbox},  {30.0, DocumentStatus::inbox},  {20.0, DocumentStatus::failed},
      {30.0, DocumentStatus::inbox},  {10.001, DocumentStatus::inbox}, {40.0, DocumentStatus::filed},
  };
  int n = 0;
  for (auto [at, status] : rows) {
    auto s = sampleSnapshot(++n, at);
    s.status = status;
    docs.push_back(s);
    ASSERT_TRUE(store->upsertDocument(s));
  }
  auto ids = [](const std::vector<DocumentSnapshot>& list) {
    std::vector<Uuid> out;
    for (const auto& d : list) out.push_back(d.id);
    return out;
  };
  // The inbox rows are docs0 at 10, docs1 at 30, docs3 at 30 and docs4 at 10.001. Newest first
  // gives docs1 and docs3 (their tie kept in the order stored), then docs4, then docs0. The full
  // list below puts docs5 at 40 first, and docs2 at 20 between 30 and 10.001.
  EXPECT_EQ(ids(*store->fetchDocuments(DocumentStatus::inbox)),
            (std::vector<Uuid>{docs[1].id, docs[3].id, docs[4].id, docs[0].id}));
  EXPECT_EQ(ids(*store->fetchDocuments(DocumentStatus::failed)), (std::vector<Uuid>{docs[2].id}));
  EXPECT_TRUE(store->fetchDocuments(DocumentStatus::duplicate)->empty());
  EXPECT_EQ(ids(*store->fetchAllDocuments()),
            (std::vector<Uuid>{docs[5].id, docs[1].id, docs[3].id, docs[2].id, docs[4].id, docs[0].id}));
}

// The lists the screens show are read without texts, plain or each shared:
// the same documents in the same order as the full list, texts left empty.
TEST(TaveloStoreTest, ListsWithoutTextAreTheListsByStatusWithTheirTextsEmpty) {
  auto store = openStore(std::nullopt);
  const std::pair<Timestamp, DocumentStatus> rows[] = {
      {10.0, DocumentStatus::filed}, {30.0, DocumentStatus::inbox}, {20.0, DocumentStatus::filed},
      {20.0, DocumentStatus::filed}, {5.0, DocumentStatus::failed},
  };
  int n = 0;
  for (auto [at, status] : rows) {
    auto s = sampleSnapshot(++n, at);
    s.status = status;
    ASSERT_TRUE(store->upsertDocument(s));
  }
  for (auto status : {DocumentStatus::inbox, DocumentStatus::filed, DocumentStatus::failed, DocumentStatus::duplicate}) {
    SCOPED_TRACE(rawValue(status));
    // The expected list is the full read with its texts cleared. The samples' texts are not empty,
    // so clearing is visible.
    auto expected = *store->fetchDocuments(status);
    for (auto& document : expected) {
      EXPECT_FALSE(document.text.empty());
      document.text.clear();
    }
    EXPECT_EQ(*store->fetchDocumentsWithoutText(status), expected);
    auto shared = store->fetchSharedDocumentsWithoutText(status);
    ASSERT_TRUE(shared);
    std::vector<DocumentSnapshot> read;
    // The shared list holds pointers. Copying each document lets the two lists be compared by
    // value.
    for (const auto& document : *shared) read.push_back(*document);
    EXPECT_EQ(read, expected);
  }
}

// A long list of a store in a file is read in parallel parts: it is still
// the list read whole, in its order (equal times in the order first stored),
// over row ids with a wide gap, and other statuses between the rows; writes
// that go on meanwhile neither block it nor show half done.
TEST(TaveloStoreTest, ALongListReadInPartsIsTheListReadWhole) {
  TempDir dir;
  auto store = openStore(dir.path() / "Tavelo.store");
  ASSERT_TRUE(store);
  auto seed = sampleSnapshot(0, 0.0);
  ASSERT_TRUE(store->upsertDocument(seed));
  // 21,000 copies of the first row: every seventh in the inbox, three at each
  // time, the last thousand far beyond the others' row ids.
  const auto copies = [](int first, int last) {
    // Each i from first to last copies the seed row with a unique hash and rowid i + 1, except
    // rowids above 20000, which jump past 1000000000 to open a wide gap. A row is in the inbox
    // when i % 7 == 0, and its addedAt is i / 3 in integer division. For example, i = 7 gives
    // rowid 8, inbox, addedAt 2, and i = 20001 gives rowid 1000020001, filed, addedAt 6667.
    return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(last) +
           ") INSERT INTO DocumentRecord (rowid, id, sha256, originalPath, currentPath, statusRaw, dateISO, "
           "dateConfidence, dateOrigin, vendorName, vendorConfidence, vendorOrigin, amountString, amountConfidence, "
           "amountOrigin, currency, currencyConfidence, currencyOrigin, text, textMethod, periodKey, vendor, batchID, "
           "addedAt, filedAt, error) SELECT CASE WHEN i > 20000 THEN i + 1000000000 ELSE i + 1 END, randomblob(16), "
           "printf('%064d', i), originalPath, CAST('/lib/' || i || '.pdf' AS BLOB), CASE WHEN i % 7 = 0 THEN "
           "'inbox' ELSE 'filed' END, dateISO, dateConfidence, dateOrigin, 'Vendeur ' || i, vendorConfidence, "
           "vendorOrigin, amountString, amountConfidence, amountOrigin, currency, currencyConfidence, currencyOrigin, "
           "text, textMethod, '2026-09', vendor, batchID, i / 3, 5000 + i, error FROM n, DocumentRecord WHERE "
           "DocumentRecord.rowid = 1";
  };
  ASSERT_TRUE(store->TEST_execute(copies(1, 21000)));
  const auto idsOf = [](const std::vector<std::shared_ptr<const DocumentSnapshot>>& list) {
    std::vector<Uuid> out;
    for (const auto& d : list) out.push_back(d->id);
    return out;
  };

  auto whole = store->fetchDocumentsWithoutText(DocumentStatus::filed);
  ASSERT_TRUE(whole);
  // 21000 copies less the 3000 multiples of seven in the inbox. The seed row is an inbox sample
  // too, so it is not counted.
  ASSERT_EQ(whole->size(), 18000u);
  auto parts = store->fetchSharedDocumentsWithoutText(DocumentStatus::filed);
  ASSERT_TRUE(parts);
  std::vector<DocumentSnapshot> read;
  for (const auto& document : *parts) read.push_back(*document);
  EXPECT_EQ(read, *whole);

  std::vector<Uuid> expected;
  for (const auto& d : *whole) expected.push_back(d.id);
  // The writer adds 30 filed documents at times near 1e9, newer than every copy, so each appears
  // at the head of the list. Meanwhile the reader checks that the list never shrinks and that its
  // last 18000 ids are always the earlier full list.
  std::atomic<bool> writing = true;
  std::thread writer([&] {
    for (int n = 1; n <= 30; ++n) {
      auto s = sampleSnapshot(100000 + n, 1e9 + n);
      s.status = DocumentStatus::filed;
      EXPECT_TRUE(store->upsertDocument(s));
    }
    writing = false;
  });
  std::size_t lastSize = 18000;
  while (writing) {
    auto list = store->fetchSharedDocumentsWithoutText(DocumentStatus::filed);
    ASSERT_TRUE(list);
    // Every new document is newest: a list is the new ones so far, then the rest.
    EXPECT_GE(list->size(), lastSize);
    lastSize = list->size();
    const std::vector<Uuid> ids = idsOf(*list);
    // A part read at another moment than the rest, or a row seen half-written, would break this
    // tail.
    EXPECT_EQ(std::vector<Uuid>(ids.end() - 18000, ids.end()), expected);
  }
  writer.join();
  // The 18000 copies plus the 30 written by the thread.
  EXPECT_EQ(store->fetchSharedDocumentsWithoutText(DocumentStatus::filed)->size(), 18030u);

  // With its file gone from the folder, the store's own connection reads it.
  std::filesystem::rename(dir.path() / "Tavelo.store", dir.path() / "ailleurs.store");
  auto afterMove = store->fetchSharedDocumentsWithoutText(DocumentStatus::filed);
  ASSERT_TRUE(afterMove) << afterMove.error().description();
  EXPECT_EQ(afterMove->size(), 18030u);
}

// However many parts a list is read in, it is the list read whole: ties of
// `addedAt` spread over every part come in the order first stored, rows of
// other statuses and a wide gap of row ids between them change nothing.
TEST(TaveloStoreTest, AListReadInAnyNumberOfPartsIsTheListReadWhole) {
  TempDir dir;
  const auto file = dir.path() / "Tavelo.store";
  {
    auto store = openStore(file);
    ASSERT_TRUE(store);
    // The seed row, which the copies below duplicate.
    ASSERT_TRUE(store->upsertDocument(sampleSnapshot(0, 0.0)));
    // 1,500 copies of the first row: every fifth in the inbox, only 40
    // distinct times (so each time is shared by rows far apart), the last
    // hundred far beyond the others' row ids.
    ASSERT_TRUE(store->TEST_execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
        "INSERT INTO DocumentRecord (rowid, id, sha256, originalPath, currentPath, statusRaw, dateISO, "
        "dateConfidence, dateOrigin, vendorName, vendorConfidence, vendorOrigin, amountString, amountConfidence, "
        "amountOrigin, currency, currencyConfidence, currencyOrigin, text, textMethod, periodKey, vendor, batchID, "
        "addedAt, filedAt, error) SELECT CASE WHEN i > 1400 THEN i + 5000000 ELSE i + 1 END, randomblob(16), "
        "printf('%064d', i), originalPath, CAST('/lib/' || i || '.pdf' AS BLOB), CASE WHEN i % 5 = 0 THEN "
        "'inbox' ELSE 'filed' END, dateISO, dateConfidence, dateOrigin, 'Vendeur ' || i, vendorConfidence, "
        "vendorOrigin, amountString, amountConfidence, amountOrigin, currency, currencyConfidence, currencyOrigin, "
        "text, textMethod, '2026-09', vendor, batchID, (i * 7) % 40, 5000 + i, error FROM n, DocumentRecord "
        "WHERE DocumentRecord.rowid = 1"));
  }
  // The copies make 1200 filed rows (300 of the 1500 are every fifth, in the inbox). Their addedAt
  // is (i * 7) % 40, so i = 1 and i = 41 both get 7 and ties sit far apart in rowid. The last 100
  // rowids are raised by 5000000.
  std::optional<std::vector<DocumentSnapshot>> whole;
  // rowsReadInParts is 1, and fewestParts and mostParts are equal, to pin the list to each part
  // count in turn.
  for (std::size_t parts : {1u, 2u, 3u, 4u, 7u, 16u}) {
    SCOPED_TRACE(parts);
    ListReading reading;
    reading.rowsReadInParts = 1;
    reading.fewestParts = parts;
    reading.mostParts = parts;
    auto store = TaveloStore::open(file, systemClock(), reading);
    ASSERT_TRUE(store);
    // The whole list is read once, from the first store opened, and is the reference for every
    // part count.
    if (!whole) {
      auto read = (*store)->fetchDocumentsWithoutText(DocumentStatus::filed);
      ASSERT_TRUE(read);
      ASSERT_EQ(read->size(), 1200u);
      whole = std::move(*read);
    }
    auto inParts = (*store)->fetchSharedDocumentsWithoutText(DocumentStatus::filed);
    ASSERT_TRUE(inParts);
    std::vector<DocumentSnapshot> read;
    for (const auto& document : *inParts) read.push_back(*document);
    EXPECT_EQ(read, *whole);
  }
}

TEST(TaveloStoreTest, DocumentsAtAPathAreFoundByTheExactPathBytes) {
  auto store = openStore(std::nullopt);
  const std::string place = "/home/u/Entr\xc3\xa9" "e/scan 1.pdf";
  std::vector<DocumentSnapshot> docs;
  const std::pair<std::string, Timestamp> rows[] = {
      {place, 10.0}, {"/home/u/Entre\xcc\x81" "e/scan 1.pdf", 20.0}, {place, 30.0}, {place + ".pdf", 40.0}};
  int n = 0;
  for (const auto& [path, at] : rows) {
    auto s = sampleSnapshot(++n, at);
    s.currentURL = path;
    docs.push_back(s);
    ASSERT_TRUE(store->upsertDocument(s));
  }
  auto found = store->fetchDocumentsAt(place);
  ASSERT_TRUE(found);
  // Only the two byte-equal paths match, newest first: docs2 at 30, then docs0 at 10.
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0], docs[2]);
  EXPECT_EQ((*found)[1], docs[0]);
  // A folder that holds the paths matches nothing: the lookup is by the whole path, not a prefix.
  EXPECT_TRUE(store->fetchDocumentsAt("/home/u/Entrée")->empty());
}

TEST(TaveloStoreTest, AnExistingStoreFileGainsThePathIndexAndKeepsItsStamp) {
  TempDir dir;
  auto file = dir.path() / "Tavelo.store";
  {
    auto store = openStore(file);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->upsertDocument(sampleSnapshot()));
    // A file written before the index existed.
    ASSERT_TRUE(store->TEST_execute("DROP INDEX DocumentRecordByCurrentPath"));
  }
  auto store = openStore(file);
  ASSERT_TRUE(store);
  // Dropping the index again succeeds only if reopening the file made it again.
  EXPECT_TRUE(store->TEST_execute("DROP INDEX DocumentRecordByCurrentPath")) << "the index was not made again";
  EXPECT_EQ(store->fetchAllDocuments()->size(), 1u);
}

TEST(TaveloStoreTest, VendorLinkOnlyToAnExistingVendor) {
  auto store = openStore(std::nullopt);
  auto vendor = store->learnVendor("Acme", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(vendor);
  auto linked = sampleSnapshot(1);
  linked.vendorID = vendor->id;
  auto dangling = sampleSnapshot(2);
  dangling.vendorID = Uuid::random();
  auto storedLinked = store->upsertDocument(linked);
  auto storedDangling = store->upsertDocument(dangling);
  ASSERT_TRUE(storedLinked);
  ASSERT_TRUE(storedDangling);
  EXPECT_EQ((**store->fetchDocument(linked.id)).vendorID, vendor->id);
  // An upsert with an unknown vendor id still succeeds, but the link is dropped and reads back
  // empty.
  EXPECT_FALSE((**store->fetchDocument(dangling.id)).vendorID);
  // What an upsert gives back is what a read by id gives, the link dropped
  // included; and so is it after an update in place.
  EXPECT_EQ(*storedLinked, **store->fetchDocument(linked.id));
  EXPECT_EQ(*storedDangling, **store->fetchDocument(dangling.id));
  dangling.status = DocumentStatus::filed;
  dangling.error = "corrigé";
  // An update in place of the document whose link was dropped also returns what a read by id
  // gives.
  auto updated = store->upsertDocument(dangling);
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated, **store->fetchDocument(dangling.id));
  EXPECT_EQ(updated->status, DocumentStatus::filed);
}

TEST(TaveloStoreTest, StoredTextsThatNameNoCaseReadAsFallbacks) {
  auto store = openStore(std::nullopt);
  auto snap = sampleSnapshot();
  ASSERT_TRUE(store->upsertDocument(snap));
  // Each column gets a text the store does not write: capitalised status and origin, a comma
  // decimal, an empty origin and an unknown text method. Setting dateISO to itself leaves the date
  // as it was.
  ASSERT_TRUE(store->TEST_execute(
      "UPDATE DocumentRecord SET statusRaw = 'Filed', dateOrigin = 'Label', amountString = '59,99', "
      "vendorOrigin = '', textMethod = 'OCR', dateISO = dateISO"));
  auto back = **store->fetchDocument(snap.id);
  // The test expects an unknown status to read as inbox, an unknown origin as none with value and
  // confidence kept, an unparsable amount as missing with confidence at most 0.2, and an unknown
  // text method as none.
  EXPECT_EQ(back.status, DocumentStatus::inbox);
  EXPECT_EQ(back.extraction.date.value, snap.extraction.date.value);
  EXPECT_EQ(back.extraction.date.confidence, 0.9);
  EXPECT_EQ(back.extraction.date.origin, FieldOrigin::none);
  EXPECT_FALSE(back.extraction.amount.value);
  EXPECT_LE(back.extraction.amount.confidence, 0.2);
  EXPECT_EQ(back.extraction.amount.origin, FieldOrigin::none);
  EXPECT_EQ(back.extraction.vendor.value, "Acme");
  EXPECT_EQ(back.extraction.vendor.origin, FieldOrigin::none);
  EXPECT_FALSE(back.textMethod);

  // 30 February is no valid date, so the date reads as missing with confidence 0.2.
  ASSERT_TRUE(store->TEST_execute("UPDATE DocumentRecord SET dateISO = '2026-02-30'"));
  back = **store->fetchDocument(snap.id);
  EXPECT_FALSE(back.extraction.date.value);
  EXPECT_EQ(back.extraction.date.confidence, 0.2);
}

TEST(TaveloStoreTest, ANameThatLooksLikeSqlIsStoredAsText) {
  auto store = openStore(std::nullopt);
  auto snap = sampleSnapshot();
  const std::string evil = "O'Brien \"100%\"; DROP TABLE DocumentRecord; -- _%";
  snap.extraction.vendor.value = evil;
  snap.extraction.currency.value = "%";
  snap.originalURL = "/tmp/it's 50% off; \"really\".pdf";
  snap.currentURL = snap.originalURL;
  // Quotes, semicolons, percent signs and a DROP TABLE fragment go into the vendor, currency and
  // both paths.
  ASSERT_TRUE(store->upsertDocument(snap));
  auto back = **store->fetchDocument(snap.id);
  EXPECT_EQ(back.extraction.vendor.value, evil);
  EXPECT_EQ(back.extraction.currency.value, "%");
  EXPECT_EQ(back.originalURL, snap.originalURL);
  EXPECT_TRUE(store->fetchFiledDocuments("%")->empty());  // a LIKE pattern would match; equality does not
  // The table still holds its one document afterwards.
  EXPECT_EQ(store->fetchAllDocuments()->size(), 1u);
}

TEST(TaveloStoreTest, ConcurrentCallersAreSerialised) {
  TempDir dir;
  auto store = openStore(dir / "Tavelo.store");
  ASSERT_TRUE(store);
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Hashes t * 1000 + i are unique across threads, so all 40 upserts must succeed.
        EXPECT_TRUE(store->upsertDocument(sampleSnapshot(t * 1000 + i, i)));
        EXPECT_TRUE(store->fetchDocuments(DocumentStatus::inbox));
        // Each thread learns the same name ten times, so each thread should end with exactly one
        // vendor.
        EXPECT_TRUE(store->learnVendor("Vendor " + std::to_string(t), std::nullopt, std::nullopt, std::nullopt));
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads × 10 documents each; any lost or doubled write changes this count.
  EXPECT_EQ(store->fetchAllDocuments()->size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(store->fetchVendors()->size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace tavelo

namespace tavelo {
namespace {

// The order an undo of the latest filing takes the filed documents in:
// latest filing first, a filing with no time last, equal times by the lists'
// order (the one added most recently first, then the one stored first).
TEST(TaveloStoreTest, LatestFiledDocumentsComeLatestFilingFirstMissingTimesLastTiesToTheNewestAdded) {
  TempDir dir;
  auto store = openStore(dir.path() / "Tavelo.store");
  ASSERT_TRUE(store);
  struct Row {
    const char* name;
    std::optional<Timestamp> filedAt;
    Timestamp addedAt;
    DocumentStatus status = DocumentStatus::filed;
  };
  // Stored in this order.
  const std::vector<Row> rows = {
      {"undated, added first", std::nullopt, 10},
      {"early", 100, 50},
      {"late, added early", 300, 20},
      {"late, added late", 300, 40},
      {"latest, but back in the inbox", 900, 60, DocumentStatus::inbox},
      {"late, added late, stored second", 300, 40},
      {"undated, added last", std::nullopt, 70},
  };
  std::map<Uuid, std::string> names;
  int n = 0;
  for (const Row& row : rows) {
    // The samples' hashes run 1 to 7, and each document gets a batch of its own.
    DocumentSnapshot document = sampleSnapshot(++n, row.addedAt);
    document.status = row.status;
    document.batchID = Uuid::random();
    document.filedAt = row.filedAt;
    names[document.id] = row.name;
    ASSERT_TRUE(store->upsertDocument(document));
  }
  std::vector<std::string> order;
  std::set<Uuid> taken;
  for (;;) {
    // The predicate skips every id returned so far, so each call gives the next one in order.
    auto next = store->latestFiledDocument([&](const Uuid& id) { return taken.contains(id); });
    ASSERT_TRUE(next.ok()) << next.error().description();
    // No id left means the end of the filed documents; the inbox document is never returned.
    if (!*next) break;
    // Inserting each id proves none comes back twice.
    ASSERT_TRUE(taken.insert(**next).second);
    order.push_back(names[**next]);
  }
  // Filed at 300 first, newest added first, with the two added at 40 in the order stored, then the
  // one added at 20. Then the one filed at 100. Then the two with no filing time, added at 70
  // before added at 10.
  const std::vector<std::string> expected = {"late, added late", "late, added late, stored second",
                                             "late, added early", "early", "undated, added last",
                                             "undated, added first"};
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace tavelo
