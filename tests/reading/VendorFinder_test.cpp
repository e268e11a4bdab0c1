#include "core/reading/VendorFinder.h"

#include <gtest/gtest.h>

#include "core/platform/Text.h"
#include "core/reading/VendorName.h"

namespace tavelo {
namespace {

using text::fromUtf8;
using text::toUtf8;

std::string describe(const ExtractedField<std::string>& f) {
  char confidence[32];
  std::snprintf(confidence, sizeof confidence, "%.17g", f.confidence);
  return f.value.value_or("-") + " " + confidence + " " + std::string(rawValue(f.origin));
}

std::string findVendor(const std::string& utf8) {
  ParsedLines doc(normalizeText(fromUtf8(utf8)));
  return describe(VendorFinder(doc).findVendor());
}

TEST(VendorFinderTest, RulesAndAgreement) {
  struct Case {
    const char* text;
    const char* expected;  // name, confidence (exact double), origin
  };
  const Case cases[] = {
      {"", "- 0.20000000000000001 none"},
      {"Fournisseur : ACME SARL", "ACME 1 label"},
      {"Vendor: Facture N", "- 0.20000000000000001 none"},
      {"Madame DUPONT\nConsultation", "Dupont 0.59999999999999998 heuristic"},
      {"MONSIEUR DUPONT\nConsultation", "Dupont 0.59999999999999998 heuristic"},
      {"Maître DUPONT\nConsultation", "Dupont 0.59999999999999998 heuristic"},
      {"ACME SAS - RCS Paris 123 456 789", "ACME 1 label"},
      {"12 rue de la Paix SARL", "- 0.20000000000000001 none"},
      {"Vendu par Société Martin SA", "Vendu par Société Martin 1 label"},
      // The legal form followed by the trading name in brackets.
      {"ACME SAS (Boulangerie Martin)", "Boulangerie Martin 1 label"},
      // Two strong names that disagree: the first wins, capped.
      {"Fournisseur : ACME\nBETA SARL", "ACME 0.59999999999999998 label"},
      // A header and a web address that agree across lines.
      {"ACME\nwww.acme.fr", "Acme 1 label"},
      // A mail address alone.
      {"Contact : factures@acme-shop.fr\n12,00 €", "Acme Shop 0.54999999999999993 heuristic"},
      {"Écrire à : jean.dupont@gmail.com\n12,00 €", "- 0.20000000000000001 none"},
      {"Support : help@acme.zendesk.com\n12,00 €", "Acme 0.54999999999999993 heuristic"},
  };
  for (const auto& c : cases) EXPECT_EQ(findVendor(c.text), c.expected) << c.text;
}

TEST(VendorFinderTest, CivilityAndLegalFormsNeedCapitals) {
  // The name after the title must be in capitals, and "sa" must be "SA".
  ParsedLines lower(normalizeText(u"madame dupont\nmartin sa\nMARTIN SA"));
  VendorFinder finder(lower);
  EXPECT_TRUE(finder.civilityVendors().empty());
  auto legal = finder.legalFormVendors();
  ASSERT_EQ(legal.size(), 1u);
  EXPECT_EQ(toUtf8(legal[0].name), "Martin");
  EXPECT_EQ(legal[0].line, 2);
}

TEST(VendorFinderTest, HeaderScoresAndRegistrationBonus) {
  // Not all capitals, address within three lines: 0.39999999999999997.
  EXPECT_EQ(findVendor("Boulangerie Martin\n12 rue de la Paix\n75002 Paris\nTicket 42"),
            "Boulangerie Martin 0.39999999999999997 heuristic");
  // The same with a registration line that names nobody: plus 0.15.
  EXPECT_EQ(findVendor("Boulangerie Martin\n12 rue de la Paix\n75002 Paris\nSIRET 123 456 789 00012"),
            "Boulangerie Martin 0.54999999999999993 heuristic");
  // All capitals, no address: 0.5; under it a registration line with nothing
  // before its words gives the header at 0.7, which the header rule supports.
  EXPECT_EQ(findVendor("BOULANGERIE MARTIN\nMerci de votre visite"), "Boulangerie Martin 0.5 heuristic");
  // Both name line 0, so neither supports the other.
  EXPECT_EQ(findVendor("ACME DISTRIBUTION\nRCS Paris B 123 456 789"), "Acme Distribution 0.69999999999999996 heuristic");
  ParsedLines doc(normalizeText(u"ACME DISTRIBUTION\nRCS Paris B 123 456 789"));
  VendorFinder finder(doc);
  auto registration = finder.registrationVendors();
  ASSERT_EQ(registration.size(), 1u);
  EXPECT_EQ(registration[0].score, 0.7);
  EXPECT_EQ(registration[0].line, 0);
  auto header = finder.headerVendors();
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(header[0].score, 0.5 + 0.15);
}

TEST(VendorFinderTest, RegistrationSplitsOnlyAtSpacedDashes) {
  // A dash inside a name joins its words; only " - " separates.
  EXPECT_EQ(findVendor("Saint-Gobain SA - RCS Nanterre 542 039 532"), "Saint-Gobain 1 label");
  EXPECT_EQ(findVendor("Boulangerie Coca-Cola | Capital social 10 000 €"), "Boulangerie Coca-Cola 1 label");
  EXPECT_EQ(findVendor("ACME SAS -RCS Paris 123"), "ACME 1 label");
  EXPECT_EQ(findVendor("ACME – Boulangerie-Pâtisserie SAS — RCS Lyon 123"), "Boulangerie-Pâtisserie 1 label");
  // A legal form written out in full is no company name.
  EXPECT_EQ(findVendor("ACME\nSociété anonyme au capital de 10 000 € - RCS Paris 123"),
            "ACME 0.69999999999999996 heuristic");
  EXPECT_EQ(findVendor("Martin Frères, société par actions simplifiée au capital de 5 000 €"),
            "Martin Frères 1 label");
}

TEST(VendorFinderTest, ClientBlockNamesAreNeverTheVendor) {
  EXPECT_EQ(findVendor("Facturé à :\nDUPONT SARL\n12 rue de la Paix\nTotal 10,00 €\nFournisseur : Dupont"),
            "- 0.20000000000000001 none");
  EXPECT_EQ(findVendor("Facturé à :\nBETA SARL\nTotal 10,00 €\nACME SAS - RCS Paris 123"), "ACME 1 label");
}

TEST(VendorFinderTest, CleaningRejectsStopWordsLongNamesAndSingleLetters) {
  EXPECT_FALSE(VendorFinder::cleanVendorCandidate(u"Facture N"));
  EXPECT_FALSE(VendorFinder::cleanVendorCandidate(u"TVA"));
  EXPECT_FALSE(VendorFinder::cleanVendorCandidate(u"X"));
  EXPECT_FALSE(VendorFinder::cleanVendorCandidate(u"un deux trois quatre cinq six sept"));
  EXPECT_EQ(VendorFinder::cleanVendorCandidate(u"BOULANGERIE MARTIN SAS"), icu::UnicodeString(u"Boulangerie Martin"));
  EXPECT_TRUE(VendorFinder::isMostlyUppercase(u"ACME DISTRIBUTiON"));
  EXPECT_FALSE(VendorFinder::isMostlyUppercase(u"Acme Distribution"));
  EXPECT_FALSE(VendorFinder::isMostlyUppercase(u"123"));
}

TEST(VendorFinderTest, NamesOverTwoHundredBytesAreNoCandidates) {
  // Names up to the bound are read; one byte more and the same rule reads
  // nothing. "字" takes three bytes of UTF-8.
  const auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string fits = "BOULANGERIE " + repeat("M", VendorName::kMaxNameBytes - 12);
  const std::string over = fits + "M";
  const std::string wideFits = repeat("字", VendorName::kMaxNameBytes / 3);
  const std::string wideOver = wideFits + "字";
  const std::string longLabel = repeat("acme-", VendorName::kMaxNameBytes / 5) + "x";  // "Acme Acme ... X"
  struct Case {
    const char* rule;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"header at the bound", fits + "\n12,00 €", true},
      {"header over it", over + "\n12,00 €", false},
      {"labelled at the bound", "Fournisseur : " + fits, true},
      {"labelled over it", "Fournisseur : " + over, false},
      {"wide header at the bound", wideFits + "\n12,00 €", true},
      {"wide header over it", wideOver + "\n12,00 €", false},
      {"legal form over it", over + " SARL\n12,00 €", false},
      {"domain under it", "Contact : factures@acme-shop.fr\n12,00 €", true},
      {"domain over it", "Contact : factures@" + longLabel + ".fr\n12,00 €", false},
  };
  for (const auto& c : cases) {
    ParsedLines doc(normalizeText(fromUtf8(c.text)));
    const auto vendor = VendorFinder(doc).findVendor();
    EXPECT_EQ(vendor.value.has_value(), c.read) << c.rule;
    if (vendor.value) {
      EXPECT_LE(vendor.value->size(), VendorName::kMaxNameBytes) << c.rule;
    }
  }
  EXPECT_FALSE(VendorFinder::cleanVendorCandidate(fromUtf8(over)));
  EXPECT_FALSE(VendorFinder::cleanVendorCandidate(fromUtf8(wideOver)));
  EXPECT_EQ(VendorFinder::cleanVendorCandidate(fromUtf8(wideFits)), fromUtf8(wideFits));
}

TEST(VendorFinderTest, SupportCountsMatchingNamesOnOtherLines) {
  std::vector<VendorFinder::Candidate> all = {{u"ACME", 0.5, 0}, {u"Acme SAS", 1.0, 1}, {u"Acme", 0.55, 1},
                                              {u"Beta", 0.5, 2}, {u"ACME", 0.5, 0}};
  EXPECT_EQ(VendorFinder::vendorSupport(all[0], all), 2);
  EXPECT_EQ(VendorFinder::vendorSupport(all[3], all), 0);
  // The finder's own count, over many candidates, agrees: the winner is the
  // name most supported among equal scores.
  EXPECT_EQ(findVendor("BETA\nwww.acme.fr\nwww.beta.fr\ncontact@acme.fr\nacme.com"), "Acme 1 label");
}

// --- Domains ------------------------------------------------------------------

struct ReferenceMatch {
  std::int32_t start, end, kind, hostStart, hostEnd;
  friend bool operator==(const ReferenceMatch&, const ReferenceMatch&) = default;
};

// The matches of the domain pattern as ICU's own search gives them.
std::vector<ReferenceMatch> referenceDomains(const icu::UnicodeString& s) {
  static const text::Regex pattern(
      uR"([\w.+-]+@([\w-]+(?:\.[\w-]+)+)|(?:https?://|www\.)([\w-]+(?:\.[\w-]+)+)|\b((?:[\w-]+\.)+(?:fr|com|io|dev|net|org|eu|co|app|ai))\b)",
      text::Regex::kCaseInsensitive);
  std::vector<ReferenceMatch> out;
  auto m = pattern.matcher(s);
  UErrorCode status = U_ZERO_ERROR;
  while (m->find(status) && U_SUCCESS(status)) {
    for (int g = 1; g <= 3; ++g)
      if (m->start(g, status) >= 0) {
        out.push_back({static_cast<std::int32_t>(m->start(status)), static_cast<std::int32_t>(m->end(status)), g,
                       static_cast<std::int32_t>(m->start(g, status)), static_cast<std::int32_t>(m->end(g, status))});
        break;
      }
  }
  return out;
}

std::vector<ReferenceMatch> scanned(const icu::UnicodeString& s) {
  std::vector<ReferenceMatch> out;
  for (const auto& d : VendorFinder::scanDomains(s)) out.push_back({d.start, d.end, d.kind, d.hostStart, d.hostEnd});
  return out;
}

TEST(VendorFinderTest, DomainScannerGivesThePatternsMatches) {
  const char* const lines[] = {
      "contact : factures@acme-shop.fr - www.acme.fr", "https://pay.acme.co.uk/invoice/123?x=1",
      "jean.dupont+factures@mail.example.com",         "voir acme.com.au, ou acme.io.",
      "http://localhost/ et www.x",                    "a@b.c.d@e.f",
      "-.acme.com --acme.fr x..acme.net",              "acme.comx acme.com- acme.fr_x",
      "Réf. 12.03.2024 ; 1.234,56 €",                  "e\u0301acme.fr \u200Dacme.fr",
  };
  for (const char* line : lines) EXPECT_EQ(scanned(fromUtf8(line)), referenceDomains(fromUtf8(line))) << line;

  // Random lines over the characters that matter.
  const UChar32 alphabet[] = {u'a', u'c', u'o', u'm', u'f', u'r', u'w', u'h', u't', u'p', u's', u'i', u'.', u'-',
                              u'+', u'@', u':', u'/', u' ', u'_', u'1', 0xE9, 0x0301, 0x200D, 0x1D400};
  const std::size_t size = sizeof alphabet / sizeof alphabet[0];
  std::uint32_t seed = 11;
  for (int round = 0; round < 20000; ++round) {
    icu::UnicodeString line;
    seed = seed * 1103515245u + 12345u;
    int length = 1 + static_cast<int>((seed >> 16) % 24);
    for (int k = 0; k < length; ++k) {
      seed = seed * 1103515245u + 12345u;
      line.append(alphabet[(seed >> 16) % size]);
    }
    ASSERT_EQ(scanned(line), referenceDomains(line)) << toUtf8(line);
  }
}

TEST(VendorFinderTest, LongLinesStayLinear) {
  // Runs of word characters, dotted labels without an ending and dashes
  // once took the pattern quadratic time; the scanner reads each in one pass.
  for (const char* piece : {"a", "a.", "a-", "www.", "a@", "a.b@"}) {
    std::string line;
    while (line.size() < 64000) line += piece;
    EXPECT_TRUE(VendorFinder::scanDomains(fromUtf8(line)).size() < 64000) << piece;
  }
  std::string line;
  while (line.size() < 64000) line += "acme.fr ";
  EXPECT_EQ(VendorFinder::scanDomains(fromUtf8(line)).size(), 8000u);
}

}  // namespace
}  // namespace tavelo
