/*
 * Reads mount points from mountinfo text and finds the deepest one holding a folder's real path.
 * For a missing folder, it first climbs to the nearest existing folder above it. parseMountInfo
 * turns the text into paths, and SystemMountTable feeds it the system file. volumeHolding resolves
 * links with realpath, then mountPointOf compares whole path components against the table's list.
 * Any MountTable can supply that list.
 */
#include "core/platform/MountTable.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/platform/NormalPath.h"

namespace tavelo {
namespace {

// "\040" and the like back to their bytes; anything else is kept as written.
std::string unescapeOctal(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash with three octal digits becomes one byte: "\040" is 0*64 + 4*8 + 0 = 32, a
    // space.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      bool octal = digits.size() == 3;
      for (char c : digits) octal = octal && c >= '0' && c <= '7';
      if (octal) {
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        // Skips the three digits; the loop's own ++i then skips past them.
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool holds(const std::filesystem::path& mountPoint, const std::filesystem::path& path) {
  auto m = mountPoint.begin(), p = path.begin();
  // Each component of the mount point must equal the path's at the same place, so "/media/a" does
  // not hold "/media/ab".
  for (; m != mountPoint.end(); ++m, ++p) {
    if (m->empty()) continue;  // a trailing separator
    if (p == path.end() || *m != *p) return false;
  }
  return true;
}

// Counts non-empty components: "/" gives 1 (its root), and "/media/a" gives 3.
std::size_t depth(const std::filesystem::path& path) {
  std::size_t n = 0;
  for (const auto& part : path)
    if (!part.empty()) ++n;
  return n;
}

}  // namespace

std::vector<std::filesystem::path> parseMountInfo(std::string_view text) {
  std::vector<std::filesystem::path> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // mount ID, parent ID, major:minor, root, mount point, ...
    std::size_t field = 0, at = 0;
    std::string_view mountPoint;
    // Splits on runs of spaces and stops after the fifth field, so later fields such as mount
    // options are never looked at.
    while (at < line.size() && field <= 4) {
      while (at < line.size() && line[at] == ' ') ++at;
      std::size_t stop = line.find(' ', at);
      if (stop == std::string_view::npos) stop = line.size();
      if (field == 4) mountPoint = line.substr(at, stop - at);
      ++field;
      at = stop;
    }
    // A line with fewer than five fields, or whose fifth field is not absolute, is skipped.
    if (field < 5 || mountPoint.empty() || mountPoint.front() != '/') continue;
    out.emplace_back(unescapeOctal(mountPoint));
  }
  return out;
}

Result<std::vector<std::filesystem::path>, std::error_code> SystemMountTable::mountPoints() const {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  // When the failed open left errno at zero, ENOENT is reported instead.
  if (!in) return fail(std::error_code(errno ? errno : ENOENT, std::generic_category()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() marks a read error; reaching the end of the file alone does not set it.
  if (in.bad()) return fail(std::make_error_code(std::errc::io_error));
  return parseMountInfo(text);
}

const MountTable& systemMountTable() {
  static const SystemMountTable table;
  return table;
}

bool liesAtOrBelow(const std::filesystem::path& path, const std::filesystem::path& base) {
  return holds(base, path);
}

std::filesystem::path mountPointOf(const std::filesystem::path& realPath,
                                   const std::vector<std::filesystem::path>& mountPoints) {
  // Starting from "/" at depth 0 means a path held by no listed point falls back to the root.
  std::filesystem::path best = "/";
  std::size_t bestDepth = 0;
  for (const auto& mountPoint : mountPoints) {
    if (!mountPoint.is_absolute() || !holds(mountPoint, realPath)) continue;
    const std::size_t d = depth(mountPoint);
    // Only a strictly deeper point replaces the best. Two holding points of equal depth have equal
    // components, so keeping the first loses nothing.
    if (d > bestDepth) {
      // No trailing separator, so that equal mount points compare equal.
      best = absoluteNormalPath(mountPoint);
      bestDepth = d;
    }
  }
  return best;
}

Result<std::filesystem::path, std::error_code> volumeHolding(const std::filesystem::path& folder,
                                                             const MountTable& table) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (error) return fail(error);
  std::filesystem::path at = absoluteNormalPath(absolute);
  std::filesystem::path real;
  for (;;) {
    // realpath with a null buffer allocates its result with malloc, hence std::free as the
    // deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(at.c_str(), nullptr), &std::free);
    if (resolved) {
      real = resolved.get();
      break;
    }
    // Only a missing component lets the climb go on: if "/a/b/c" is missing, "/a/b" is tried, then
    // "/a". Any other error ends the climb.
    if (errno != ENOENT && errno != ENOTDIR) return fail(std::error_code(errno, std::generic_category()));
    // At the root with nothing resolved, ENOENT is returned.
    if (at == at.root_path()) return fail(std::error_code(ENOENT, std::generic_category()));
    at = at.parent_path();
  }
  auto mountPoints = table.mountPoints();
  if (!mountPoints) return fail(mountPoints.error());
  return mountPointOf(real, *mountPoints);
}

}  // namespace tavelo
