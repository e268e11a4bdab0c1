// MoveIndex: the journal's file moves, looked up by the place a file left.
// Made once from the whole journal, it answers "where did the file that was
// at this place go" for many documents without scanning the journal for
// each: the start-up uses it for the documents whose file is gone from where
// the store has it.
//
// Thread contract: a plain value; const methods may run on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/filing/FileOperation.h"
#include "core/platform/Uuid.h"

namespace tavelo {

class MoveIndex {
 public:
  // `operations`: the journal, oldest first (OperationJournal::allOperations),
  // or the part of it that holds the moves away from the places to be asked
  // about and the operations they revert.
  explicit MoveIndex(std::vector<FileOperation> operations);

  // The latest move in journal order that took the document's file away from
  // `place`: a move of the document itself, or an undo's move that reverts
  // one of the document's moves. Only moves that happened count: done ones,
  // and pending ones whose destination exists (recovery will call them
  // done). Paths compare once made absolute, "." and ".." resolved; links
  // are not followed. Null when there is none.
  const FileOperation* latestMoveFrom(const std::filesystem::path& place, const Uuid& documentID) const;

  // Absolute, with "." and ".." resolved, as the index compares paths.
  static std::filesystem::path standardised(const std::filesystem::path& location);
  // standardised(location) as text: the index's key. Cheap for a path that
  // is already standard.
  static std::string keyOf(const std::filesystem::path& location);
  static std::string keyOf(const std::string& location);

 private:
  std::vector<FileOperation> m_operations;
  // Standardised source path to the moves from it, in journal order.
  std::unordered_map<std::string, std::vector<std::size_t>> m_bySource;
  // Each operation's document (for the moves that an undo reverts).
  std::unordered_map<Uuid, std::optional<Uuid>> m_documentOf;
};

}  // namespace tavelo
