/*
 * Builds the filer's on-disk names as plain strings, without touching the disk. childPath joins
 * one component to a folder by text, and libraryFolders derives the year and month folders through
 * it. uniqueURL splits the wanted name with pathStem and pathExtension, then proposes numbered
 * names and asks the caller's exists callback about each one.
 */
#include "core/filing/LibraryPaths.h"

#include <cstdint>
#include <cstdio>

#include "core/platform/Uuid.h"

namespace tavelo {

std::optional<std::filesystem::path> childPath(const std::filesystem::path& folder, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  // The name is joined as text, not with operator/, and a "/" is added only when the folder lacks
  // one: "/lib/" and "/lib" both give "/lib/2024".
  std::string joined = folder.native();
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return std::filesystem::path(std::move(joined));
}

LibraryFolders libraryFolders(const std::filesystem::path& root, const std::optional<DocumentDate>& date) {
  // None of these names is empty, a dot name, or holds "/" or NUL: the undated folder name, and
  // the year and month texts made of digits and "-". So childPath accepts each one and the
  // dereferences hold.
  if (!date) return {root, *childPath(root, kUndatedFolderName)};
  char year[32], month[48];
  std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date->year()));
  std::snprintf(month, sizeof month, "%04lld-%02lld", static_cast<long long>(date->year()),
                static_cast<long long>(date->month()));
  auto yearFolder = *childPath(root, year);
  return {yearFolder, *childPath(yearFolder, month)};
}

std::string newPartialFileName() { return std::string(kPartialPrefix) + Uuid::random().toString(); }

bool isPartialFileName(std::string_view name) { return name.starts_with(kPartialPrefix); }

std::string pathExtension(std::string_view fileName) {
  auto dot = fileName.rfind('.');
  // "a.tar.gz" gives "gz". ".hidden" and "name." give nothing, so pathStem keeps them whole.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == fileName.size()) return {};
  return std::string(fileName.substr(dot + 1));
}

std::string pathStem(std::string_view fileName) {
  auto extension = pathExtension(fileName);
  if (extension.empty()) return std::string(fileName);
  return std::string(fileName.substr(0, fileName.size() - extension.size() - 1));
}

Result<std::filesystem::path, std::error_code> uniqueURL(
    const std::filesystem::path& wanted,
    const std::function<Result<bool, std::error_code>(const std::filesystem::path&)>& exists) {
  const std::string name = wanted.filename().native();
  const std::string stem = pathStem(name), extension = pathExtension(name);
  const auto folder = wanted.parent_path();
  // n runs from 2 to 1 + kUniqueNameAttempts. For "facture.pdf" the first candidates are
  // "facture-2.pdf" and then "facture-3.pdf". A candidate that childPath refuses is skipped but
  // still uses up an attempt.
  for (std::int64_t n = 2; n < 2 + kUniqueNameAttempts; ++n) {
    std::string candidate = stem + "-" + std::to_string(n);
    if (!extension.empty()) candidate += "." + extension;
    auto url = childPath(folder, candidate);
    if (!url) continue;
    auto taken = exists(*url);
    if (!taken) return fail(taken.error());
    if (!*taken) return *url;
  }
  return fail(std::make_error_code(std::errc::file_exists));
}

}  // namespace tavelo
