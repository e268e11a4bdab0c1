// MountTable: where the volumes of this process's view are mounted, and which
// mount point holds a given folder.
//
// A volume is named here by its mount point (such as "/media/alice/Archives"),
// not by its device number: the mount point stays the same across a reboot or
// a re-plug, while the device number may change. A folder is held by the
// longest mount point that is the folder's real path (links followed) or a
// folder above it. When a volume is not mounted, its empty mount point is a
// folder of the volume below it, so the same path is then held by another
// mount point: that is how an absent volume shows.
//
// SystemMountTable reads /proc/self/mountinfo; tests give their own table
// (they cannot mount).
//
// Thread contract: SystemMountTable holds no state and is safe from any
// thread; the free functions are pure or only read the file system.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/platform/Result.h"

namespace tavelo {

class MountTable {
 public:
  virtual ~MountTable() = default;
  // Every mount point, as an absolute path.
  virtual Result<std::vector<std::filesystem::path>, std::error_code> mountPoints() const = 0;
};

class SystemMountTable final : public MountTable {
 public:
  Result<std::vector<std::filesystem::path>, std::error_code> mountPoints() const override;
};

// The process's real table. Lives for the whole process.
const MountTable& systemMountTable();

// The mount points listed in the text of a mountinfo file (its fifth field),
// with their octal escapes ("\040" for a space) decoded. Malformed lines are
// skipped.
std::vector<std::filesystem::path> parseMountInfo(std::string_view text);

// The longest of `mountPoints` that is `realPath` or a folder above it,
// compared component by component ("/media/a" does not hold "/media/ab");
// "/" when none is.
// REQUIRES: `realPath` is absolute, without links, "." or "..".
std::filesystem::path mountPointOf(const std::filesystem::path& realPath,
                                   const std::vector<std::filesystem::path>& mountPoints);

// Whether `path` is `base` or lies below it, compared by whole components
// ("/media/ab" does not lie below "/media/a"); both absolute and normal.
bool liesAtOrBelow(const std::filesystem::path& path, const std::filesystem::path& base);

// The mount point that holds `folder`, or, while `folder` is missing, the
// nearest existing folder above it. Fails with the system's error when the
// path cannot be examined (other than "does not exist") or the table cannot
// be read.
Result<std::filesystem::path, std::error_code> volumeHolding(const std::filesystem::path& folder,
                                                             const MountTable& table);

}  // namespace tavelo
