/*
 * Exercises the matcher that ties a document to a remembered vendor, either by a name key or by
 * text fingerprints. Text becomes a fingerprint by folding it to letters, cutting it into trigrams
 * and hashing each with FNV-1a. Document frequencies across all known vendors weight each gram,
 * rarer grams counting more, and a weighted overlap compares two fingerprints. Each vendor scores
 * its best fingerprint, chooseByFingerprint picks a winner under similarity and lead thresholds,
 * and applyMatch decides how the field changes. applyMemory runs the whole path and also returns
 * the chosen vendor's id.
 */
#include "core/reading/VendorMatcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/platform/Text.h"

namespace tavelo {
namespace {

using Field = ExtractedField<std::string>;

// Each helper vendor gets a random id, so tests tell which vendor won by comparing ids rather than
// names.
KnownVendor vendor(std::string name, std::vector<std::string> aliases = {},
                   std::vector<VendorFingerprint> fingerprints = {}) {
  return KnownVendor{Uuid::random(), std::move(name), std::move(aliases), std::move(fingerprints)};
}

// Builds a fingerprint straight from chosen hash values, so similarity tests can set overlaps by
// number without any text.
VendorFingerprint grams(std::initializer_list<std::uint32_t> g) { return VendorFingerprint{{g.begin(), g.end()}}; }

// Hashing nothing mixes in no byte, so the empty string returns the 32-bit offset basis unchanged.
TEST(VendorMatcherTest, FnvHashMatchesThePublishedVectors) {
  EXPECT_EQ(VendorMatcher::fnv1aHash(""), 2166136261u);
  EXPECT_EQ(VendorMatcher::fnv1aHash("a"), 0xe40c292cu);
  EXPECT_EQ(VendorMatcher::fnv1aHash("foobar"), 0xbf9cf968u);
}

// A string of n characters, n at least three, gives n - 2 grams, so "abcd" gives "abc" and "bcd";
// shorter non-empty text gives one gram of all of it.
TEST(VendorMatcherTest, TrigramsRunOverUserPerceivedCharacters) {
  EXPECT_TRUE(VendorMatcher::trigramHashes(u"").empty());
  EXPECT_EQ(VendorMatcher::trigramHashes(u"ab"), std::vector<std::uint32_t>{VendorMatcher::fnv1aHash("ab")});
  EXPECT_EQ(VendorMatcher::trigramHashes(u"abcd"),
            (std::vector<std::uint32_t>{VendorMatcher::fnv1aHash("abc"), VendorMatcher::fnv1aHash("bcd")}));
  // "e" + combining acute is one character: three characters, one gram of all their bytes.
  EXPECT_EQ(VendorMatcher::trigramHashes(text::fromUtf8("e\xCC\x81xy")),
            std::vector<std::uint32_t>{VendorMatcher::fnv1aHash("e\xCC\x81xy")});
}

TEST(VendorMatcherTest, FingerprintKeepsFoldedLettersOfNonClientLines) {
  // Digits and punctuation go, white space becomes one space, hyphens join.
  EXPECT_EQ(VendorMatcher::fingerprint("ab 12 cd"), VendorMatcher::fingerprint("AB\ncd"));
  // The hyphen disappears and joins "ab" and "cd" into "abcd", so no gram holds a space.
  EXPECT_EQ(VendorMatcher::fingerprint("ab-cd"), grams({VendorMatcher::fnv1aHash("abc"),
                                                        VendorMatcher::fnv1aHash("bcd")}));
  // Accents fold away, so both spellings give the same grams.
  EXPECT_EQ(VendorMatcher::fingerprint("Électricité"), VendorMatcher::fingerprint("electricite"));
  // The client block is left out.
  EXPECT_EQ(VendorMatcher::fingerprint("Boulangerie Martin\nFacturé à :\nJean Dupont\n12 rue de la Paix"),
            VendorMatcher::fingerprint("Boulangerie Martin"));
  // Fewer than three letters: one gram of the whole letter text; no letter: nothing.
  EXPECT_EQ(VendorMatcher::fingerprint("x 42 y"), grams({VendorMatcher::fnv1aHash("x y")}));
  // Text with no letters gives an empty fingerprint, which later scores zero against anything.
  EXPECT_TRUE(VendorMatcher::fingerprint("12/03/2024 59,90 €").grams.empty());
  // Only the first 200 characters count.
  std::string longText(300, 'a');
  longText += " bcd";
  // The 200-character cut keeps only letters 'a', and the repeated "aaa" grams collapse into a
  // single entry.
  EXPECT_EQ(VendorMatcher::fingerprint(longText), grams({VendorMatcher::fnv1aHash("aaa")}));
}

// Similarity is the summed weight of shared grams over the summed weight of all grams in either
// set.
TEST(VendorMatcherTest, SimilarityWeighsRareGramsMore) {
  VendorFingerprint doc = grams({1, 2, 3, 4});
  // With one known vendor every gram weighs 1.
  auto single = VendorMatcher::gramDocumentFrequencies({vendor("A", {}, {grams({1, 2, 5, 6})})});
  // Shared grams 1 and 2 against a union of 1 to 6: 2 / 6.
  EXPECT_DOUBLE_EQ(VendorMatcher::similarity(grams({1, 2, 5, 6}), doc, single), 2.0 / 6.0);
  // An empty fingerprint on either side scores 0 instead of dividing by an empty union.
  EXPECT_EQ(VendorMatcher::similarity(grams({}), doc, single), 0);
  EXPECT_EQ(VendorMatcher::similarity(doc, grams({}), single), 0);
  // Gram 1 is in every vendor, so it weighs almost nothing; 2 is in only one.
  auto many = VendorMatcher::gramDocumentFrequencies(
      {vendor("A", {}, {grams({1, 2})}), vendor("B", {}, {grams({1})}), vendor("C", {}, {grams({1})})});
  // Three vendors all hold gram 1: log((3 + 1) / (3 + 1)) is 0, leaving only the 0.000001 floor
  // that keeps every weight positive.
  EXPECT_NEAR(many.weight(1), 0.000001, 1e-12);
  EXPECT_DOUBLE_EQ(many.weight(2), std::log(4.0 / 2.0) + 0.000001);
  // A gram no vendor holds gets the largest weight, log(4 / 1) plus the floor.
  EXPECT_DOUBLE_EQ(many.weight(99), std::log(4.0) + 0.000001);
  // The only shared gram weighs about 0.000001 against two grams of about log 4 each, so the score
  // is near 0.
  EXPECT_NEAR(VendorMatcher::similarity(grams({1, 7}), grams({1, 8}), many), 0, 1e-5);
  EXPECT_DOUBLE_EQ(VendorMatcher::similarity(grams({2}), grams({2}), many), 1.0);
  // Gram 2 is shared, while grams 1, 2 and 9 make up the union.
  EXPECT_DOUBLE_EQ(VendorMatcher::similarity(grams({1, 2}), grams({2, 9}), many),
                   many.weight(2) / (many.weight(1) + many.weight(2) + many.weight(9)));
}

TEST(VendorMatcherTest, DocumentFrequencyCountsAVendorOncePerGram) {
  std::vector<KnownVendor> known{vendor("A", {}, {grams({1, 2}), grams({2, 3})}), vendor("B", {}, {grams({2})}),
                                 vendor("C")};
  // Enough grams to make the table grow a few times.
  for (std::uint32_t g = 100; g < 5000; ++g) known[2].fingerprints.push_back(grams({g, g + 1}));
  auto f = VendorMatcher::gramDocumentFrequencies(known);
  EXPECT_EQ(f.vendorCount(), 3u);
  // A holds gram 1 once and B does not, so its frequency is 1.
  EXPECT_EQ(f.frequency(1), 1u);
  // Gram 2 is in both of A's fingerprints and in B's, but counts 2: one for A and one for B.
  EXPECT_EQ(f.frequency(2), 2u);
  EXPECT_EQ(f.frequency(3), 1u);
  EXPECT_EQ(f.frequency(4999), 1u);
  EXPECT_EQ(f.frequency(7), 0u);
}

TEST(VendorMatcherTest, ScoresAreEachVendorsBestSimilarity) {
  VendorFingerprint doc = grams({1, 2, 3, 4, 5});
  std::vector<KnownVendor> known{
      vendor("A", {}, {grams({1, 2, 9}), grams({1, 2, 3, 9}), grams({1, 2, 9})}),  // a repeated fingerprint
      vendor("B", {}, {grams({4, 5, 6})}), vendor("C"), vendor("D", {}, {grams({1, 7})})};
  auto f = VendorMatcher::gramDocumentFrequencies(known);
  // One score per vendor, in the order of the vendor list.
  auto scores = VendorMatcher::fingerprintScores(known, doc);
  ASSERT_EQ(scores.size(), 4u);
  // A's best is its second fingerprint, which shares grams 1, 2 and 3 with the document.
  EXPECT_DOUBLE_EQ(scores[0], VendorMatcher::similarity(grams({1, 2, 3, 9}), doc, f));
  EXPECT_DOUBLE_EQ(scores[1], VendorMatcher::similarity(grams({4, 5, 6}), doc, f));
  // A vendor without fingerprints scores 0.
  EXPECT_EQ(scores[2], 0);
  EXPECT_DOUBLE_EQ(scores[3], VendorMatcher::similarity(grams({1, 7}), doc, f));
  // The repeat changes nothing.
  known[0].fingerprints.pop_back();
  EXPECT_EQ(VendorMatcher::fingerprintScores(known, doc), scores);
}

// A memory large enough to be counted in parts on several threads scores as
// one vendor at a time does.
TEST(VendorMatcherTest, LargeMemoryScoresAsSmallOnesDo) {
  // A fixed seed makes every run draw the same vocabulary and fingerprints.
  std::mt19937 rng(3);
  std::vector<std::uint32_t> vocabulary(4000);
  for (auto& g : vocabulary) g = rng();
  auto randomFingerprint = [&] {
    std::vector<std::uint32_t> g;
    for (int i = 0; i < 190; ++i) g.push_back(vocabulary[rng() % vocabulary.size()]);
    return VendorFingerprint{GramSet(std::move(g))};
  };
  std::vector<KnownVendor> known;
  for (int v = 0; v < 300; ++v) {
    KnownVendor k = vendor("V" + std::to_string(v));
    // Every seventh fingerprint (f = 6 and 13) copies the first, so repeats appear at scale too.
    for (int f = 0; f < 20; ++f) k.fingerprints.push_back(f % 7 == 6 ? k.fingerprints.front() : randomFingerprint());
    known.push_back(std::move(k));
  }
  known.push_back(vendor("Empty"));
  // The document is one of vendor 150's own fingerprints, so that vendor must reach exactly 1.0.
  const VendorFingerprint doc = known[150].fingerprints[3];

  const auto scores = VendorMatcher::fingerprintScores(known, doc);
  const auto f = VendorMatcher::gramDocumentFrequencies(known);
  ASSERT_EQ(scores.size(), known.size());
  // The reference computes each vendor's best similarity one fingerprint at a time, and every
  // score must agree with it.
  for (std::size_t v = 0; v < known.size(); ++v) {
    double best = 0;
    for (const auto& fp : known[v].fingerprints) best = std::max(best, VendorMatcher::similarity(fp, doc, f));
    ASSERT_DOUBLE_EQ(scores[v], best) << v;
  }
  EXPECT_DOUBLE_EQ(scores[150], 1.0);
}

TEST(VendorMatcherTest, NoKnownVendorLeavesTheFieldAlone) {
  VendorMatcher m;
  Field field = Field::make("Acme", 0.6, FieldOrigin::heuristic);
  // With no known vendor the field comes back unchanged and no id is set.
  EXPECT_EQ(m.applyMemory("ACME\nTotal 12,00 €", field, {}), (VendorMemoryOutcome{field, std::nullopt}));
}

TEST(VendorMatcherTest, NameMatchByAliasTakesTheRememberedName) {
  VendorMatcher m;
  KnownVendor acme = vendor("ACME", {"ACME SAS"});
  // The remembered name replaces the read one at confidence 1.0 and origin vendorMemory, and the
  // unrelated "Other" is passed over.
  auto out = m.applyMemory("whatever", Field::make("Acme", 0.6, FieldOrigin::heuristic), {vendor("Other"), acme});
  EXPECT_EQ(out.vendor, Field::make("ACME", 1.0, FieldOrigin::vendorMemory));
  EXPECT_EQ(out.vendorID, acme.id);

  KnownVendor sncf = vendor("SNCF Voyageurs", {"Ouigo"});
  // Case is folded when comparing, so "OUIGO" matches the alias "Ouigo" and gives the vendor's
  // main name.
  out = m.applyMemory("x", Field::make("OUIGO", 0.6, FieldOrigin::heuristic), {sncf});
  EXPECT_EQ(out.vendor.value, "SNCF Voyageurs");
  EXPECT_EQ(out.vendorID, sncf.id);
}

TEST(VendorMatcherTest, AmongSeveralNameMatchesTheSameKeyWinsOverABetterFingerprint) {
  const std::string text = "Boulangerie Martin Paris\nPain de campagne 4,20 €";
  VendorFingerprint docFp = VendorMatcher::fingerprint(text);
  KnownVendor exact = vendor("Boulangerie Martin", {}, {grams({42})});
  KnownVendor wider = vendor("Boulangerie Martin Paris", {}, {docFp});
  // The read name's key equals the key of "Boulangerie Martin", so that vendor wins even though
  // its fingerprint shares nothing with the text.
  auto found = VendorMatcher{}.match(text, "BOULANGERIE MARTIN SARL", {wider, exact});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->vendor.id, exact.id);
  EXPECT_TRUE(found->byName);
  EXPECT_EQ(found->similarity, 1.0);

  // With no key equal to the document name's, the better fingerprint decides.
  found = VendorMatcher{}.match(text, "Martin Boulangerie Paris", {exact, wider});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->vendor.id, wider.id);
}

TEST(VendorMatcherTest, FingerprintPassNeedsEnoughSimilarityAndALead) {
  VendorMatcher m;
  struct Case { std::vector<double> scores; std::optional<std::size_t> chosen; };
  // By these cases a lone vendor needs at least 0.6; among several the top needs at least 0.35 and
  // a lead of at least 0.1 over the next, and a NaN score does not block the choice.
  const Case cases[] = {
      {{0.5}, std::nullopt},          // a single vendor needs the strong similarity
      {{0.6}, 0},
      {{0.3, 0.5, 0.4}, 1},           // a lead of 0.1 exactly (0.5 - 0.4 in doubles) is enough
      {{0.7, 0.65}, std::nullopt},    // lead below 0.1
      {{0.34, 0.0}, std::nullopt},    // below the weak similarity
      {{0.35, 0.25}, 0},
      {{0.8, 0.8}, std::nullopt},     // a tie at the top never matches
      {{NAN, 0.9, 0.1}, 1},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(m.chooseByFingerprint(c.scores), c.chosen) << ::testing::PrintToString(c.scores);
}

TEST(VendorMatcherTest, ApplyingAFingerprintMatch) {
  VendorMatcher m;
  KnownVendor edf = vendor("EDF", {"Électricité de France"});
  auto weak = std::optional(VendorMatch{edf, 0.5, false});
  auto strong = std::optional(VendorMatch{edf, 0.6, false});
  const auto memory = [&](double c) { return Field::make("EDF", c, FieldOrigin::vendorMemory); };
  struct Case {
    const char* what;
    Field in;
    std::optional<VendorMatch> found;
    Field out;
    bool id;
  };
  // A weak match fills an empty or unsure field at 0.6 but leaves a field already at 0.6; a strong
  // one replaces at 1.0; against a disagreeing label reading the field stays, lowered to 0.6 and
  // without an id.
  const Case cases[] = {
      {"weak, empty field", Field::empty(), weak, memory(0.6), true},
      {"weak, unsure field", Field::make("Edf Sa", 0.4, FieldOrigin::heuristic), weak, memory(0.6), true},
      {"weak, sure field", Field::make("Engie", 0.6, FieldOrigin::heuristic), weak,
       Field::make("Engie", 0.6, FieldOrigin::heuristic), true},
      {"strong, any field", Field::make("Engie", 0.6, FieldOrigin::heuristic), strong, memory(1.0), true},
      {"strong against a label reading", Field::make("Engie", 1.0, FieldOrigin::label), strong,
       Field::make("Engie", 0.6, FieldOrigin::label), false},
      {"strong, label reading agrees by alias", Field::make("Electricite de France", 1.0, FieldOrigin::label), strong,
       memory(1.0), true},
      {"by name keeps a higher confidence", Field::make("Edf", 0.6, FieldOrigin::heuristic),
       VendorMatch{edf, 1.0, true}, memory(1.0), true},
  };
  for (const auto& c : cases) {
    auto out = m.applyMatch(c.in, c.found);
    EXPECT_EQ(out.vendor, c.out) << c.what;
    EXPECT_EQ(out.vendorID, c.id ? std::optional(edf.id) : std::nullopt) << c.what;
  }
  // With these thresholds a name match keeps the field's own 0.7 instead of lowering it.
  VendorMatcher lowFloor{0.5, 0.6, 0.35};
  EXPECT_EQ(lowFloor.applyMatch(Field::make("Edf", 0.7, FieldOrigin::heuristic), VendorMatch{edf, 1.0, true}).vendor,
            memory(0.7));
}

// Whole documents through the matcher: a receipt from a remembered shop whose
// name the parser could not read is recognised by its fingerprint.
TEST(VendorMatcherTest, RecognisesARememberedVendorByItsText) {
  // The stored fingerprint comes from this first receipt.
  const std::string first =
      "BOULANGERIE DU MARCHE\n3 place du Marché, 69002 Lyon\nTicket 0042 du 12/03/2024\nBaguette tradition 1,30\n"
      "Croissant beurre 1,20\nTotal 2,50 EUR\nMerci de votre visite";
  // The next receipt has digits in place of letters in its name and other items, so only the lines
  // it shares with the first can carry the match.
  const std::string next =
      "B0ULANGER1E DU MARCHE\n3 place du Marché, 69002 Lyon\nTicket 0107 du 02/04/2024\nPain aux céréales 3,10\n"
      "Croissant beurre 1,20\nTotal 4,30 EUR\nMerci de votre visite";
  const std::string other =
      "Garage Central\nRévision complète du véhicule\nVidange et filtres\nFacture 2024-118\nTotal TTC 189,00 €";
  KnownVendor bakery = vendor("Boulangerie du Marché", {}, {VendorMatcher::fingerprint(first)});
  KnownVendor garage = vendor("Garage Central", {}, {VendorMatcher::fingerprint(other)});
  VendorMatcher m;

  // An empty field skips the name pass, and the fingerprint pass picks the bakery over the garage.
  auto out = m.applyMemory(next, Field::empty(), {garage, bakery});
  EXPECT_EQ(out.vendor.value, "Boulangerie du Marché");
  EXPECT_EQ(out.vendor.origin, FieldOrigin::vendorMemory);
  EXPECT_EQ(out.vendorID, bakery.id);

  // A name of only spaces goes straight to the fingerprint pass too.
  EXPECT_EQ(m.applyMemory(next, Field::make("  ", 0.6, FieldOrigin::heuristic), {garage, bakery}).vendorID, bakery.id);
  // An unrelated document matches nobody.
  EXPECT_EQ(m.applyMemory("Pharmacie de la Gare\nDoliprane 2,18 €", Field::empty(), {garage, bakery}).vendorID,
            std::nullopt);
}

}  // namespace
}  // namespace tavelo
