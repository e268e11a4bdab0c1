#include "core/platform/NormalPath.h"

#include <system_error>

namespace tavelo {

std::filesystem::path absoluteNormalPath(const std::filesystem::path& location, TrailingSeparator trailing) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(location, error);
  if (error) absolute = location;
  std::filesystem::path normal = absolute.lexically_normal();
  // Normal form has at most one trailing separator, seen as an empty file name.
  if (trailing == TrailingSeparator::drop && !normal.has_filename() && normal.has_relative_path())
    normal = normal.parent_path();
  return normal;
}

std::filesystem::path lexicallyNormalPath(const std::filesystem::path& location) {
  return location.lexically_normal();
}

}  // namespace tavelo
