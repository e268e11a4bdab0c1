/*
 * Tests how the store learns, renames, lists and keeps vendors, each test on a fresh in-memory
 * store. learnVendor is the entry point for every write except renaming. The tests expect it to
 * find a vendor by a given id, else by the key VendorName::key makes of the name, else to make a
 * new one, and then to merge any alias and fingerprint into that vendor. findVendorRecord and
 * findVendorRecordByName read the stored record behind a vendor, so the tests can check stored
 * forms such as the key, the times and the fingerprint data. A fixed clock makes the creation and
 * update times exact.
 */
#include <gtest/gtest.h>

#include "core/reading/VendorName.h"
#include "core/store/TaveloStore.h"
#include "tests/store/StoreTestSupport.h"

namespace tavelo {
namespace {

using testing::openStore;

// Clock whose now() returns m_now; a test changes m_now between calls to tell createdAt from
// updatedAt.
class FixedClock : public Clock {
 public:
  Timestamp now() const override { return m_now; }
  Timestamp m_now = 100.0;
};

// Two consecutive grams, n and n + 1, so each fingerprint(i) differs from the others and the order
// of a kept list shows in its first and last entries.
VendorFingerprint fingerprint(std::uint32_t n) { return VendorFingerprint{{n, n + 1}}; }

// Names in the order fetchVendors gave them, for checking the sort.
std::vector<std::string> names(const std::vector<KnownVendor>& vendors) {
  std::vector<std::string> out;
  for (const auto& v : vendors) out.push_back(v.name);
  return out;
}

TEST(TaveloStoreVendorsTest, LearningANewNameMakesAVendor) {
  FixedClock clock;
  auto opened = TaveloStore::open(std::nullopt, clock);
  ASSERT_TRUE(opened);
  auto& store = **opened;
  auto v = store.learnVendor("Boulangerie Martin SARL", std::nullopt, fingerprint(1), std::nullopt);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->name, "Boulangerie Martin SARL");
  EXPECT_TRUE(v->aliases.empty());
  EXPECT_EQ(v->fingerprints, std::vector<VendorFingerprint>{fingerprint(1)});
  auto rec = **store.findVendorRecord(v->id);
  // The expected key is lowercased and leaves out the trailing SARL, which is why the SAS spelling
  // below reaches the same vendor.
  EXPECT_EQ(rec.normalizedName, "boulangerie martin");
  EXPECT_EQ(rec.createdAt, 100.0);

  // The same key under another spelling finds it and keeps its name.
  clock.m_now = 200.0;
  auto again = store.learnVendor("BOULANGERIE MARTIN SAS", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(again->id, v->id);
  EXPECT_EQ(again->name, "Boulangerie Martin SARL");
  EXPECT_EQ(store.fetchVendors()->size(), 1u);
  rec = **store.findVendorRecord(v->id);
  EXPECT_EQ(rec.createdAt, 100.0);
  // Learning an existing vendor with nothing new still moves updatedAt to the clock's time, while
  // createdAt stays at the first learn.
  EXPECT_EQ(rec.updatedAt, 200.0);

  // A given id that no vendor has becomes the new vendor's id.
  Uuid wanted = Uuid::random();
  EXPECT_EQ(store.learnVendor("Epicerie", std::nullopt, std::nullopt, wanted)->id, wanted);
  // A vendor found by id keeps its name, whatever name is given.
  EXPECT_EQ(store.learnVendor("Something Else", std::nullopt, std::nullopt, wanted)->name, "Epicerie");
}

TEST(TaveloStoreVendorsTest, AliasRules) {
  auto store = openStore(std::nullopt);
  // A new vendor learned with the name read before a review as alias.
  auto v = *store->learnVendor("Acme", std::string("ACME EUROPE"), std::nullopt, std::nullopt);
  EXPECT_EQ(v.aliases, std::vector<std::string>{"ACME EUROPE"});

  struct Case {
    const char* name;
    std::optional<std::string> alias;
    std::vector<std::string> aliases;
  };
  const Case cases[] = {
      {"Acme", std::string("Acme"), {"ACME EUROPE"}},                         // equal to the name
      {"Acme", std::string(""), {"ACME EUROPE"}},                             // empty
      {"Acme", std::nullopt, {"ACME EUROPE"}},                                // none
      {"Acme", std::string("Acme Europe SAS"), {"ACME EUROPE"}},              // key already held
      {"Acme", std::string("ACME"), {"ACME EUROPE", "ACME"}},                 // differs from the name in case only
      {"Acme", std::string("ACME"), {"ACME EUROPE", "ACME"}},                 // now held
      // Compared with the name, not the vendor's own key: B has A's key but is added once.
      {"ACME SARL", std::string("acme"), {"ACME EUROPE", "ACME"}},            // key "acme" held by "ACME"
  };
  // Every case learns against v.id, so the same vendor is found each time and the aliases build up
  // across the cases in order. Each expected list is the state after that call, so one wrong
  // addition shifts every later expectation.
  for (const auto& c : cases) {
    auto got = store->learnVendor(c.name, c.alias, std::nullopt, v.id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->aliases, c.aliases) << (c.alias ? *c.alias : "(none)");
  }
}

TEST(TaveloStoreVendorsTest, SameKeyOtherNameIsAddedAsAliasOnce) {
  auto store = openStore(std::nullopt);
  auto a = *store->learnVendor("Café Crème", std::nullopt, std::nullopt, std::nullopt);
  // Checks the precondition that both spellings share a key, so a failure here points at
  // VendorName rather than at the store.
  ASSERT_EQ(VendorName::key(std::string_view("CAFE CREME SAS")), VendorName::key(std::string_view("Café Crème")));
  // No id is given, so the vendor is found by key. The alias is added because it differs from the
  // stored name "Café Crème".
  auto b1 = *store->learnVendor("CAFE CREME SAS", std::string("CAFE CREME SAS"), std::nullopt, std::nullopt);
  EXPECT_EQ(b1.id, a.id);
  EXPECT_EQ(b1.aliases, std::vector<std::string>{"CAFE CREME SAS"});
  // The same alias again leaves the list at one entry.
  auto b2 = *store->learnVendor("CAFE CREME SAS", std::string("CAFE CREME SAS"), std::nullopt, std::nullopt);
  EXPECT_EQ(b2.aliases, std::vector<std::string>{"CAFE CREME SAS"});
  // Canonically equivalent to the name (decomposed accents): not added.
  auto b3 = *store->learnVendor("x", std::string("Cafe\xcc\x81 Cre\xcc\x80me"), std::nullopt, a.id);
  EXPECT_EQ(b3.aliases, std::vector<std::string>{"CAFE CREME SAS"});
}

TEST(TaveloStoreVendorsTest, KeepsTheLast20Fingerprints) {
  auto store = openStore(std::nullopt);
  // One learn plus nineteen more fill the list to exactly 20, the limit.
  Uuid id = store->learnVendor("Acme", std::nullopt, fingerprint(0), std::nullopt)->id;
  for (std::uint32_t i = 1; i < 20; ++i) ASSERT_TRUE(store->learnVendor("Acme", std::nullopt, fingerprint(i), id));
  EXPECT_EQ((*store->fetchVendors())[0].fingerprints.size(), 20u);
  // The 21st fingerprint drops the oldest, fingerprint(0). The list is kept oldest first, so it
  // now runs from fingerprint(1) to fingerprint(20).
  auto v = *store->learnVendor("Acme", std::nullopt, fingerprint(20), id);
  ASSERT_EQ(v.fingerprints.size(), 20u);
  EXPECT_EQ(v.fingerprints.front(), fingerprint(1));
  EXPECT_EQ(v.fingerprints.back(), fingerprint(20));
  // Stored compactly: no spaces or line breaks.
  auto data = (**store->findVendorRecord(id)).fingerprintsData;
  EXPECT_EQ(data.find_first_of(" \n"), std::string::npos);
}

TEST(TaveloStoreVendorsTest, FingerprintDataThatDoesNotDecodeReadsAsNone) {
  auto store = openStore(std::nullopt);
  Uuid id = store->learnVendor("Acme", std::nullopt, std::nullopt, std::nullopt)->id;
  // A vendor learned without a fingerprint stores empty data, and reads back an empty list.
  EXPECT_TRUE((**store->findVendorRecord(id)).fingerprintsData.empty());
  EXPECT_TRUE((*store->fetchVendors())[0].fingerprints.empty());
  // Data whose grams is a string, not numbers, fails to decode. The test expects an empty list on
  // read, not an error.
  ASSERT_TRUE(store->TEST_execute("UPDATE VendorRecord SET fingerprintsData = CAST('[{\"grams\":\"x\"}]' AS BLOB)"));
  EXPECT_TRUE((*store->fetchVendors())[0].fingerprints.empty());
  // Learning over undecodable data starts a fresh list.
  EXPECT_EQ(store->learnVendor("Acme", std::nullopt, fingerprint(5), id)->fingerprints,
            std::vector<VendorFingerprint>{fingerprint(5)});
}

TEST(TaveloStoreVendorsTest, RenameChecksIdAndKey) {
  auto store = openStore(std::nullopt);
  auto acme = *store->learnVendor("Acme", std::string("ACME EU"), std::nullopt, std::nullopt);
  auto other = *store->learnVendor("Globex", std::nullopt, std::nullopt, std::nullopt);

  Uuid unknown = Uuid::random();
  // An unknown id gives vendorNotFound carrying that id, and the test checks the description's
  // exact text.
  auto missing = store->renameVendor(unknown, "X");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), StoreError::vendorNotFound(unknown));
  EXPECT_EQ(missing.error().description(), "vendorNotFound(" + unknown.toString() + ")");

  // "GLOBEX SA" has the key "globex", which the other vendor holds. The rename is refused with
  // that key and the old name is kept.
  auto taken = store->renameVendor(acme.id, "GLOBEX SA");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), StoreError::duplicateVendorName("globex"));
  EXPECT_EQ(taken.error().description(), "duplicateVendorName(\"globex\")");
  EXPECT_EQ((**store->findVendorRecord(acme.id)).name, "Acme");

  ASSERT_TRUE(store->renameVendor(acme.id, "ACME SAS"));  // same key as its own
  auto rec = **store->findVendorRecord(acme.id);
  EXPECT_EQ(rec.name, "ACME SAS");
  // Renaming leaves the aliases as they were.
  EXPECT_EQ(rec.aliases, std::vector<std::string>{"ACME EU"});
  ASSERT_TRUE(store->renameVendor(acme.id, "Initech"));
  // findVendorRecordByName takes a key, not a display name. After the rename the new key finds the
  // vendor and "acme" no longer does, so the stored key follows the name.
  EXPECT_TRUE((*store->findVendorRecordByName("initech")).has_value());
  EXPECT_FALSE((*store->findVendorRecordByName("acme")).has_value());
  EXPECT_EQ((**store->findVendorRecord(other.id)).name, "Globex");
}

TEST(TaveloStoreVendorsTest, VendorsSortAsAPersonExpects) {
  auto store = openStore(std::nullopt);
  for (const char* name : {"vendor 10", "Vendor 2", "Zèbre", "abc", "Élan", "eau", "vendor 1"})
    ASSERT_TRUE(store->learnVendor(name, std::nullopt, std::nullopt, std::nullopt));
  // The expected order ignores case, places "Élan" between "eau" and "vendor", and compares digit
  // runs as numbers ("vendor 1", "Vendor 2", "vendor 10"). A plain byte sort would put the
  // capitalised names first and "vendor 10" before "Vendor 2".
  EXPECT_EQ(names(*store->fetchVendors()),
            (std::vector<std::string>{"abc", "eau", "Élan", "vendor 1", "Vendor 2", "vendor 10", "Zèbre"}));
}

TEST(TaveloStoreVendorsTest, NamesWithQuotesSemicolonsAndPercentComeBackExactly) {
  auto store = openStore(std::nullopt);
  const std::string tricky[] = {"L'Atelier \"Chez Paul\"", "Dupont; fils", "100% Bio", "a_b%c'; --"};
  for (const auto& name : tricky) {
    // Each alias is its name plus the same tail of quote, semicolon and percent characters, so the
    // check below can rebuild it from the name.
    auto v = store->learnVendor(name, std::string(name) + " alias;%'\"", std::nullopt, std::nullopt);
    ASSERT_TRUE(v) << name;
    EXPECT_EQ(v->name, name);
  }
  auto vendors = *store->fetchVendors();
  ASSERT_EQ(vendors.size(), 4u);
  for (const auto& v : vendors) {
    ASSERT_EQ(v.aliases.size(), 1u);
    EXPECT_EQ(v.aliases[0], v.name + " alias;%'\"");
    // Lookup by the key of the returned name gives back the same name, byte for byte.
    EXPECT_EQ((**store->findVendorRecordByName(VendorName::key(v.name))).name, v.name);
  }
}

}  // namespace
}  // namespace tavelo
