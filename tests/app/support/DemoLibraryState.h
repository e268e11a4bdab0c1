// A running application state in demo mode over a fresh data folder, its
// store filled beforehand with the given filed documents: the real store,
// pipeline and watcher, without the language model.
#pragma once

#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/shell/state/AppState.h"
#include "app/shell/state/UserDefaults.h"
#include "core/store/TaveloStore.h"

namespace tavelo::testing {

class DemoLibraryState {
 public:
  explicit DemoLibraryState(std::vector<DocumentSnapshot> documents = {}, std::optional<double> threshold = std::nullopt)
      : DemoLibraryState([documents] { return documents; }, threshold) {}

  // `makeDocuments` runs once the fresh data folder is in place, so the
  // documents may lie under library().
  explicit DemoLibraryState(const std::function<std::vector<DocumentSnapshot>()>& makeDocuments,
                        std::optional<double> threshold = std::nullopt) {
    qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
    std::vector<DocumentSnapshot> documents = makeDocuments();
    m_defaults->setValue(defaultsKey::demo, true);
    if (threshold) m_defaults->setValue(defaultsKey::confidenceThreshold, *threshold);
    std::filesystem::create_directories(AppState::supportFolder());
    {
      auto store = TaveloStore::open(AppState::storeURL(true));
      if (!store.ok()) qFatal("store");
      // Library order is newest added first: the first document is the newest.
      Timestamp added = 1'000'000;
      for (auto& document : documents) {
        document.addedAt = added--;
        if (auto stored = (*store)->upsertDocument(document); !stored.ok()) qFatal("upsert failed");
      }
    }
    AppState::Environment environment;
    environment.defaults = m_defaults;
    environment.modelExtractor = [] { return std::shared_ptr<ModelFieldExtracting>(); };
    m_state = std::make_unique<AppState>(environment);
    bool started = false;
    m_state->start([&started] { started = true; });
    const bool running = QTest::qWaitFor([&] {
      return started && m_state->phase().kind == AppState::Phase::Kind::running &&
             m_state->library().size() == documents.size();
    }, 60000);
    if (!running) qFatal("the application state did not start");
  }

  AppState& state() { return *m_state; }
  std::shared_ptr<MemoryUserDefaults> defaults() { return m_defaults; }
  static std::filesystem::path library() { return AppState::demoDestinationFolder(); }
  static std::filesystem::path inbox() { return AppState::demoInboxFolder(); }

 private:
  QTemporaryDir m_data;
  std::shared_ptr<MemoryUserDefaults> m_defaults = std::make_shared<MemoryUserDefaults>();
  std::unique_ptr<AppState> m_state;
};

}  // namespace tavelo::testing
