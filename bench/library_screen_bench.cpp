// The library screen with 100,000 filed documents: what switching the month
// filter or the sort column costs (filter, stable multi-key sort, footer
// totals, and the table repainting its visible rows), and what taking a new
// library list costs.
//
//   BM_SwitchPeriod, BM_SwitchSortColumn   the two switches of the toolbar and header
//   BM_TakeFirstLibrary                    a whole new list into an empty model: every
//                                          vendor and file name keyed with the collator
//   BM_TakeChangedLibrary/insert           the list after one more filed document, then
//                                          back (one document inserted, one removed)
//   BM_TakeChangedLibrary/edit             one document's vendor and file name changed
//   BM_TakeChangedLibrary/same             an equal list (texts aside)
// The last three run what the screen does with each list the application
// hands over after a processed file: the model takes it, the month picker's
// list, the footer and a repaint of the table.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <cstdio>
#include <memory>
#include <random>

#include "app/screens/library/LibraryModel.h"

using namespace tavelo;

namespace {

constexpr int kDocuments = 100'000;
constexpr int kMonths = 120;

const char* const kVendors[] = {"EDF", "Free", "Orange", "SNCF", "Amazon", "Boulangerie Paul", "Leroy Merlin", "Total",
                               "La Poste", "Darty", "Fnac", "Bouygues", "Ikea", "Decathlon", "Carrefour", "Zoé"};

std::vector<DocumentSnapshot> makeLibrary() {
  std::mt19937 random(42);
  std::vector<DocumentSnapshot> library;
  library.reserve(kDocuments);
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
    std::string vendor = std::string(kVendors[random() % 16]) + " " + std::to_string(random() % 500);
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
    model.setLibrary(library);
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
  const std::vector<DocumentSnapshot> library = makeLibrary();
  LibraryModel model;
  QTableView view;
};

// Made on first use and destroyed by main() while the QApplication still
// exists: a widget outliving it crashes on exit.
std::unique_ptr<Screen> g_screen;

Screen& screen() {
  if (!g_screen) g_screen = std::make_unique<Screen>();
  return *g_screen;
}

void BM_SwitchPeriod(benchmark::State& state) {
  Screen& s = screen();
  const auto periods = s.model.periods();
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

void BM_TakeFirstLibrary(benchmark::State& state) {
  const auto library = makeLibrary();
  for (auto _ : state) {
    auto model = std::make_unique<LibraryModel>();
    model->setLibrary(library);
    benchmark::DoNotOptimize(model->rowCount());
    state.PauseTiming();  // the model's destruction is not part of it
    model.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TakeFirstLibrary)->Unit(benchmark::kMillisecond);

enum Change { insertOne, editOne, same };

void BM_TakeChangedLibrary(benchmark::State& state) {
  Screen& s = screen();
  s.model.setPeriod(std::nullopt);
  s.view.sortByColumn(LibraryModel::dateColumn, Qt::DescendingOrder);
  const std::vector<DocumentSnapshot>& first = s.library;
  std::vector<DocumentSnapshot> second = first;
  switch (static_cast<Change>(state.range(0))) {
    case insertOne: {
      // The newest filed document comes first.
      DocumentSnapshot d = first[first.size() / 2];
      d.id = Uuid::random();
      d.currentURL = "/home/user/Factures/2026/facture-nouvelle_Zoé 7.pdf";
      second.insert(second.begin(), std::move(d));
      state.SetLabel("one document filed, then un-filed (one list per iteration)");
      break;
    }
    case editOne: {
      DocumentSnapshot& d = second[second.size() / 2];
      d.extraction.vendor = ExtractedField<std::string>::make(std::string("Amazon 7"), 1.0, FieldOrigin::user);
      d.currentURL = "/home/user/Factures/2024/facture-corrigée_Amazon 7.pdf";
      state.SetLabel("one document's vendor and file name changed, then back");
      break;
    }
    case same: state.SetLabel("an equal list"); break;
  }
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    s.model.setLibrary(flip ? second : first);
    benchmark::DoNotOptimize(s.model.periods().size());
    s.settle();
  }
  s.model.setLibrary(first);
}
BENCHMARK(BM_TakeChangedLibrary)
    ->ArgName("change")
    ->Arg(insertOne)
    ->Arg(editOne)
    ->Arg(same)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_screen.reset();
  return 0;
}
