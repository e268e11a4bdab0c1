#include "core/reading/AmountFinder.h"

#include <gtest/gtest.h>

#include "core/platform/Text.h"

namespace tavelo {
namespace {

std::string describe(const AmountFinder::Result& r) {
  std::string s = r.field.value ? r.field.value->toString() : std::string("-");
  s += " " + std::to_string(r.field.confidence) + " " + std::string(rawValue(r.field.origin));
  s += " " + r.currency.value_or("-");
  return s;
}

AmountFinder::Result findAmount(const std::string& utf8) {
  ParsedLines doc(normalizeText(text::fromUtf8(utf8)));
  return AmountFinder(doc).findAmount();
}

TEST(AmountFinderTest, LabelledTotals) {
  struct Case {
    const char* text;
    const char* expected;  // value, confidence, origin, currency
  };
  const Case cases[] = {
      {"Total TTC 59,99 €", "59.99 1.000000 label EUR"},
      {"Total HT 50,00 €\nTVA 20 % 10,00 €\nTotal TTC 60,00 €", "60 1.000000 label EUR"},
      {"Montant TTC\n59,99 €", "59.99 1.000000 label EUR"},
      {"Total TTC 59,99 € (dont TVA 10,00 €)", "59.99 1.000000 label EUR"},
      {"Total 45,00 € dont TVA 7,50 €", "45 1.000000 label EUR"},
      {"Total TTC 100,00 €\nTotal TTC 120,00 €", "120 0.600000 heuristic EUR"},
      {"Total TTC 100,00 €\nTotal TTC 120,00 €\nNet à payer 120,00 €", "120 1.000000 label EUR"},
      {"Sous-total 50,00 €", "50 1.000000 label EUR"},
      {"Amount due $1,234.50", "1234.5 1.000000 label USD"},
      {"Grand total 12.50\nPaid with card", "12.5 1.000000 label -"},
      {"T0TAL TTC 18,40 €", "18.4 1.000000 label EUR"},
      // A plain total takes the largest amount after its label.
      {"Total 3 articles 5,00 € 12,00 €", "12 1.000000 label EUR"},
      // The amount to pay outranks a plain total.
      {"Total 80,00 €\nNet à payer 72,00 €", "72 1.000000 label EUR"},
      // Labels of a table header, amounts on the next line.
      {"Total TTC\nRemise 5,00 €\n95,00 €", "95 1.000000 label EUR"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(findAmount(c.text)), c.expected) << c.text;
}

// A credit note: its total lines hold only negative amounts, so no label
// gives a candidate and the fallback picks a positive price. The value stands,
// but a document that contradicts it is not read with full confidence.
TEST(AmountFinderTest, CreditNoteCapsTheFallback) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"AVOIR N\u00B0 A-2026-014\nAbonnement annuel 61,02 \u20AC\nTotal HT -61,02 \u20AC\nTVA 20 % -12,20 \u20AC\n"
       "Total TTC -73,22 \u20AC",
       "61.02 0.600000 heuristic EUR"},
      {"Abonnement 61,02 \u20AC\nNet \u00E0 payer -61,02 \u20AC", "61.02 0.600000 heuristic EUR"},
      // A negative amount beside a positive one on the total line: no credit
      // note mark, and the plain total reads the positive one.
      {"Abonnement 61,02 \u20AC\nTotal -5,00 \u20AC 61,02 \u20AC", "61.02 1.000000 label EUR"},
      // Negative amounts on unlabelled lines only: the fallback keeps its confidence.
      {"Abonnement 61,02 \u20AC\nAjustement -5,00 \u20AC", "61.02 1.000000 heuristic EUR"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(findAmount(c.text)), c.expected) << c.text;
}

TEST(AmountFinderTest, FollowingLinesStopAtAnotherLabel) {
  // The search below "Montant TTC" stops at a line with a label of its own;
  // that line's plain total is excluded (ht), so the fallback decides, and it
  // passes over the line with "ht" too.
  EXPECT_EQ(describe(findAmount("Montant TTC\nTotal HT 49,99 €\n59,99 €")), "59.99 1.000000 heuristic EUR");
  EXPECT_TRUE(AmountFinder::amountsOnFollowingLines(0, {u"Montant TTC", u"Total HT 49,99 €"},
                                                    {u"montant ttc", u"total ht 49,99 €"})
                  .empty());
  auto found = AmountFinder::amountsOnFollowingLines(0, {u"Montant TTC", u"TVA 10,00 €", u"59,99 € 3,00 €"},
                                                     {u"montant ttc", u"tva 10,00 €", u"59,99 € 3,00 €"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].value.toString(), "59.99");
}

TEST(AmountFinderTest, AmountBeforeItsLabelFallsBack) {
  EXPECT_EQ(describe(findAmount("59,99 € Total TTC")), "59.99 1.000000 heuristic EUR");
}

TEST(AmountFinderTest, FallbackCountsUnlabelledAmounts) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"Article 10,00 €\nArticle 10,00 €\nLivraison 5,00 €", "10 0.600000 heuristic EUR"},
      {"12,00 €\n12,00 €\n12,00 €", "12 1.000000 heuristic EUR"},
      {"TVA 20 % 2,00 €\nCafé 3,50", "3.5 1.000000 heuristic -"},
      {"Remboursement -5,00 €\nRéf 2024", "- 0.200000 none -"},
      // Equal counts: the larger value.
      {"Café 3,50\nThé 4,20", "4.2 0.600000 heuristic -"},
      // A representative without currency gives way to a later one with it.
      {"Café 3,50\nCafé 3,50 €", "3.5 1.000000 heuristic EUR"},
      {"", "- 0.200000 none -"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(findAmount(c.text)), c.expected) << c.text;
}

TEST(AmountFinderTest, CandidatesKeepLabelLineAndTier) {
  std::vector<icu::UnicodeString> lines = {u"Total HT 50,00 €", u"Total TTC", u"60,00 €", u"Net à payer 60,00 €"};
  std::vector<icu::UnicodeString> folded;
  for (const auto& l : lines) folded.push_back(text::fold(l));
  auto candidates = AmountFinder::amountCandidates(lines, folded);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].tier, AmountFinder::Tier::ttc);
  EXPECT_EQ(candidates[0].line, 1);
  EXPECT_EQ(candidates[0].token.value.toString(), "60");
  EXPECT_EQ(candidates[1].tier, AmountFinder::Tier::payable);
  EXPECT_EQ(candidates[1].line, 3);
}

TEST(AmountFinderTest, ManyLabelsOnOneLongLine) {
  // Labels without amounts look at the rest of the line for exclusions:
  // the last one has no "ht" after it.
  std::string line;
  for (int i = 0; i < 4000; ++i) line += "total ht ";
  line += "total ttc";
  EXPECT_EQ(describe(findAmount(line + "\n42,00 €")), "42 1.000000 label EUR");
  std::string noAmounts;
  for (int i = 0; i < 6000; ++i) noAmounts += "total ";
  EXPECT_EQ(describe(findAmount(noAmounts + "\nRéf 12")), "- 0.200000 none -");
}

}  // namespace
}  // namespace tavelo
