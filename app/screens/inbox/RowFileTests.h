// RowFileTests: whether the file of each inbox row is still there, asked off
// the GUI thread. The inbox may sit on a network share or a volume that stops
// answering: a test made while a row is drawn would hold the window for as
// long as the volume does.
//
// A row shows the last answer for its file and asks again each time it is
// drawn; at most one test per document is in flight, and an answer that
// differs from the last one is signalled so the row is drawn again. Before
// the first answer there is none, and the row shows no status line.
//
// The tests run on threads of their own (not the store's), in a pool that is
// never waited for: a test stuck on a volume holds no one, not even the
// program ending.
//
// Thread contract: GUI thread, but for the file test itself, which runs on
// the pool's threads.
#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/platform/Uuid.h"

namespace tavelo {

class RowFileTests final : public QObject {
  Q_OBJECT

 public:
  // Whether a file is there; may block for as long as its volume does.
  using FileTest = std::function<bool(const std::filesystem::path&)>;
  // The disk's answer (a link counts as what it points to).
  static bool fileIsThere(const std::filesystem::path& file);

  explicit RowFileTests(FileTest test = fileIsThere, QObject* parent = nullptr);
  // Returns at once; a test in flight ends on its own and its answer is dropped.
  ~RowFileTests() override;

  // The last answer about `file` for document `id`; none before the first
  // one, or when the document's file was another. Starts a test unless one
  // for that document is in flight.
  std::optional<bool> ask(const Uuid& id, const std::filesystem::path& file);

  // Forgets the documents not in `ids` (rows that left the list).
  void keepOnly(const std::vector<Uuid>& ids);

 Q_SIGNALS:
  // A test of the document's file answered, and the answer differs from the
  // one before (or the file asked about changed meanwhile): draw it again.
  void answerChanged(const Uuid& id);

 private:
  struct Shared;
  struct Entry {
    std::filesystem::path file;
    std::optional<bool> answer;
    bool inFlight = false;
  };

  void start(const Uuid& id, const std::filesystem::path& file);
  void take(const Uuid& id, const std::filesystem::path& file, bool answer);

  std::shared_ptr<Shared> m_shared;
  std::unordered_map<Uuid, Entry> m_entries;
};

}  // namespace tavelo
