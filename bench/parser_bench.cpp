// Speed of the document parser and of the text services under it: a typical
// two-page invoice, one very long line, a 1 MB text, and lines built to make
// a backtracking pattern slow.
#include <benchmark/benchmark.h>

#include <string>

#include "core/platform/Text.h"
#include "core/reading/DateToken.h"
#include "core/reading/DocumentParser.h"
#include "core/reading/MoneyToken.h"
#include "core/reading/ParsedLines.h"

namespace tavelo {
namespace {

// About 2,000 characters: one page of a French utility invoice.
const char kInvoicePage[] =
    "ÉNERGIES DU LITTORAL\n"
    "Société anonyme au capital de 12 500 000 € - RCS Nantes B 552 081 317\n"
    "Siège social : 14 boulevard de la Prairie-au-Duc, 44200 Nantes\n"
    "Service clients : 09 69 32 15 15 - www.energies-littoral.fr\n"
    "\n"
    "FACTURE N° FL-2024-0031187                     Page 1/2\n"
    "Date de facture : 12 mars 2024\n"
    "Référence client : 3001 4477 21\n"
    "\n"
    "Adresse de facturation\n"
    "M. Jean Dupont\n"
    "12 rue des Lilas\n"
    "44300 Nantes\n"
    "\n"
    "Période de consommation du 01/02/2024 au 29/02/2024\n"
    "Contrat Électricité Tarif Bleu Option Base 6 kVA\n"
    "Point de livraison : 24 1234 5678 9012\n"
    "\n"
    "Détail de votre consommation\n"
    "Relevé du 29/02/2024 : index 45 872 kWh (réel)\n"
    "Relevé du 31/01/2024 : index 45 391 kWh (réel)\n"
    "Consommation de la période            481 kWh\n"
    "\n"
    "Abonnement du 01/03/2024 au 31/03/2024        12,44 €\n"
    "Consommation 481 kWh x 0,2516 €              121,02 €\n"
    "Contribution tarifaire d'acheminement           2,71 €\n"
    "Accise sur l'électricité                       10,23 €\n"
    "Total HT                                      146,40 €\n"
    "TVA 5,5 % sur 15,15 €                           0,83 €\n"
    "TVA 20 % sur 131,25 €                          26,25 €\n"
    "Total TTC                                     173,48 €\n"
    "\n"
    "Montant à payer                               173,48 €\n"
    "Prélevé le 27/03/2024 sur le compte FR76 **** **** 0412\n"
    "Date limite de paiement : 27/03/2024\n"
    "\n"
    "Votre consommation sur 12 mois : 5 840 kWh, soit en moyenne 487 kWh par mois.\n"
    "Pour toute réclamation, contactez-nous au 09 69 32 15 15 (appel non surtaxé) du lundi\n"
    "au vendredi de 8 h à 20 h et le samedi de 9 h à 12 h, ou sur votre espace client.\n"
    "En cas de retard de paiement, des pénalités de 3 fois le taux d'intérêt légal seront\n"
    "appliquées ainsi qu'une indemnité forfaitaire de 40 € pour frais de recouvrement.\n"
    "\n";

// Repeats the whole page until the text reaches at least `atLeast` bytes, so the result is always
// a whole number of pages and may overshoot the request by up to one page; zero gives an empty
// string.
std::string invoiceText(std::size_t atLeast) {
  std::string s;
  while (s.size() < atLeast) s += kInvoicePage;
  return s;
}

// The parser is built once before the loop, so only `parse` is timed, not its construction or the
// UTF-8 conversion.
void BM_ParseInvoice(benchmark::State& state) {
  const std::string utf8 = invoiceText(4000);
  const icu::UnicodeString text = text::fromUtf8(utf8);
  DocumentParser parser;
  for (auto _ : state) benchmark::DoNotOptimize(parser.parse(text));
  // Throughput is counted in UTF-8 bytes, while the label gives UTF-16 units; the two differ
  // because each accented letter here is two UTF-8 bytes but one UTF-16 unit.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(utf8.size()));
  state.SetLabel(std::to_string(text.length()) + " UTF-16 units");
}
BENCHMARK(BM_ParseInvoice)->Unit(benchmark::kMicrosecond);

// Each size is rebuilt from whole pages, so the text is slightly longer than `range(0)`.
void BM_ParseLargeText(benchmark::State& state) {
  const icu::UnicodeString text = text::fromUtf8(invoiceText(static_cast<std::size_t>(state.range(0))));
  DocumentParser parser;
  for (auto _ : state) benchmark::DoNotOptimize(parser.parse(text));
  // N is the requested byte count, which the complexity fit uses, not the actual text length.
  state.SetComplexityN(state.range(0));
}
// Multiplier 4 from 2^16 to 2^20 runs 65,536, 262,144 and 1,048,576 bytes.
BENCHMARK(BM_ParseLargeText)->RangeMultiplier(4)->Range(1 << 16, 1 << 20)->Unit(benchmark::kMillisecond)->Complexity();

// One line with no line breaks: the invoice with its line feeds turned to spaces.
void BM_ParseSingleLine(benchmark::State& state) {
  // Byte-wise replacement is enough: no byte of a multi-byte UTF-8 sequence equals '\n', so
  // accented letters stay intact.
  std::string line = invoiceText(static_cast<std::size_t>(state.range(0)));
  for (char& c : line)
    if (c == '\n') c = ' ';
  const icu::UnicodeString text = text::fromUtf8(line);
  DocumentParser parser;
  for (auto _ : state) benchmark::DoNotOptimize(parser.parse(text));
  state.SetComplexityN(state.range(0));
}
// Starts lower than the multi-line run, at 16,384 bytes, then 65,536, 262,144 and 1,048,576.
BENCHMARK(BM_ParseSingleLine)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Unit(benchmark::kMillisecond)->Complexity();

// Lines built against backtracking: 64,000 characters of one repeated piece.
void BM_ParseHostileLine(benchmark::State& state) {
  // Indexed by `range(0)`; the `DenseRange(0, 12)` below must cover every entry, so adding a piece
  // means raising its upper bound.
  static const char* const kPieces[] = {
      "a",           // one endless word
      "a.",          // an endless dotted host without ending
      "a-",          // dashes
      "www.",        // web prefixes
      "a@",          // mail signs
      "1 234 ",      // digit groups
      "1.",          // dotted digits
      "total ",      // labels without amounts
      "total ht ",   // excluded labels
      "12/03/2024 ", // dates
      "date ",       // issue words
      "SARL ",       // legal forms
      "          ",  // spaces
  };
  const std::string piece = kPieces[state.range(0)];
  std::string line;
  while (line.size() < 64000) line += piece;
  const icu::UnicodeString text = text::fromUtf8(line);
  DocumentParser parser;
  for (auto _ : state) benchmark::DoNotOptimize(parser.parse(text));
  // The label shows the repeated piece, so each of the thirteen results names its input.
  state.SetLabel("\"" + piece + "\"");
}
// One run per entry of `kPieces`, arguments 0 to 12.
BENCHMARK(BM_ParseHostileLine)->DenseRange(0, 12)->Unit(benchmark::kMillisecond);

// The same text as the typical invoice, converted once, so only `text::fold` is timed.
void BM_Fold(benchmark::State& state) {
  const icu::UnicodeString text = text::fromUtf8(invoiceText(4000));
  for (auto _ : state) benchmark::DoNotOptimize(text::fold(text));
}
BENCHMARK(BM_Fold)->Unit(benchmark::kMicrosecond);

// Times money-token scanning alone on the raw converted text, with no parser around it.
void BM_ScanMoneyTokens(benchmark::State& state) {
  const icu::UnicodeString text = text::fromUtf8(invoiceText(4000));
  for (auto _ : state) benchmark::DoNotOptimize(MoneyToken::scanMoneyTokens(text));
}
BENCHMARK(BM_ScanMoneyTokens)->Unit(benchmark::kMicrosecond);

void BM_ScanDates(benchmark::State& state) {
  const icu::UnicodeString text = text::fromUtf8(invoiceText(4000));
  for (auto _ : state) benchmark::DoNotOptimize(DateToken::scanDates(text));
}
BENCHMARK(BM_ScanDates)->Unit(benchmark::kMicrosecond);

void BM_LineModel(benchmark::State& state) {
  // `normalizeText` runs once before the loop, so only building `ParsedLines` from the already
  // normalized text is timed.
  const icu::UnicodeString text = normalizeText(text::fromUtf8(invoiceText(4000)));
  for (auto _ : state) benchmark::DoNotOptimize(ParsedLines(text));
}
BENCHMARK(BM_LineModel)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavelo
