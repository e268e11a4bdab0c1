// The whole application over a large library: a store of N filed documents
// (texts of about 2,000 characters, one journaled move each, as the filer
// leaves them) with their files on disk, driven through the real state, main
// window and screens offscreen. It prints, side by side for each size:
//
//   sqlite_read_ms     the filed rows the library shows, read with SQLite
//                      alone, every column as text (the sqlite3 command's way)
//   sqlite3_command_ms the same rows printed by the sqlite3 command (to
//                      /dev/null), the best of three runs
//   start_ms           the window shown until both screens show the lists
//   start_vs_read      start_ms / sqlite_read_ms
//   start_vs_command   start_ms / sqlite3_command_ms
//   start_stall_ms     the longest the GUI thread was late meanwhile
//   peak_MB, steady_MB VmHWM after the start; VmRSS 2 s after it
//   steady_heap_MB     of which the allocator has handed out (mallinfo2)
//   lib_burst_ms       per file, 200 confident files dropped in the inbox
//                      with the library tab shown (first to last shown)
//   lib_burst_gui_ms   GUI-thread CPU per file during that burst
//   lib_burst_stall_ms the longest GUI stall during that burst
//   inbox_burst_*      the same with the inbox tab shown
//   sheet_ms           opening the export sheet (all months), GUI blocked
//   export_click_ms    "Exporter…" clicked until the save dialog is asked
//   export_done_ms     the click until the file is written
//   export_stall_ms    the longest GUI stall from the click to the file
//   after_export_MB    VmRSS after the export; peak_end_MB VmHWM at the end
//   missing_start_ms   the start after 1% of the library's files were
//                      removed by hand (and its stall, missing_stall_ms)
//   select_all_ms      Ctrl+A in the library's table, GUI blocked (and its
//                      stall, select_all_stall_ms, drawing included)
//   all_months_ms      "Tous les mois" picked again after one month
//   sort_<key>_ms      a click on a column's header (date, vendor, amount,
//                      file), ascending; each with its stall
// and, on a fresh copy of the library, the actions one at a time:
//   undo_one_*         "Annuler le dernier classement" once: wall time, GUI
//                      CPU, longest stall, peak memory while it ran (MB)
//   undo20_*           the same 20 times in a row: total seconds, longest
//                      stall, peak, and memory kept 0.5 s after the last
//   approve_*          a document put back approved (as the review form
//                      does): wall time, GUI CPU, longest stall
//   menu_undo_*        "Annuler le classement" from the library's menu
//   export_all_*       every document exported: click to file, longest
//                      stall, peak memory from the click to the file
//   removed10_start_ms the start after 10% of the files were removed by hand
//   moved_start_ms     the start after the library folder was moved and
//                      chosen again (every path in the store now missing)
//   *_vs_start         those starts over the plain start_ms
//
// The GUI probe is a 10 ms precise timer that measures its own lateness.
// Each measurement runs in a child process of its own (this program again,
// with --run), so that peak memory is the application's alone.
//
//   lib_burst_vs_empty, inbox_burst_vs_empty
//                      a burst's per-file time over the empty library's
//                      (when 0 is among the sizes)
//   missing_vs_start   missing_start_ms / start_ms
//
//   large_library_bench [N ...]      default: 0 1000 100000
//   large_library_bench --keep DIR [N ...]   keep the built libraries in DIR
//                                            (DIR/pristine-N) for the next run
// LARGE_LIBRARY_SHOT=FILE.png saves the library screen before its burst;
// LARGE_LIBRARY_STALLS=1 prints every stall over 30 ms.
#include <malloc.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTableView>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/screens/library/ExportView.h"
#include "app/screens/common/FileRevealer.h"
#include "app/screens/inbox/InboxView.h"
#include "app/screens/library/LibraryView.h"
#include "app/shell/state/AppSettings.h"
#include "app/shell/state/AppState.h"
#include "app/shell/look/FolderChooser.h"
#include "app/shell/window/MainWindow.h"
#include "app/shell/state/Updater.h"
#include "app/shell/state/UserDefaults.h"
#include "core/intake/Bookmarks.h"
#include "core/store/TaveloStore.h"
#include "bench/BenchDocuments.h"

namespace fs = std::filesystem;
using namespace tavelo;

namespace {

constexpr int kBurst = 200;

// --- Building the library ------------------------------------------------------

using bench::hashFor;
using bench::textFor;

struct Folders {
  fs::path root;
  fs::path data() const { return root / "data"; }
  fs::path inbox() const { return root / "Entrée"; }
  fs::path library() const { return root / "Factures"; }
  fs::path store() const { return data() / "Tavelo" / "Tavelo.store"; }
};

void die(const std::string& why) {
  std::cerr << "large_library_bench: " << why << "\n";
  std::exit(2);
}

// N filed documents over ten years, each with its file in its month folder
// and the journal the filer leaves: the folders it made, one move per file.
void buildLibrary(const Folders& folders, int documents) {
  fs::create_directories(folders.inbox());
  fs::create_directories(folders.library());
  auto opened = TaveloStore::open(folders.store());
  if (!opened) die("store: " + opened.error().description());
  TaveloStore& store = **opened;
  std::mt19937 rng(42);
  if (!store.TEST_execute("PRAGMA synchronous = OFF; BEGIN")) die("begin");
  std::set<fs::path> made;
  double clock = 1.6e9;
  const auto makeFolder = [&](const fs::path& folder, const Uuid& batch) {
    if (made.contains(folder)) return;
    made.insert(folder);
    fs::create_directories(folder);
    FileOperation op;
    op.id = Uuid::random();
    op.batchID = batch;
    op.kind = FileOperation::Kind::createDirectory;
    op.source = folder.parent_path();
    op.destination = folder;
    op.state = FileOperation::State::done;
    op.date = (clock += 0.001);
    if (!store.record(op)) die("record");
  };
  static const char* kVendors[] = {"EDF", "Free", "Orange", "SNCF", "Amazon", "Boulangerie Paul", "Leroy Merlin",
                                   "Total", "La Poste", "Darty", "Fnac", "Bouygues", "Ikea", "Decathlon", "Carrefour",
                                   "Zoé"};
  for (int n = 0; n < documents; ++n) {
    const int month = 1 + n % 12;
    const int year = 2016 + (n / 12) % 10;
    const std::string vendor = std::string(kVendors[n % 16]) + " " + std::to_string(n % 500);
    ExtractionResult x;
    x.date = ExtractedField<DocumentDate>::make(DocumentDate::make(year, month, 1 + n % 28), 0.9, FieldOrigin::label);
    x.vendor = ExtractedField<std::string>::make(vendor, 0.9, FieldOrigin::heuristic);
    x.amount = ExtractedField<Decimal>::make(Decimal::fromParts(1000 + n % 90000, 2), 0.9, FieldOrigin::heuristic);
    x.currency = ExtractedField<std::string>::make(std::string(n % 10 == 0 ? "USD" : "EUR"), 1.0,
                                                   FieldOrigin::heuristic);
    char monthFolder[32];
    std::snprintf(monthFolder, sizeof monthFolder, "%04d/%04d-%02d", year, year, month);
    const fs::path folder = folders.library() / monthFolder;
    const std::string name = "facture-" + std::to_string(n) + ".pdf";
    const Uuid batch = Uuid::random();
    makeFolder(folders.library() / std::to_string(year), batch);
    makeFolder(folder, batch);
    const Uuid id = Uuid::random();
    FileOperation move;
    move.id = Uuid::random();
    move.batchID = batch;
    move.kind = FileOperation::Kind::move;
    move.source = folders.inbox() / name;
    move.destination = folder / name;
    move.state = FileOperation::State::done;
    move.date = (clock += 0.001);
    move.documentID = id;
    if (!store.record(move)) die("record");
    std::ofstream(folder / name) << "facture " << n << "\n";
    if (!store.upsertDocument(DocumentSnapshot::make(id, hashFor(n), move.source, move.destination,
                                                     DocumentStatus::filed, x, textFor(rng), TextMethod::pdfText,
                                                     std::nullopt, batch, clock, clock + 0.5, std::nullopt)))
      die("upsert");
  }
  if (!store.TEST_execute("COMMIT; PRAGMA synchronous = FULL")) die("commit");
  (void)store.TEST_execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Removes 1% of the library's files by hand (every hundredth, spread over
// every month); returns how many.
int removeOnePercent(const Folders& folders) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folders.library()))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  int removed = 0;
  for (std::size_t i = 0; i < files.size(); i += 100) {
    fs::remove(files[i]);
    ++removed;
  }
  return removed;
}

// --- Measuring -----------------------------------------------------------------

double nowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// VmHWM or VmRSS of this process, in MB.
double statusMB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size() + 1)) / 1024.0;
  }
  return -1;
}

// What the allocator has handed out and not had back, in MB.
double heapMB() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// A 10 ms timer that notes how late it fires: the longest a GUI-thread task ran.
class StallProbe {
 public:
  StallProbe() {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      const double now = nowMs();
      m_worst = std::max(m_worst, now - m_last - 10.0);
      if (now - m_last - 10.0 > 30 && std::getenv("LARGE_LIBRARY_STALLS"))
        std::fprintf(stderr, "stall %.1f ms ending at %.1f\n", now - m_last - 10.0, now);
      m_last = now;
    });
    m_last = nowMs();
    m_timer.start();
  }
  void reset() {
    m_last = nowMs();
    m_worst = 0;
  }
  double worst() const { return std::max(0.0, m_worst); }

 private:
  QTimer m_timer;
  double m_last = 0;
  double m_worst = 0;
};

template <class Condition>
bool waitFor(Condition condition, double timeoutMs = 1'800'000) {
  const double end = nowMs() + timeoutMs;
  // Sleeps between events (the probe wakes the loop every 10 ms): the GUI
  // thread's CPU time is then the application's own.
  while (!condition()) {
    if (nowMs() > end) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void idle(double ms) {
  const double end = nowMs() + ms;
  while (nowMs() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The save dialog, answered at once with a file in the work folder.
class AnsweredSave final : public CsvSaveDialog {
 public:
  explicit AnsweredSave(fs::path file) : m_file(std::move(file)) {}
  std::optional<QString> chooseFile(QWidget*, const QString&) override {
    askedAt = nowMs();
    return QString::fromStdString(m_file.string());
  }
  double askedAt = 0;

 private:
  fs::path m_file;
};

class NoFolders final : public FolderChoosing {
 public:
  std::optional<fs::path> pickFolder(QWidget*, const QString&, const std::optional<fs::path>&) override {
    return std::nullopt;
  }
};

// The application as TaveloApp puts it together, with a save dialog that answers.
struct Application {
  // `library`: the library chosen, when not the folders' own.
  explicit Application(const Folders& folders, const std::optional<fs::path>& library = std::nullopt)
      : save(std::make_shared<AnsweredSave>(folders.root / "export.csv")) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    const auto bytes = [](const BookmarkData& d) {
      return QByteArray(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size()));
    };
    defaults->setValue(defaultsKey::inboxBookmark, bytes(Bookmarks::create(folders.inbox()).value()));
    defaults->setValue(defaultsKey::destinationBookmark,
                       bytes(Bookmarks::create(library.value_or(folders.library())).value()));
    AppState::Environment environment;
    environment.defaults = defaults;
    environment.modelExtractor = [] { return std::shared_ptr<ModelFieldExtracting>(); };
    state = std::make_unique<AppState>(environment);
    Updater::Configuration configuration;
    configuration.currentVersion = QStringLiteral("0.1.0");
    configuration.settingsPath = QString::fromStdString((folders.root / "updates.json").string());
    configuration.now = [] { return QDateTime::currentDateTime(); };
    configuration.present = [](const UpdateCheckResult&) {};
    updater = std::make_unique<Updater>(configuration);
    window = std::make_unique<MainWindow>(*state, *updater, chooser);
    inboxView = new InboxView(*state, desktopFileRevealer());
    window->setInboxScreen(inboxView);
    libraryView = new LibraryView(*state, {[](const fs::path&) {}, [](const fs::path&) {}}, save);
    window->setLibraryScreen(libraryView);
    QObject::connect(window.get(), &MainWindow::sectionShown, [this](AppState::SidebarItem item) {
      if (item == AppState::SidebarItem::library) libraryView->resetViewState();
      else inboxView->resetViewState();
    });
  }
  ~Application() {
    window.reset();
    state.reset();
  }

  // Switches the sidebar, and lets the screen shown lay itself out and draw
  // (a one-off cost of the switch, not of the files that follow).
  void showSection(int row) {
    window->findChild<QListWidget*>(QStringLiteral("sidebarList"))->setCurrentRow(row);
    idle(500);
  }

  bool listsShown(std::size_t filed) const {
    return state->phase().kind == AppState::Phase::Kind::running && state->library().size() == filed &&
           static_cast<std::size_t>(libraryView->model().rowCount()) == filed &&
           inboxRows() == state->inbox().size();
  }

  std::size_t inboxRows() const {
    auto* list = inboxView->findChild<QListView*>();
    return list && list->model() ? static_cast<std::size_t>(list->model()->rowCount()) : 0;
  }

  NoFolders chooser;
  std::shared_ptr<AnsweredSave> save;
  std::unique_ptr<AppState> state;
  std::unique_ptr<Updater> updater;
  std::unique_ptr<MainWindow> window;
  InboxView* inboxView = nullptr;
  LibraryView* libraryView = nullptr;
};

void report(const std::string& key, double value) { std::printf("%s=%.2f\n", key.c_str(), value); }

// Drops `count` confident invoices in the inbox and waits for the library
// to show them all. Reports per-file wall time, GUI CPU and the worst stall.
void burst(Application& app, const Folders& folders, StallProbe& probe, const std::string& prefix, int first) {
  const std::size_t before = app.state->library().size();
  std::vector<double> shownAt;
  const auto shown = QObject::connect(app.state.get(), &AppState::libraryChanged, app.libraryView, [&] {
    if (app.state->library().size() > before + shownAt.size()) shownAt.push_back(nowMs());
    if (std::getenv("LARGE_LIBRARY_STALLS"))
      std::fprintf(stderr, "library %zu at %.1f\n", app.state->library().size(), nowMs());
  });
  for (int k = 0; k < kBurst; ++k) {
    const int i = first + k;
    const fs::path hidden = folders.inbox() / (".depot-" + std::to_string(i) + ".txt");
    std::ofstream(hidden) << "EDF SA\nFacture n° " << 10000 + i << "\nDate de facture : 15/03/2026\nTotal TTC : "
                          << 10 + i << ",50 €\n";
    fs::rename(hidden, folders.inbox() / ("facture-" + std::to_string(i) + ".txt"));
  }
  int resets = 0;
  const auto counting = QObject::connect(&app.libraryView->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  probe.reset();
  if (std::getenv("LARGE_LIBRARY_STALLS")) std::fprintf(stderr, "%s burst from %.1f\n", prefix.c_str(), nowMs());
  const double cpuBefore = threadCpuMs();
  const bool all = waitFor([&] { return app.state->library().size() >= before + kBurst; }, 600'000);
  // The screen shown takes the last list too.
  idle(200);
  const double cpu = threadCpuMs() - cpuBefore;  // the 200 ms idle adds a few ms
  if (!all) std::fprintf(stderr, "burst: only %zu of %d filed\n", app.state->library().size() - before, kBurst);
  const double span = shownAt.size() > 1 ? (shownAt.back() - shownAt.front()) / static_cast<double>(shownAt.size() - 1) : 0;
  report(prefix + "_burst_ms", span);
  report(prefix + "_burst_gui_ms", cpu / kBurst);
  report(prefix + "_burst_stall_ms", probe.worst());
  report(prefix + "_burst_resets", resets);
  QObject::disconnect(counting);
  // Only this burst's own slot: the view's own connection to the same
  // signal keeps its table following the library.
  QObject::disconnect(shown);
  // Shown or not, the library screen's table holds every filed document
  // (the month filter is "Tous les mois" throughout the bursts).
  const auto rows = static_cast<std::size_t>(app.libraryView->model().rowCount());
  if (!app.libraryView->period() && rows != app.state->library().size())
    die(prefix + " burst: the library table shows " + std::to_string(rows) + " of " +
        std::to_string(app.state->library().size()) + " filed documents");
}

// The library table's own actions, with the library shown and every month:
// select all (Ctrl+A), "Tous les mois" picked again after one month, and a
// click on each column's header. Each reports the time its call blocked the
// GUI thread and the longest stall until the table is drawn after it.
void tableActions(Application& app, StallProbe& probe) {
  QTableView* table = app.libraryView->table();
  table->setFocus();
  idle(300);
  const auto timed = [&](const std::string& key, const std::function<void()>& action) {
    idle(100);
    probe.reset();
    const double t = nowMs();
    action();
    report(key + "_ms", nowMs() - t);
    idle(100);  // the table is drawn
    report(key + "_stall_ms", probe.worst());
  };
  timed("select_all", [&] {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(table, &press);
  });
  if (table->selectionModel()->selectedRows().size() != app.libraryView->model().rowCount())
    die("select all selected " + std::to_string(table->selectionModel()->selectedRows().size()) + " of " +
        std::to_string(app.libraryView->model().rowCount()) + " rows");
  table->clearSelection();
  if (!app.libraryView->periods().empty()) {
    app.libraryView->setPeriod(app.libraryView->periods().front());
    timed("all_months", [&] { app.libraryView->setPeriod(std::nullopt); });
  }
  const std::pair<const char*, int> columns[] = {{"date", LibraryModel::dateColumn},
                                                 {"vendor", LibraryModel::vendorColumn},
                                                 {"amount", LibraryModel::amountColumn},
                                                 {"file", LibraryModel::fileColumn}};
  for (const auto& [name, column] : columns) {
    timed(std::string("sort_") + name, [&, column = column] { table->sortByColumn(column, Qt::AscendingOrder); });
  }
}

// The filed rows the library list shows, every column.
constexpr const char* kFiledRows =
    "SELECT id, sha256, originalPath, currentPath, statusRaw, dateISO, dateConfidence, dateOrigin, vendorName, "
    "vendorConfidence, vendorOrigin, amountString, amountConfidence, amountOrigin, currency, currencyConfidence, "
    "currencyOrigin, textMethod, periodKey, vendor, batchID, addedAt, filedAt, error FROM DocumentRecord "
    "WHERE statusRaw = 'filed' ORDER BY addedAt DESC, rowid ASC";

// The same rows printed by the sqlite3 command, the best of three runs (the
// first reads the file into the page cache).
double sqlite3CommandMs(const Folders& folders) {
  const std::string command =
      "sqlite3 -readonly '" + folders.store().string() + "' \"" + kFiledRows + "\" > /dev/null";
  double best = 1e18;
  for (int run = 0; run < 3; ++run) {
    const double started = nowMs();
    if (std::system(command.c_str()) != 0) die("the sqlite3 command failed");
    best = std::min(best, nowMs() - started);
  }
  return best;
}

// The yardstick for the start: the filed rows the library list shows, read
// with SQLite alone as the sqlite3 command would (every column as text), in
// a fresh process like the application's.
int readChild(const Folders& folders) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(folders.store().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("sqlite open");
  const double started = nowMs();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, kFiledRows, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  std::size_t bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
      (void)sqlite3_column_text(stmt, column);
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  report("sqlite_read_ms", nowMs() - started);
  report("sqlite_read_MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return 0;
}

// One child run over a built library: "full" (start, memory, bursts,
// export) or "start" (a start alone, after files were removed).
int runChild(const Folders& folders, const std::string& what, std::size_t filed) {
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(folders.data().string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((folders.root / "config").string()));
  int argc = 1;
  char name[] = "large_library_bench";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  StallProbe probe;

  Application app(folders);
  const double started = nowMs();
  probe.reset();
  app.window->show();
  if (!waitFor([&] { return app.listsShown(filed); })) die("the lists never showed");
  const double shown = nowMs();
  idle(50);  // the probe fires late once the last block is over
  report(what == "full" ? "start_ms" : "missing_start_ms", shown - started);
  report(what == "full" ? "start_stall_ms" : "missing_stall_ms", probe.worst());
  if (what != "full") return 0;
  report("peak_MB", statusMB("VmHWM:"));
  idle(2000);
  report("steady_MB", statusMB("VmRSS:"));
  report("steady_heap_MB", heapMB());

  app.showSection(1);
  // LARGE_LIBRARY_SHOT=FILE.png: the library screen as it is shown, to look at.
  if (const char* shot = std::getenv("LARGE_LIBRARY_SHOT")) app.window->grab().save(QString::fromLocal8Bit(shot));
  burst(app, folders, probe, "lib", 0);
  app.showSection(0);
  burst(app, folders, probe, "inbox", kBurst);

  app.showSection(1);
  idle(300);
  probe.reset();
  double t = nowMs();
  app.libraryView->showExport();
  report("sheet_ms", nowMs() - t);
  idle(50);
  report("sheet_stall_ms", probe.worst());
  ExportView* sheet = app.libraryView->exportSheet();
  if (!sheet) die("no export sheet");
  idle(300);
  probe.reset();
  t = nowMs();
  sheet->findChild<QPushButton*>(QStringLiteral("exportButton"))->click();
  const fs::path out = folders.root / "export.csv";
  if (!waitFor([&] { return fs::exists(out) && !app.libraryView->exportSheet(); }, 600'000)) die("no export");
  const double done = nowMs();
  idle(50);
  report("export_click_ms", app.save->askedAt - t);
  report("export_done_ms", done - t);
  report("export_stall_ms", probe.worst());
  idle(500);
  report("after_export_MB", statusMB("VmRSS:"));
  report("peak_end_MB", statusMB("VmHWM:"));
  tableActions(app, probe);
  return 0;
}

// --- The actions, one at a time ---------------------------------------------------

// From now on VmHWM counts again from the present size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct ActionCost {
  double ms = 0;
  double guiMs = 0;
  double stallMs = 0;
  double peakMB = 0;
};

// Runs `start` on the GUI thread and waits until `finished` holds.
template <class Start, class Finished>
ActionCost timeAction(StallProbe& probe, Start start, Finished finished) {
  idle(200);
  probe.reset();
  resetPeak();
  const double t = nowMs();
  const double cpu = threadCpuMs();
  start();
  if (!waitFor(finished, 600'000)) die("an action never finished");
  ActionCost cost;
  cost.ms = nowMs() - t;
  cost.guiMs = threadCpuMs() - cpu;
  idle(50);  // the probe fires late once the last block is over
  cost.stallMs = probe.worst();
  cost.peakMB = statusMB("VmHWM:");
  return cost;
}

// Undoes, approves and exports over a library of `filed` documents; reports
// how many are left filed as actions_left.
int runActions(const Folders& folders, std::size_t filed) {
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(folders.data().string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((folders.root / "config").string()));
  int argc = 1;
  char name[] = "large_library_bench";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  StallProbe probe;
  Application app(folders);
  app.window->show();
  if (!waitFor([&] { return app.listsShown(filed); })) die("the lists never showed");
  app.showSection(1);
  idle(1000);

  const auto shownFiled = [&](std::size_t count) {
    return app.state->library().size() == count && static_cast<std::size_t>(app.libraryView->model().rowCount()) == count;
  };
  QAction* undoLast = app.window->undoLastAction();
  std::size_t left = app.state->library().size();
  if (left > 0) {
    const ActionCost one = timeAction(probe, [&] { undoLast->trigger(); }, [&] { return shownFiled(left - 1); });
    --left;
    report("undo_one_ms", one.ms);
    report("undo_one_gui_ms", one.guiMs);
    report("undo_one_stall_ms", one.stallMs);
    report("undo_one_peak_MB", one.peakMB);
  }
  if (left >= 20) {
    idle(200);
    probe.reset();
    resetPeak();
    const double t = nowMs();
    for (int k = 0; k < 20; ++k) {
      undoLast->trigger();
      if (!waitFor([&] { return shownFiled(left - 1); }, 600'000)) die("an undo never finished");
      --left;
    }
    report("undo20_s", (nowMs() - t) / 1000);
    idle(50);
    report("undo20_stall_ms", probe.worst());
    report("undo20_peak_MB", statusMB("VmHWM:"));
    idle(500);
    report("undo20_kept_MB", statusMB("VmRSS:"));
  }
  if (!app.state->inbox().empty()) {
    const DocumentSnapshot held = app.state->inbox().front();
    bool approved = false;
    const ActionCost cost = timeAction(
        probe, [&] { app.state->approve(held, held.extraction, [&](bool) { approved = true; }); },
        [&] { return approved; });
    left = app.state->library().size();
    report("approve_ms", cost.ms);
    report("approve_gui_ms", cost.guiMs);
    report("approve_stall_ms", cost.stallMs);
  }
  if (left > 0) {
    const DocumentSnapshot chosen = app.state->library()[left / 2];
    bool undone = false;
    const ActionCost cost =
        timeAction(probe, [&] { app.state->undo(chosen, [&] { undone = true; }); }, [&] { return undone; });
    left = app.state->library().size();
    report("menu_undo_ms", cost.ms);
    report("menu_undo_gui_ms", cost.guiMs);
    report("menu_undo_stall_ms", cost.stallMs);
  }

  app.libraryView->showExport();
  ExportView* sheet = app.libraryView->exportSheet();
  if (!sheet) die("no export sheet");
  const fs::path out = folders.root / "export.csv";
  fs::remove(out);
  const ActionCost exported = timeAction(
      probe, [&] { sheet->findChild<QPushButton*>(QStringLiteral("exportButton"))->click(); },
      [&] { return fs::exists(out) && !app.libraryView->exportSheet(); });
  report("export_all_ms", exported.ms);
  report("export_all_stall_ms", exported.stallMs);
  report("export_all_peak_MB", exported.peakMB);
  report("actions_left", static_cast<double>(left));
  return 0;
}

// A start alone over a library changed behind the application's back:
// `what` names the change, `library` the library chosen.
int runStartAgain(const Folders& folders, const std::string& what, const fs::path& library, std::size_t filed) {
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(folders.data().string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((folders.root / "config").string()));
  int argc = 1;
  char name[] = "large_library_bench";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  StallProbe probe;
  Application app(folders, library);
  const double started = nowMs();
  probe.reset();
  app.window->show();
  if (!waitFor([&] { return app.listsShown(filed); })) die("the lists never showed");
  const double shown = nowMs();
  idle(50);
  report(what + "_start_ms", shown - started);
  report(what + "_stall_ms", probe.worst());
  return 0;
}

// Removes every `step`th file of the library by hand; returns how many.
int removeEvery(const Folders& folders, std::size_t step) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folders.library()))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  int removed = 0;
  for (std::size_t i = 0; i < files.size(); i += step) {
    fs::remove(files[i]);
    ++removed;
  }
  return removed;
}

std::map<std::string, double> child(const std::vector<std::string>& arguments);

// On a fresh copy of the library at `root`: the actions, then a start after
// 10% of the files were removed, then one after the library was moved.
void measureActions(const fs::path& pristine, const fs::path& root, int size, std::map<std::string, double>& values) {
  fs::remove_all(root);
  if (std::system(("cp -a '" + pristine.string() + "' '" + root.string() + "'").c_str()) != 0) die("cp");
  for (const auto& [k, v] : child({"--actions", root.string(), std::to_string(size)})) values[k] = v;
  const auto left = static_cast<std::size_t>(values["actions_left"]);
  const Folders folders{root};
  values["removed10"] = removeEvery(folders, 10);
  for (const auto& [k, v] : child({"--again", root.string(), "removed10", folders.library().string(), std::to_string(left)}))
    values[k] = v;
  const fs::path moved = root / "Factures déplacées";
  fs::rename(folders.library(), moved);
  for (const auto& [k, v] : child({"--again", root.string(), "moved", moved.string(), std::to_string(left)}))
    values[k] = v;
  values["removed10_vs_start"] = values["removed10_start_ms"] / values["start_ms"];
  values["moved_vs_start"] = values["moved_start_ms"] / values["start_ms"];
}

const std::vector<std::string> kActionRows = {
    "undo_one_ms",      "undo_one_gui_ms",     "undo_one_stall_ms",  "undo_one_peak_MB",  "undo20_s",
    "undo20_stall_ms",  "undo20_peak_MB",      "undo20_kept_MB",     "approve_ms",        "approve_gui_ms",
    "approve_stall_ms", "menu_undo_ms",        "menu_undo_gui_ms",   "menu_undo_stall_ms", "export_all_ms",
    "export_all_stall_ms", "export_all_peak_MB", "removed10",        "removed10_start_ms", "removed10_vs_start",
    "moved_start_ms",   "moved_vs_start",      "moved_stall_ms"};

// Runs this program again with `arguments`; collects its key=value lines.
std::map<std::string, double> child(const std::vector<std::string>& arguments) {
  std::string command = fs::read_symlink("/proc/self/exe").string();
  for (const auto& a : arguments) command += " '" + a + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) die("popen");
  std::map<std::string, double> values;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    values[text.substr(0, eq)] = std::stod(text.substr(eq + 1));
  }
  if (pclose(pipe) != 0) die("a child run failed: " + command);
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--run") {
    if (args.size() != 4) die("--run DIR full|start FILED");
    return runChild(Folders{args[1]}, args[2], std::stoul(args[3]));
  }
  if (!args.empty() && args[0] == "--actions") {
    if (args.size() != 3) die("--actions DIR FILED");
    return runActions(Folders{args[1]}, std::stoul(args[2]));
  }
  if (!args.empty() && args[0] == "--again") {
    if (args.size() != 5) die("--again DIR WHAT LIBRARY FILED");
    return runStartAgain(Folders{args[1]}, args[2], args[3], std::stoul(args[4]));
  }
  if (!args.empty() && args[0] == "--read") {
    if (args.size() != 2) die("--read DIR");
    return readChild(Folders{args[1]});
  }
  if (!args.empty() && args[0] == "--build") {
    if (args.size() != 3) die("--build DIR N");
    buildLibrary(Folders{args[1]}, std::stoi(args[2]));
    return 0;
  }
  const char* usage =
      "usage: large_library_bench [N ...]              default: 0 1000 100000\n"
      "       large_library_bench --keep DIR [N ...]   keep the built libraries in DIR\n";
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("%s", usage);
    return 0;
  }
  std::optional<fs::path> keep;
  if (!args.empty() && args[0] == "--keep") {
    if (args.size() < 2 || args[1].empty()) die(std::string("--keep needs a folder\n") + usage);
    keep = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  std::vector<int> sizes;
  for (const auto& a : args) {
    // Only counts: anything else (an option, a folder) is refused.
    const bool count = !a.empty() && a.size() <= 9 && a.find_first_not_of("0123456789") == std::string::npos;
    if (!count) die((a.starts_with("-") ? "unknown option " : "not a library size: ") + a + "\n" + usage);
    sizes.push_back(std::stoi(a));
  }
  if (sizes.empty()) sizes = {0, 1000, 100000};
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  std::vector<std::map<std::string, double>> results;
  for (int size : sizes) {
    // The library is built once, at the place the runs use (the store holds
    // absolute paths), then kept aside as `pristine` and copied back for
    // each run (a run files more documents and removes files).
    fs::path pristine;
    fs::path root;
    if (keep) {
      pristine = *keep / ("pristine-" + std::to_string(size));
      root = *keep / ("work-" + std::to_string(size));
    } else {
      std::string pattern = (fs::temp_directory_path() / "tavelo-large-XXXXXX").string();
      if (!mkdtemp(pattern.data())) die("mkdtemp");
      pristine = fs::path(pattern) / "pristine";
      root = fs::path(pattern) / "work";
    }
    std::map<std::string, double> values;
    if (!fs::exists(Folders{pristine}.store())) {
      const double t = nowMs();
      fs::remove_all(pristine);
      fs::remove_all(root);
      fs::create_directories(root);
      (void)child({"--build", root.string(), std::to_string(size)});
      fs::rename(root, pristine);
      values["build_s"] = (nowMs() - t) / 1000;
    }
    fs::remove_all(root);
    // cp keeps the files' times and is much faster than a copy file by file.
    if (std::system(("cp -a '" + pristine.string() + "' '" + root.string() + "'").c_str()) != 0) die("cp");
    values["sqlite3_command_ms"] = sqlite3CommandMs(Folders{root});
    for (const auto& [k, v] : child({"--read", root.string()})) values[k] = v;
    for (const auto& [k, v] : child({"--run", root.string(), "full", std::to_string(size)})) values[k] = v;
    values["start_vs_read"] = values["start_ms"] / values["sqlite_read_ms"];
    values["start_vs_command"] = values["start_ms"] / values["sqlite3_command_ms"];
    values["removed"] = removeOnePercent(Folders{root});
    const std::size_t left = static_cast<std::size_t>(size + 2 * kBurst);
    for (const auto& [k, v] : child({"--run", root.string(), "start", std::to_string(left)})) values[k] = v;
    measureActions(pristine, root, size, values);
    results.push_back(values);
    fs::remove_all(root);
    if (!keep) fs::remove_all(pristine.parent_path());
    std::fprintf(stderr, "size %d done\n", size);
  }

  // The bursts against the empty library's.
  const auto empty = std::find(sizes.begin(), sizes.end(), 0);
  for (auto& r : results) {
    r["missing_vs_start"] = r["missing_start_ms"] / r["start_ms"];
    if (empty == sizes.end()) continue;
    const auto& base = results[static_cast<std::size_t>(empty - sizes.begin())];
    for (const char* tab : {"lib", "inbox"})
      r[std::string(tab) + "_burst_vs_empty"] = r[std::string(tab) + "_burst_ms"] / base.at(std::string(tab) + "_burst_ms");
  }

  std::set<std::string> keys;
  for (const auto& r : results)
    for (const auto& [k, v] : r) keys.insert(k);
  const std::vector<std::string> order = {"build_s", "sqlite_read_ms", "sqlite3_command_ms", "start_ms", "start_vs_read", "start_vs_command", "start_stall_ms", "peak_MB",
                                          "steady_MB",        "steady_heap_MB",        "lib_burst_ms",     "lib_burst_gui_ms", "lib_burst_stall_ms",
                                          "inbox_burst_ms",   "inbox_burst_gui_ms", "inbox_burst_stall_ms",
                                          "lib_burst_vs_empty", "inbox_burst_vs_empty",
                                          "sheet_ms",         "sheet_stall_ms",   "export_click_ms",  "export_done_ms",
                                          "export_stall_ms",  "after_export_MB",  "peak_end_MB",      "removed",
                                          "missing_start_ms", "missing_vs_start", "missing_stall_ms",
                                          "select_all_ms", "select_all_stall_ms", "all_months_ms", "all_months_stall_ms",
                                          "sort_date_ms", "sort_date_stall_ms", "sort_vendor_ms", "sort_vendor_stall_ms",
                                          "sort_amount_ms", "sort_amount_stall_ms", "sort_file_ms", "sort_file_stall_ms"};
  std::vector<std::string> rows = order;
  rows.insert(rows.end(), kActionRows.begin(), kActionRows.end());
  std::printf("%-22s", "documents");
  for (int size : sizes) std::printf("%14d", size);
  std::printf("\n");
  for (const auto& key : rows) {
    std::printf("%-22s", key.c_str());
    for (const auto& r : results) {
      const auto found = r.find(key);
      if (found == r.end()) std::printf("%14s", "-");
      else std::printf("%14.1f", found->second);
    }
    std::printf("\n");
  }
  return 0;
}
