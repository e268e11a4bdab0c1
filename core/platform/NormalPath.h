// The one way locations are standardised before they are compared or kept:
// "." and ".." components and repeated separators removed. Lexical only: the
// disk is not asked and symbolic links are not followed, so a path through a
// link keeps the link's name. Pure functions, safe on any thread.
#pragma once

#include <filesystem>

namespace tavelo {

// Whether a trailing separator ("/a/b/", which names the folder "/a/b") stays.
enum class TrailingSeparator { drop, keep };

// `location` made absolute against the current folder, then lexically normal.
// With TrailingSeparator::drop "/a/b/" gives "/a/b" (the root stays "/"); with
// ::keep it stays "/a/b/", as ".." leaves it ("/a/b/.." gives "/a/"). When
// the current folder cannot be read, a relative location stays relative.
std::filesystem::path absoluteNormalPath(const std::filesystem::path& location,
                                         TrailingSeparator trailing = TrailingSeparator::drop);

// `location` lexically normal only: a relative path stays relative, an empty
// one stays empty, and a trailing separator stays.
std::filesystem::path lexicallyNormalPath(const std::filesystem::path& location);

}  // namespace tavelo
