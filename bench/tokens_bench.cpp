// Folding and token scanning over a 4000-character invoice text.
#include <benchmark/benchmark.h>

#include <string>

#include "core/platform/Text.h"
#include "core/reading/DateToken.h"
#include "core/reading/MoneyToken.h"
#include "core/reading/ParsedLines.h"

namespace {

// Builds the benchmark input from one sample invoice page. The page holds comma-decimal euro
// amounts and dates in numeric, written-out and ISO forms, and is repeated to length.
icu::UnicodeString invoiceText() {
  const std::string page =
      "ÉLECTRICITÉ DE FRANCE SA\n"
      "Service client - TSA 12345 - 75000 Paris\n"
      "Facture n° FA-2024-000123 du 15 mars 2024\n"
      "Client : Jean Dupont\n12 rue de la Paix\n75002 Paris\n\n"
      "Période de consommation : du 01/02/2024 au 29/02/2024\n"
      "Abonnement                         12,34 €\n"
      "Consommation 345 kWh x 0,2276 €    78,52 €\n"
      "Taxes et contributions             15,60 €\n"
      "Total HT                           106,46 €\n"
      "TVA 20 %                           21,29 €\n"
      "Total TTC                          127,75 €\n"
      "Date d'échéance : 30 mars 2024 - Prélèvement le 2024-03-30\n"
      "Tél. 09.69.32.15.15 - www.edf.fr\n";
  // Appends whole pages until there are at least 4000 bytes, then keeps the first 4000 bytes, so
  // every benchmark scans the same amount of text.
  std::string text;
  while (text.size() < 4000) text += page;
  return tavelo::text::fromUtf8(text.substr(0, 4000));
}

// The text is built before the loop, so each iteration times only the folding call. DoNotOptimize
// keeps the result from being dropped.
void BM_Fold(benchmark::State& state) {
  auto text = invoiceText();
  for (auto _ : state) benchmark::DoNotOptimize(tavelo::text::fold(text));
}
BENCHMARK(BM_Fold);

void BM_ScanMoneyTokens(benchmark::State& state) {
  auto text = invoiceText();
  for (auto _ : state) benchmark::DoNotOptimize(tavelo::MoneyToken::scanMoneyTokens(text));
}
BENCHMARK(BM_ScanMoneyTokens);

void BM_ScanDates(benchmark::State& state) {
  auto text = invoiceText();
  for (auto _ : state) benchmark::DoNotOptimize(tavelo::DateToken::scanDates(text));
}
BENCHMARK(BM_ScanDates);

void BM_LineModel(benchmark::State& state) {
  auto text = invoiceText();
  // Times normalization and line-model construction together, since ParsedLines is built from the
  // normalized text.
  for (auto _ : state) benchmark::DoNotOptimize(tavelo::ParsedLines(tavelo::normalizeText(text)));
}
BENCHMARK(BM_LineModel);

}  // namespace
