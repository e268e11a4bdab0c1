// StandInMountTable: a mount table that the test writes, since tests cannot
// mount. "Unmounting" a volume is dropping its mount point from the table
// (and, for realism, leaving an empty folder at it).
//
// Thread contract: safe from any thread (a pipeline's run loop reads it).
#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

#include "core/platform/MountTable.h"

namespace tavelo::testing {

class StandInMountTable final : public MountTable {
 public:
  explicit StandInMountTable(std::vector<std::filesystem::path> mountPoints = {"/"})
      : m_mountPoints(std::move(mountPoints)) {}

  void set(std::vector<std::filesystem::path> mountPoints) {
    std::lock_guard lock(m_mutex);
    m_mountPoints = std::move(mountPoints);
  }
  Result<std::vector<std::filesystem::path>, std::error_code> mountPoints() const override {
    std::lock_guard lock(m_mutex);
    return m_mountPoints;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::filesystem::path> m_mountPoints;  // guarded by m_mutex
};

}  // namespace tavelo::testing
