/*
 * Tests ReviewDraft, the editable form of an extraction. A draft is seeded from an
 * ExtractionResult plus a fallback currency, or built from a date, vendor, amount text and
 * currency text. parsedAmount and normalizedCurrency read the two text fields. problems lists what
 * blocks validation, in a fixed order. validated turns a valid draft back into an
 * ExtractionResult, keeping the origins of fields the user left unchanged. Equality and hashing
 * treat canonically equivalent vendor text as equal.
 */
#include "core/store/ReviewDraft.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tavelo {
namespace {

using Problem = ReviewDraft::Problem;

// Each field gets a distinct confidence and origin, so later checks can tell which origin a
// validated field keeps.
ExtractionResult readExtraction() {
  ExtractionResult x;
  x.date = ExtractedField<DocumentDate>::make(DocumentDate::make(2026, 9, 3), 0.9, FieldOrigin::label);
  x.vendor = ExtractedField<std::string>::make(std::string("Acme"), 0.7, FieldOrigin::vendorMemory);
  x.amount = ExtractedField<Decimal>::make(Decimal::parse("59.9"), 0.6, FieldOrigin::heuristic);
  x.currency = ExtractedField<std::string>::make(std::string("EUR"), 0.5, FieldOrigin::none);
  return x;
}

// Both helpers fix the other fields at valid values, so only the amount or the currency decides
// the outcome.
ReviewDraft withAmount(std::string amount) { return ReviewDraft(DocumentDate::make(2026, 1, 1), "A", amount, "EUR"); }
ReviewDraft withCurrency(std::string c) { return ReviewDraft(DocumentDate::make(2026, 1, 1), "A", "1", c); }

TEST(ReviewDraftTest, SeededFromAnExtraction) {
  // With an empty extraction the fallback currency is used, and the currency is not among the
  // problems.
  ReviewDraft empty(ExtractionResult{}, "EUR");
  EXPECT_FALSE(empty.date);
  EXPECT_EQ(empty.vendor, "");
  EXPECT_EQ(empty.amountText, "");
  EXPECT_EQ(empty.currency, "EUR");
  EXPECT_EQ(empty.problems(), (std::vector<Problem>{Problem::missingDate, Problem::missingVendor,
                                                    Problem::invalidAmount}));

  // The extraction's EUR wins over the fallback USD. The amount 59.9 becomes the text "59,90",
  // with a comma and two decimals.
  ReviewDraft seeded(readExtraction(), "USD");
  EXPECT_EQ(seeded, ReviewDraft(DocumentDate::make(2026, 9, 3), "Acme", "59,90", "EUR"));
  EXPECT_TRUE(seeded.isValid());
}

TEST(ReviewDraftTest, ParsedAmount) {
  // Accepted: space, no-break space, narrow no-break space and apostrophe as group separators, a
  // comma or dot decimal, surrounding whitespace and a euro sign. Rejected: negatives, other
  // currency words or symbols, a line break inside the number, and blank text.
  const std::pair<std::string, const char*> cases[] = {
      {"1 234,56 €", "1234.56"}, {"1234.56", "1234.56"},   {"1'234.56", "1234.56"},
      {"1\u00a0234,56", "1234.56"}, {"1\u202f234,56", "1234.56"}, {" 12,5 ", "12.5"},
      {"0", "0"},                 {"\t59,90\n", "59.9"},     {"€12", "12"},
      {"-12,00", nullptr},        {"12 EUR", nullptr},       {"12,00 $", nullptr},
      {"", nullptr},              {"   ", nullptr},          {"12\n5", nullptr},
      {"€", nullptr},             {"1.2.3,4x", nullptr},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = withAmount(text).parsedAmount();
    if (expected) {
      ASSERT_TRUE(parsed) << text;
      EXPECT_EQ(*parsed, *Decimal::parse(expected)) << text;
    } else {
      EXPECT_FALSE(parsed) << text;
    }
  }
  // Zero is a valid amount, not a missing one.
  EXPECT_TRUE(withAmount("0").isValid());
}

TEST(ReviewDraftTest, NormalizedCurrency) {
  // Spaces and tabs are trimmed and exactly three ASCII letters are uppercased. A newline at
  // either end, an accented letter or a combining mark makes the code invalid.
  const std::pair<std::string, const char*> cases[] = {
      {" eur ", "EUR"}, {"usd", "USD"}, {"\tChf", "CHF"}, {"EURO", nullptr}, {"E1R", nullptr},
      {"ÉUR", nullptr}, {"€", nullptr}, {"usd\n", nullptr}, {"\nusd", nullptr}, {"", nullptr},
      {"EU", nullptr},  {"e\xcc\x81ur", nullptr},
  };
  for (const auto& [text, expected] : cases) {
    auto code = withCurrency(text).normalizedCurrency();
    if (expected) {
      EXPECT_EQ(code, std::optional<std::string>(expected)) << text;
    } else {
      EXPECT_FALSE(code) << text;
    }
  }
}

TEST(ReviewDraftTest, ProblemsComeInOrderWithTheirMessages) {
  ReviewDraft blank(std::nullopt, "", "", "");
  auto problems = blank.problems();
  // kAllProblems holds the fixed order that problems() reports in.
  ASSERT_EQ(problems, (std::vector<Problem>(ReviewDraft::kAllProblems.begin(), ReviewDraft::kAllProblems.end())));
  std::vector<std::string> messages;
  for (auto p : problems) messages.emplace_back(ReviewDraft::message(p));
  EXPECT_EQ(messages, (std::vector<std::string>{"Date manquante", "Fournisseur manquant", "Montant invalide",
                                                "Devise invalide (code à 3 lettres, ex. EUR)"}));
  EXPECT_FALSE(blank.isValid());
  // An invalid draft yields no result from validated.
  EXPECT_FALSE(blank.validated(readExtraction()));
  // A vendor made only of spaces counts as missing.
  EXPECT_EQ(ReviewDraft(DocumentDate::make(2026, 1, 1), "   ", "1", "EUR").problems(),
            std::vector<Problem>{Problem::missingVendor});

  // rawValue and problemFromRawValue round-trip every problem. Unrecognised strings give nothing.
  for (auto p : ReviewDraft::kAllProblems) EXPECT_EQ(ReviewDraft::problemFromRawValue(ReviewDraft::rawValue(p)), p);
  EXPECT_FALSE(ReviewDraft::problemFromRawValue("MissingDate"));
  EXPECT_FALSE(ReviewDraft::problemFromRawValue(""));
}

TEST(ReviewDraftTest, ValidatedKeepsOriginsOfUntouchedFieldsAndMakesAllCertain) {
  auto previous = readExtraction();
  // Untouched (the amount typed "59,90" equals 59.9); the currency's origin
  // was none, so it becomes the user's.
  auto same = ReviewDraft(previous, "EUR").validated(previous);
  // "59,90" parses to the seeded 59.9, so the amount counts as untouched. minConfidence 1.0 shows
  // that every field is made certain.
  ASSERT_TRUE(same);
  EXPECT_EQ(same->date.origin, FieldOrigin::label);
  EXPECT_EQ(same->vendor.origin, FieldOrigin::vendorMemory);
  EXPECT_EQ(same->amount.origin, FieldOrigin::heuristic);
  EXPECT_EQ(same->currency.origin, FieldOrigin::user);
  EXPECT_EQ(same->minConfidence(), 1.0);
  EXPECT_EQ(same->amount.value, Decimal::parse("59.9"));

  // Changed fields, and a vendor only surrounded by spaces.
  ReviewDraft edited(DocumentDate::make(2026, 9, 4), " Acme ", "60", " usd ");
  // The vendor is trimmed and then equals the old one, so it keeps vendorMemory. Each changed
  // field becomes the user's.
  auto changed = edited.validated(previous);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->vendor.value, "Acme");
  EXPECT_EQ(changed->vendor.origin, FieldOrigin::vendorMemory);
  EXPECT_EQ(changed->date.origin, FieldOrigin::user);
  EXPECT_EQ(changed->amount.origin, FieldOrigin::user);
  EXPECT_EQ(changed->currency.value, "USD");
  EXPECT_EQ(changed->currency.origin, FieldOrigin::user);

  // A vendor equal up to canonical equivalence keeps its origin; one differing in case does not.
  auto cafe = previous;
  cafe.vendor.value = "Caf\xc3\xa9";
  // The two byte-different spellings are canonically equivalent, so the origin is kept. A
  // different case counts as a change.
  EXPECT_EQ(ReviewDraft(DocumentDate::make(2026, 9, 3), "Cafe\xcc\x81", "59,9", "EUR").validated(cafe)->vendor.origin,
            FieldOrigin::vendorMemory);
  EXPECT_EQ(ReviewDraft(DocumentDate::make(2026, 9, 3), "CAFÉ", "59,9", "EUR").validated(cafe)->vendor.origin,
            FieldOrigin::user);
  // Filling a missing field marks it as the user's.
  EXPECT_EQ(ReviewDraft(DocumentDate::make(2026, 9, 3), "Acme", "1", "EUR").validated(ExtractionResult{})->date.origin,
            FieldOrigin::user);
}

TEST(ReviewDraftTest, MakeAmountText) {
  const std::pair<const char*, const char*> cases[] = {
      {"59.99", "59,99"}, {"60", "60,00"},       {"59.9", "59,90"},   {"1234.5", "1234,50"},
      {"-0.5", "-0,50"},  {"59.999", "60,00"},   {"0.005", "0,01"},   {"-0.005", "-0,01"},
  };
  // Rounds half away from zero to two decimals and writes a comma: 59.999 gives 60,00, 0.005 gives
  // 0,01 and -0.005 gives -0,01.
  for (auto [in, out] : cases) EXPECT_EQ(ReviewDraft::makeAmountText(*Decimal::parse(in)), out) << in;
}

TEST(ReviewDraftTest, EqualityAndHashingUnderCanonicalEquivalence) {
  ReviewDraft a(DocumentDate::make(2026, 1, 1), "Caf\xc3\xa9", "1", "EUR");
  ReviewDraft b(DocumentDate::make(2026, 1, 1), "Cafe\xcc\x81", "1", "EUR");
  ReviewDraft c(std::nullopt, "Caf\xc3\xa9", "1", "EUR");
  ReviewDraft d(DocumentDate::make(2026, 1, 1), "CAF\xc3\x89", "1", "EUR");
  // a and b differ only by canonically equivalent vendor bytes, so they compare equal and hash
  // alike.
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<ReviewDraft>{}(a), std::hash<ReviewDraft>{}(b));
  EXPECT_NE(a, c);
  EXPECT_NE(a, d);
  // c lacks the date, so it stays distinct, while b merges with a. The set holds two drafts.
  std::unordered_set<ReviewDraft> set{a, b, c};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace tavelo
