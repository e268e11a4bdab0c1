// The library screen with 100,000 filed documents: what switching the month
// filter or the sort column costs (filter, stable multi-key sort, footer
// totals, and the table repainting its visible rows), and what taking a new
// library list costs (ranking every vendor and file name once).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <cstdio>
#include <random>

#include "app/screens/LibraryModel.h"

using namespace tavelo;

namespace {

constexpr int kDocuments = 100'000;
constexpr int kMonths = 120;

std::vector<DocumentSnapshot> makeLibrary() {
  std::mt19937 random(42);
  std::vector<DocumentSnapshot> library;
  library.reserve(kDocuments);
  const char* vendors[] = {"EDF", "Free", "Orange", "SNCF", "Amazon", "Boulangerie Paul", "Leroy Merlin", "Total",
                           "La Poste", "Darty", "Fnac", "Bouygues", "Ikea", "Decathlon", "Carrefour", "Zoé"};
  for (int i = 0; i < kDocuments; ++i) {
    DocumentSnapshot d;
    d.id = Uuid::random();
    const int month = static_cast<int>(random() % kMonths);
    const int year = 2017 + month / 12;
    const int day = 1 + static_cast<int>(random() % 28);
    if (random() % 50 != 0) {
      d.extraction.date = ExtractedField<DocumentDate>::make(DocumentDate::make(year, month % 12 + 1, day), 1.0,
                                                             FieldOrigin::heuristic);
    }
    std::string vendor = std::string(vendors[random() % 16]) + " " + std::to_string(random() % 500);
    d.extraction.vendor = ExtractedField<std::string>::make(vendor, 1.0, FieldOrigin::heuristic);
    d.extraction.amount = ExtractedField<Decimal>::make(
        Decimal::fromParts(static_cast<Decimal::Mantissa>(random() % 100000), 2), 1.0, FieldOrigin::heuristic);
    d.extraction.currency =
        ExtractedField<std::string>::make(random() % 10 == 0 ? "USD" : "EUR", 1.0, FieldOrigin::heuristic);
    d.currentURL = "/home/user/Factures/" + std::to_string(year) + "/facture-" + std::to_string(i) + "_" + vendor + ".pdf";
    d.status = DocumentStatus::filed;
    library.push_back(std::move(d));
  }
  return library;
}

struct Screen {
  Screen() {
    model.setLibrary(makeLibrary());
    view.setModel(&model);
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.setSortingEnabled(true);
    view.resize(900, 600);
    view.show();
    QApplication::processEvents();
  }
  // What the screen does after each switch: the footer's texts, then a repaint.
  void settle() {
    benchmark::DoNotOptimize(model.filteredCount());
    benchmark::DoNotOptimize(model.filteredTotalsText());
    view.viewport()->repaint();
  }
  LibraryModel model;
  QTableView view;
};

Screen& screen() {
  static Screen s;
  return s;
}

void BM_SwitchPeriod(benchmark::State& state) {
  Screen& s = screen();
  const auto periods = libraryPeriods(s.model.library());
  std::size_t i = 0;
  for (auto _ : state) {
    // One month, then all months: the costlier switch is back to 100,000 rows.
    s.model.setPeriod(periods[i++ % periods.size()]);
    s.settle();
    s.model.setPeriod(std::nullopt);
    s.settle();
  }
  state.SetLabel("one month, then all months (two switches per iteration)");
}
BENCHMARK(BM_SwitchPeriod)->Unit(benchmark::kMillisecond);

void BM_SwitchSortColumn(benchmark::State& state) {
  Screen& s = screen();
  s.model.setPeriod(std::nullopt);
  int column = 0;
  for (auto _ : state) {
    column = (column + 1) % LibraryModel::kColumnCount;
    s.view.sortByColumn(column, column % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
    s.settle();
  }
  state.SetLabel("all 100,000 rows, one switch per iteration");
}
BENCHMARK(BM_SwitchSortColumn)->Unit(benchmark::kMillisecond);

void BM_TakeNewLibrary(benchmark::State& state) {
  const auto library = makeLibrary();
  LibraryModel model;
  for (auto _ : state) model.setLibrary(library);
}
BENCHMARK(BM_TakeNewLibrary)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
