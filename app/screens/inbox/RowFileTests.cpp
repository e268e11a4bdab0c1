#include "app/screens/inbox/RowFileTests.h"

#include <system_error>
#include <unordered_set>

#include "app/shell/background/InBackground.h"

namespace tavelo {

bool RowFileTests::fileIsThere(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::exists(file, error);
}

RowFileTests::RowFileTests(FileTest test, QObject* parent)
    : QObject(parent), m_test(std::make_shared<const FileTest>(std::move(test))) {}

RowFileTests::~RowFileTests() = default;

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
  // The test shares its function, since the object may be gone by the time
  // the test answers.
  inBackground(
      WorkPool::rowTests, this, [test = m_test, file] { return (*test)(file); },
      [this, id, file](bool answer) { take(id, file, answer); });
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
