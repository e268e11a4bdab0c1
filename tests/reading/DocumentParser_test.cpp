#include "core/reading/DocumentParser.h"

#include <gtest/gtest.h>

#include "core/platform/Text.h"
#include "core/reading/ParsedLines.h"

namespace tavelo {
namespace {

using text::fromUtf8;
using text::toUtf8;

// --- The line model under the parser ------------------------------------------

TEST(LineModelTest, OcrZerosAreReadAsTheLetterO) {
  ParsedLines doc(u"T0TAL TTC\n2024\nA0123\n10 kg\nm0ntant\n00ab");
  std::vector<std::string> folded;
  for (const auto& f : doc.folded) folded.push_back(toUtf8(f));
  EXPECT_EQ(folded, (std::vector<std::string>{"total ttc", "2024", "ao123", "10 kg", "montant", "0oab"}));

  // The same as replacing the pattern's matches, on random lines.
  text::Regex reference(uR"((?<=\p{L})0|0(?=\p{L}{2}))");
  const UChar32 alphabet[] = {u'0', u'a', u'1', u' ', 0xE9, 0x1D400 /* mathematical bold A */};
  std::uint32_t seed = 3;
  for (int round = 0; round < 2000; ++round) {
    icu::UnicodeString line(u"x");
    for (int k = 0; k < 10; ++k) {
      seed = seed * 1103515245u + 12345u;
      line.append(alphabet[(seed >> 16) % 6]);
    }
    line.append(u'x');
    ParsedLines one(line);
    ASSERT_EQ(one.folded.size(), 1u);
    EXPECT_EQ(one.folded[0], reference.replaceAll(text::fold(line), u"o")) << toUtf8(line);
  }
}

TEST(LineModelTest, CarriageReturnsEndLines) {
  EXPECT_EQ(normalizeText(u"a\r\nb\rc\r\r\nd"), icu::UnicodeString(u"a\nb\nc\n\nd"));
  ParsedLines crlf(normalizeText(u"Facturé à :\r\nJean Dupont\r\nTotal TTC 59,99 €\r\n"));
  ParsedLines lf(normalizeText(u"Facturé à :\nJean Dupont\nTotal TTC 59,99 €\n"));
  EXPECT_EQ(crlf.lines, lf.lines);
  EXPECT_EQ(crlf.clientLines, lf.clientLines);
}

// --- The parser -----------------------------------------------------------------

std::string field(const ExtractedField<std::string>& f) {
  return f.value.value_or("-") + " " + std::to_string(f.confidence) + " " + std::string(rawValue(f.origin));
}
std::string field(const ExtractedField<DocumentDate>& f) {
  return (f.value ? f.value->isoString() : std::string("-")) + " " + std::to_string(f.confidence) + " " +
         std::string(rawValue(f.origin));
}
std::string field(const ExtractedField<Decimal>& f) {
  return (f.value ? f.value->toString() : std::string("-")) + " " + std::to_string(f.confidence) + " " +
         std::string(rawValue(f.origin));
}

struct Expected {
  const char* date;
  const char* vendor;
  const char* amount;
  const char* currency;
};

void expectParse(const std::string& text, const Expected& e) {
  ExtractionResult r = DocumentParser{}.parse(std::string_view(text));
  EXPECT_EQ(field(r.date), e.date) << text;
  EXPECT_EQ(field(r.vendor), e.vendor) << text;
  EXPECT_EQ(field(r.amount), e.amount) << text;
  EXPECT_EQ(field(r.currency), e.currency) << text;
}

TEST(DocumentParserTest, ShortInvoices) {
  struct Case {
    const char* text;
    Expected expected;
  };
  const Case cases[] = {
      {"", {"- 0.200000 none", "- 0.200000 none", "- 0.200000 none", "EUR 0.600000 heuristic"}},
      // A short first line is taken for a header.
      {"Merci de votre visite",
       {"- 0.200000 none", "Merci de votre visite 0.450000 heuristic", "- 0.200000 none", "EUR 0.600000 heuristic"}},
      {"BOULANGERIE MARTIN\nTicket du 12/03/2024\nTotal TTC 7,40 €",
       // "du" after a document word ("Ticket") dates the document.
       {"2024-03-12 1.000000 label", "Boulangerie Martin 0.500000 heuristic", "7.4 1.000000 label",
        "EUR 1.000000 label"}},
      {"Fournisseur : ACME SARL\nFacture du 5 mars 2024\nNet à payer 120,00 €",
       {"2024-03-05 1.000000 label", "ACME 1.000000 label", "120 1.000000 label", "EUR 1.000000 label"}},
      // Amounts without currency, never a word of euro: the default currency.
      {"Facture du 01/02/2024\nTotal 12.50",
       {"2024-02-01 1.000000 label", "- 0.200000 none", "12.5 1.000000 label", "EUR 0.600000 heuristic"}},
      // Amounts in € and in $, the chosen one without currency: the dominant one, unsure.
      {"Total 12.50\nFrais 3,00 €\nFrais 4,00 €\nPort 2,00 $",
       {"- 0.200000 none", "- 0.200000 none", "12.5 1.000000 label", "EUR 0.600000 heuristic"}},
      // Only euros written, but not with the total: the dominant one, sure.
      {"Total 12.50\nFrais 3,00 €",
       {"- 0.200000 none", "- 0.200000 none", "12.5 1.000000 label", "EUR 1.000000 heuristic"}},
      // OCR accent repair and a decimal part split by a space.
      {"Facture du 3 d\u00B4ecembre 2024\nTotal TTC 59 ,99 \u20AC",
       {"2024-12-03 1.000000 label", "- 0.200000 none", "59.99 1.000000 label", "EUR 1.000000 label"}},
  };
  for (const auto& c : cases) expectParse(c.text, c.expected);
}

// Characters that folding does not name ("…", "™", a soft hyphen) keep their
// place in the folded lines, so positions carry over from one to the other:
// each of these was once read wrongly, or not at all.
TEST(DocumentParserTest, CompatibilityAndInvisibleCharactersKeepTheirPlace) {
  DocumentParser parser;
  auto amount = parser.parse(std::string_view("Total HT \u2026 100,00 \u20AC   Total TTC \u2026 120,00 \u20AC")).amount;
  EXPECT_EQ(field(amount), "120 1.000000 label");
  // The vendor exactly as written, not its folding.
  EXPECT_EQ(field(parser.parse(std::string_view("Fournisseur : Dupont\u2122 Conseil")).vendor),
            "Dupont\u2122 Conseil 1.000000 label");
  EXPECT_EQ(field(parser.parse(std::string_view("Fournisseur : Soci\u00E9t\u00E9 G\u00E9n\u00E9\u00ADrale d'Entretien")).vendor),
            "Soci\u00E9t\u00E9 G\u00E9n\u00E9\u00ADrale d'Entretien 1.000000 label");
  EXPECT_EQ(field(parser.parse(std::string_view("Facture n\u00B0 88 \u2026 \u00E9mise le 7 ao\u00FBt 2025")).date),
            "2025-08-07 1.000000 label");
}

TEST(DocumentParserTest, CurrencyFromTheAmountOrTheText) {
  AmountFinder::Result withCurrency{ExtractedField<Decimal>::make(Decimal::fromInteger(5), 1.0, FieldOrigin::label),
                                    std::string("USD")};
  EXPECT_EQ(field(DocumentParser::findCurrency(withCurrency, u"", {}, "EUR")), "USD 1.000000 label");
  AmountFinder::Result none;
  EXPECT_EQ(field(DocumentParser::findCurrency(none, u"10 CHF", {u"10 CHF"}, "EUR")), "CHF 1.000000 heuristic");
  EXPECT_EQ(field(DocumentParser::findCurrency(none, u"Total en euros", {u"Total en euros"}, "EUR")),
            "EUR 1.000000 heuristic");
  EXPECT_EQ(field(DocumentParser::findCurrency(none, u"rien", {u"rien"}, "GBP")), "GBP 0.600000 heuristic");
  EXPECT_EQ(DocumentParser{"CHF"}.parse(std::string_view("")).currency.value, std::optional<std::string>("CHF"));
}

TEST(DocumentParserTest, Utf8AndUtf16EntriesAgree) {
  const std::string text = "Fournisseur : Café Crème SARL\nFacture du 12/03/2024\nTotal TTC 18,40 €";
  EXPECT_EQ(DocumentParser{}.parse(std::string_view(text)), DocumentParser{}.parse(fromUtf8(text)));
  EXPECT_EQ(DocumentParser{}.parse(std::string_view(text)).vendor.value, std::optional<std::string>("Café Crème"));
}

// --- Whole documents written for the tests --------------------------------------

const char kUtilityBill[] = R"(ÉNERGIES DU LITTORAL
Société anonyme au capital de 12 500 000 € - RCS Nantes B 552 081 317
Siège social : 14 boulevard de la Prairie-au-Duc, 44200 Nantes
Service clients : 09 69 32 15 15 - www.energies-littoral.fr

FACTURE N° FL-2024-0031187                     Page 1/2
Date de facture : 12 mars 2024
Référence client : 3001 4477 21

Adresse de facturation
M. Jean Dupont
12 rue des Lilas
44300 Nantes

Période de consommation du 01/02/2024 au 29/02/2024
Abonnement du 01/03/2024 au 31/03/2024        12,44 €
Consommation 481 kWh x 0,2516 €              121,02 €
Total HT                                      146,40 €
TVA 5,5 % sur 15,15 €                           0,83 €
TVA 20 % sur 131,25 €                          26,25 €
Total TTC                                     173,48 €

Montant à payer                               173,48 €
Prélevé le 27/03/2024 sur le compte FR76 **** **** 0412
Date limite de paiement : 27/03/2024
En cas de retard, une indemnité forfaitaire de 40 € pour frais de recouvrement.
)";

const char kTelecomInvoice[] = R"(Orizon Mobile
Orizon Télécom SAS au capital de 3 000 000 €
RCS Paris 412 345 678 - TVA intracommunautaire FR12 412345678
Votre facture n° 0042-8891-2024-03
du 05/04/2024

Client : Mme Claire Martin
8 avenue Jean Jaurès
69007 Lyon

Forfait Orizon 100 Go - du 05/03/2024 au 04/04/2024    19,99 €
Options et services                                     3,00 €
Communications hors forfait                             0,00 €
Montant total HT                                       19,16 €
TVA 20 %                                                3,83 €
Total TTC                                              22,99 €
Montant prélevé le 20/04/2024 : 22,99 €
Espace client : www.orizon-mobile.fr
)";

const char kShopReceipt[] = R"(BRICO DU MARCHÉ
3 place du Marché
35000 Rennes
Tél. 02 99 00 11 22
SIRET 812 345 678 00019

Ticket n° 4471    Caisse 2
16/03/2024 14:32

VIS INOX 4X40 x2            5,98
CHEVILLES 6MM               3,49
REMISE FIDELITE            -1,00
TOTAL                       8,47
CB EMV                      8,47
TVA 20 % 1,41  HT 7,06
Merci de votre visite !
)";

const char kSaasInvoice[] = R"(Invoice
Lumenly, Inc.
548 Market Street, Suite 300
San Francisco, CA 94104
billing@lumenly.io

Invoice number: LUM-2024-0193
Date of issue: March 3, 2024
Date due: April 2, 2024

Bill to
Acme Robotics SAS
10 rue de Rivoli
75001 Paris

Description             Qty   Unit price   Amount
Lumenly Team plan         5      $12.00     $60.00
Subtotal                                    $60.00
Tax (0%)                                     $0.00
Total                                       $60.00
Amount due                                  $60.00 USD
)";

// A till receipt as OCR reads it: stray accents, zeros for O, a split decimal.
const char kScannedReceipt[] = R"(PHARMACIE DU C0LOMBIER
12 r ue du Colombier 31000 T0UL0USE
SIRET 423 111 222 00017
Le 08/O3/2024 a 10:14
D0LIPRANE 1000MG       2,18
S´ERUM PHYSIO          3 ,90
T0TAL TTC              6,08 EUR
CB                     6,08
Merci de v0tre visite
)";

TEST(DocumentParserTest, WholeDocuments) {
  // The header above the registration line, supported by the web address.
  expectParse(kUtilityBill, {"2024-03-12 1.000000 label", "Énergies Du Littoral 1.000000 label",
                             "173.48 1.000000 label", "EUR 1.000000 label"});
  // "du" alone on its line, under a line that holds no date word: neutral.
  expectParse(kTelecomInvoice, {"2024-04-05 0.600000 heuristic", "Orizon Télécom 1.000000 label",
                                "22.99 1.000000 label", "EUR 1.000000 label"});
  // A capital header near its address, with the bonus of an unnamed SIRET line.
  expectParse(kShopReceipt, {"2024-03-16 0.600000 heuristic", "Brico Du Marché 0.600000 heuristic",
                             "8.47 1.000000 label", "EUR 0.600000 heuristic"});
  expectParse(kSaasInvoice, {"2024-03-03 1.000000 label", "Lumenly 1.000000 label", "60 1.000000 label",
                             "USD 1.000000 label"});
  // The OCR zero in the header's name makes it hold a number: no vendor; the
  // letter O in the date's month makes it no date.
  expectParse(kScannedReceipt, {"- 0.200000 none", "- 0.200000 none",
                                "6.08 1.000000 label", "EUR 1.000000 label"});
}

TEST(DocumentParserTest, LongSingleLineIsReadInFull) {
  // One 64,000-character line: the reading goes through it and still finds
  // the fields written in it.
  std::string line = "Fournisseur : ACME SAS ; Facture du 12/03/2024 ; ";
  while (line.size() < 64000) line += "reference abcdefghij.klmnop-qrstu 0123456789 ";
  line += "Net à payer 42,00 €";
  ExtractionResult r = DocumentParser{}.parse(std::string_view(line));
  EXPECT_EQ(field(r.date), "2024-03-12 1.000000 label");
  EXPECT_EQ(field(r.amount), "42 1.000000 label");
}

}  // namespace
}  // namespace tavelo
