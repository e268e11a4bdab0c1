#include "app/screens/inbox/RowFileTests.h"

#include <QMetaObject>
#include <QRunnable>
#include <QThreadPool>
#include <mutex>
#include <system_error>
#include <unordered_set>

namespace tavelo {

namespace {

// Made once and never destroyed: destroying a pool waits for its threads,
// and a thread may be stuck on a volume that no longer answers.
QThreadPool& testPool() {
  static QThreadPool* pool = [] {
    auto* made = new QThreadPool;
    made->setMaxThreadCount(4);
    return made;
  }();
  return *pool;
}

}  // namespace

// What the pool's threads share with the object, which may be gone by the
// time a test answers.
struct RowFileTests::Shared {
  std::mutex mutex;
  RowFileTests* owner = nullptr;  // guarded by mutex; null once the object is gone
  FileTest test;
};

bool RowFileTests::fileIsThere(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::exists(file, error);
}

RowFileTests::RowFileTests(FileTest test, QObject* parent) : QObject(parent), m_shared(std::make_shared<Shared>()) {
  m_shared->owner = this;
  m_shared->test = std::move(test);
}

RowFileTests::~RowFileTests() {
  std::lock_guard lock(m_shared->mutex);
  m_shared->owner = nullptr;
}

std::optional<bool> RowFileTests::ask(const Uuid& id, const std::filesystem::path& file) {
  Entry& entry = m_entries[id];
  if (entry.file != file) {
    entry.file = file;
    entry.answer.reset();
  }
  if (!entry.inFlight) start(id, file);
  return entry.answer;
}

void RowFileTests::keepOnly(const std::vector<Uuid>& ids) {
  const std::unordered_set<Uuid> kept(ids.begin(), ids.end());
  std::erase_if(m_entries, [&](const auto& entry) { return !kept.contains(entry.first); });
}

void RowFileTests::start(const Uuid& id, const std::filesystem::path& file) {
  m_entries[id].inFlight = true;
  testPool().start([shared = m_shared, id, file] {
    const bool answer = shared->test(file);
    // Under the lock the object cannot be destroyed; an event posted to it
    // is dropped if it is destroyed before the event is delivered.
    std::lock_guard lock(shared->mutex);
    if (RowFileTests* owner = shared->owner) {
      QMetaObject::invokeMethod(
          owner, [owner, id, file, answer] { owner->take(id, file, answer); }, Qt::QueuedConnection);
    }
  });
}

void RowFileTests::take(const Uuid& id, const std::filesystem::path& file, bool answer) {
  const auto found = m_entries.find(id);
  if (found == m_entries.end()) return;  // the row left the list
  Entry& entry = found->second;
  entry.inFlight = false;
  if (entry.file != file) {
    // The document's file changed while the old one was tested: the row
    // asks about the new one when drawn again.
    Q_EMIT answerChanged(id);
    return;
  }
  if (entry.answer == answer) return;
  entry.answer = answer;
  Q_EMIT answerChanged(id);
}

}  // namespace tavelo
