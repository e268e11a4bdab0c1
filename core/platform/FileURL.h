// fileURLText: the absolute "file://" URL text of a path, as error texts show
// locations. Pure function, safe on any thread.
#pragma once

#include <filesystem>
#include <string>

namespace tavelo {

// "/tmp/a b/é.pdf" -> "file:///tmp/a%20b/%C3%A9.pdf". A relative path is made
// absolute against the current folder first. Bytes outside the unreserved and
// path-safe ASCII set are percent-encoded (upper-case hex).
std::string fileURLText(const std::filesystem::path& path);

}  // namespace tavelo
