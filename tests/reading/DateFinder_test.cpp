#include "core/reading/DateFinder.h"

#include <gtest/gtest.h>

#include "core/platform/Text.h"

namespace tavelo {
namespace {

ExtractedField<DocumentDate> findDate(const std::string& utf8) {
  ParsedLines doc(normalizeText(text::fromUtf8(utf8)));
  return DateFinder(doc).findDate();
}

std::string describe(const ExtractedField<DocumentDate>& f) {
  return (f.value ? f.value->isoString() : std::string("-")) + " " + std::to_string(f.confidence) + " " +
         std::string(rawValue(f.origin));
}

TEST(DateFinderTest, ChoosesByKindOfContext) {
  struct Case {
    const char* text;
    const char* expected;  // date, confidence, origin
  };
  const Case cases[] = {
      {"Facture du 12/03/2024", "2024-03-12 1.000000 label"},
      {"Date : 12/03/2024", "2024-03-12 1.000000 label"},
      {"Date de facture\n12/03/2024\n12/03/2025", "2024-03-12 1.000000 label"},
      {"Paris, le 12/03/2024", "2024-03-12 0.600000 heuristic"},
      {"FACTURE N° 123\nParis, le 12/03/2024", "2024-03-12 1.000000 label"},
      {"Commande du 01/03/2024\nFacture du 05/03/2024\nÉchéance 04/04/2024", "2024-03-05 1.000000 label"},
      {"Livraison 02/03/2024\nÉchéance : 15/04/2024", "2024-03-02 0.200000 heuristic"},
      {"Payable le 15/04/2024", "2024-04-15 0.200000 heuristic"},
      {"Période du 01/03/2024 au 31/03/2024", "2024-03-01 0.200000 heuristic"},
      {"Date d'échéance : 15/04/2024\nLe 02/04/2024", "2024-04-02 0.600000 heuristic"},
      {"Invoice date: March 5th, 2024", "2024-03-05 1.000000 label"},
      {"Rechnungsdatum 05.03.2024", "2024-03-05 1.000000 label"},
      {"Émise le 3 sept. 2024", "2024-09-03 1.000000 label"},
      {"Merci de votre visite", "- 0.200000 none"},
      {"", "- 0.200000 none"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(findDate(c.text)), c.expected) << c.text;
}

// A document that writes a date that can only be month first ("10/21/2026")
// casts doubt on a date that reads either way, which is read day first.
TEST(DateFinderTest, MonthFirstDateElsewhereCapsAnAmbiguousIssueDate) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"Invoice Date 10/04/2026\nDue Date 10/21/2026", "2026-04-10 0.600000 label"},
      {"Order 10/21/2026\nInvoice Date 10/04/2026", "2026-04-10 0.600000 label"},
      // Only one reading, or both the same date: nothing to doubt.
      {"Invoice Date 10/24/2026\nDue Date 10/21/2026", "2026-10-24 1.000000 label"},
      {"Invoice Date 21/10/2026\nDue Date 10/21/2026", "2026-10-21 1.000000 label"},
      {"Invoice Date 04/04/2026\nDue Date 10/21/2026", "2026-04-04 1.000000 label"},
      // An ambiguous date in a document whose dates are all day first.
      {"Invoice Date 10/04/2026\nDue Date 21/10/2026", "2026-04-10 1.000000 label"},
      {"Invoice Date 10/04/2026\nDue Date October 21, 2026", "2026-04-10 1.000000 label"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(findDate(c.text)), c.expected) << c.text;
}

TEST(DateFinderTest, IssueWordsMustStartAWord) {
  // "updated" holds "dated", "remise le" holds "emise le": neither is an issue date.
  EXPECT_EQ(describe(findDate("Conditions updated 01/02/2024\nInvoice date 05/03/2024")), "2024-03-05 1.000000 label");
  EXPECT_EQ(describe(findDate("Remise le 02/03/2024")), "2024-03-02 0.600000 heuristic");
  EXPECT_EQ(describe(findDate("Last updated 01/02/2024")), "2024-02-01 0.600000 heuristic");
  EXPECT_EQ(describe(findDate("Dated 01/02/2024")), "2024-02-01 1.000000 label");
}

TEST(DateFinderTest, DateKindReadsTheLineAboveWhenItsOwnTextIsTooShort) {
  using K = DateFinder::Kind;
  EXPECT_EQ(DateFinder::dateKind(u"date d'echeance :", u""), K::due);
  EXPECT_EQ(DateFinder::dateKind(u"du", u"commande"), K::other);  // two letters: the line above decides
  EXPECT_EQ(DateFinder::dateKind(u"", u"date de facture"), K::issue);
  EXPECT_EQ(DateFinder::dateKind(u"paris, le", u"facture n° 123"), K::issue);
  EXPECT_EQ(DateFinder::dateKind(u"paris, le", u"bon de livraison"), K::neutral);
  EXPECT_EQ(DateFinder::dateKind(u"periode du 01/03/2024 au", u""), K::other);
  EXPECT_EQ(DateFinder::dateKind(u"livraison prevue le", u"facture"), K::other);
}

TEST(DateFinderTest, BeforeTextIsCutToItsLastSixtyCharacters) {
  // "facture du" lies more than 60 characters before the date: only the
  // filler is left, and the date is neutral.
  std::string filler(70, 'x');
  EXPECT_EQ(describe(findDate("Facture du " + filler + " 12/03/2024")), "2024-03-12 0.600000 heuristic");
  std::string shortFiller(40, 'x');
  EXPECT_EQ(describe(findDate("Facture du " + shortFiller + " 12/03/2024")), "2024-03-12 1.000000 label");
  // Accented characters count as one character each.
  std::string accented;
  for (int i = 0; i < 24; ++i) accented += "é";
  EXPECT_EQ(describe(findDate("Facture du " + accented + " 12/03/2024")), "2024-03-12 1.000000 label");
}

TEST(DateFinderTest, ManyDatesOnOneLongLine) {
  std::string line;
  for (int i = 0; i < 3000; ++i) line += "12/03/2024 ";
  line += "facture du 05/03/2024";
  EXPECT_EQ(describe(findDate("Commande\n" + line)), "2024-03-05 1.000000 label");
  EXPECT_EQ(describe(findDate("Commande\n" + std::string(64000, ' ') + "12/03/2024")), "2024-03-12 0.200000 heuristic");
}

}  // namespace
}  // namespace tavelo
