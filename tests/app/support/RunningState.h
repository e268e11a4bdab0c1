// A real AppState running over temporary folders: its own store (under a
// fresh XDG_DATA_HOME), a watched inbox and a library, no language model.
// Files written into `inbox` go through the real pipeline.
#pragma once

#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/shell/state/AppState.h"
#include "app/shell/state/UserDefaults.h"

namespace tavelo::testing {

// Waits (processing events) until `condition` holds; false after `ms`.
inline bool waitFor(const std::function<bool()>& condition, int ms = 60000) {
  return QTest::qWaitFor(condition, ms);
}

class RunningState {
  // First, so that it goes last: the state's store lives in it.
  QTemporaryDir m_dir;

 public:
  RunningState() {
    const std::filesystem::path root = m_dir.path().toStdString();
    inbox = root / "Entrée";
    library = root / "Factures";
    std::filesystem::create_directories(inbox);
    std::filesystem::create_directories(library);
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root / "data").string()));
    AppState::Environment environment;
    environment.defaults = std::make_shared<MemoryUserDefaults>();
    environment.modelExtractor = [] { return std::shared_ptr<ModelFieldExtracting>(); };
    state = std::make_unique<AppState>(environment);
    state->settings().setUseModel(false);
    bool started = false;
    state->start([&] { started = true; });
    waitFor([&] { return started; });
    bool chosen = false;
    state->chooseFolders(inbox, library, [&] { chosen = true; });
    waitFor([&] { return chosen && state->isWatching(); });
  }

  bool isRunning() const { return state->phase() == AppState::Phase::running() && state->isWatching(); }

  // Waits until the inbox lists `count` documents.
  bool waitForInbox(std::size_t count) {
    return waitFor([&] { return state->inbox().size() == count; });
  }

  bool refreshed() {
    bool done = false;
    state->refresh([&] { done = true; });
    return waitFor([&] { return done; });
  }

  std::filesystem::path inbox;
  std::filesystem::path library;
  std::unique_ptr<AppState> state;
};

}  // namespace tavelo::testing
