// Every name the filer gives on disk is built here: the year and month
// folders of the library, the temporary copy's name, free names made unique
// with "-2", "-3"... (the URL text used in messages, fileURLText, comes from
// core/platform/FileURL.h).
//
// A name is only ever joined to its folder through childPath, which refuses
// anything that is not one plain path component (the "/" operator of
// std::filesystem::path would let "/x" replace the folder).
//
// Thread contract: pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/model/DocumentDate.h"
#include "core/platform/FileURL.h"
#include "core/platform/Result.h"

namespace tavelo {

inline constexpr std::string_view kPartialPrefix = ".tavelo-partial-";
inline constexpr std::string_view kUndatedFolderName = "sans-date";

// folder + "/" + name, or nothing when name is empty, "." or "..", or holds
// "/" or NUL.
std::optional<std::filesystem::path> childPath(const std::filesystem::path& folder, std::string_view name);

struct LibraryFolders {
  std::filesystem::path year;   // the root itself for a document without date
  std::filesystem::path month;  // where the file goes
};
// With a date: root/YYYY/YYYY-MM; without: root/sans-date.
LibraryFolders libraryFolders(const std::filesystem::path& root, const std::optional<DocumentDate>& date);

// ".tavelo-partial-" followed by a new upper-case UUID.
std::string newPartialFileName();
bool isPartialFileName(std::string_view name);  // case-sensitive prefix test

// The text after the last "." of a file name, when that "." is neither its
// first nor its last character; otherwise empty. The stem is the rest.
std::string pathExtension(std::string_view fileName);
std::string pathStem(std::string_view fileName);

// How many numbered names uniqueURL tries before it gives up: far more than
// one month folder ever holds, so that reaching it means something is wrong.
inline constexpr std::int64_t kUniqueNameAttempts = 100000;

// The first of folder/stem-2.ext, folder/stem-3.ext... at which `exists` says
// nothing stands (stem-N when there is no extension). Fails with the error of
// an examination that failed, or with EEXIST once kUniqueNameAttempts names
// were all taken.
Result<std::filesystem::path, std::error_code> uniqueURL(
    const std::filesystem::path& wanted,
    const std::function<Result<bool, std::error_code>(const std::filesystem::path&)>& exists);

}  // namespace tavelo
