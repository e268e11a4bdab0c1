/*
 * Tests the path helpers used when filing documents: splitting a name into stem and extension,
 * finding a free name by asking an existence probe, joining one safe component onto a folder,
 * laying out year and month folders, and making partial-file names. The uniqueURL cases pass
 * lambdas in place of the file system, so the probe can answer with a plain bool or with a Result
 * carrying an error.
 */
#include "core/filing/LibraryPaths.h"

#include <gtest/gtest.h>

#include <set>

namespace tavelo {
namespace {

namespace fs = std::filesystem;

TEST(LibraryPathsTest, ExtensionAndStemOfAFileName) {
  struct Case {
    const char* name;
    const char* extension;
    const char* stem;
  };
  // Only the text after the last dot counts as the extension, and a name that starts or ends with
  // a dot has none; for example, "archive.tar.gz" gives "gz" and "archive.tar", while "a.b." keeps
  // its whole name as the stem.
  const Case cases[] = {
      {"facture.PDF", "PDF", "facture"}, {"archive.tar.gz", "gz", "archive.tar"}, {".hidden", "", ".hidden"},
      {"EDF.", "", "EDF."},              {"EDF", "", "EDF"},                       {"a.b.", "", "a.b."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathExtension(c.name), c.extension) << c.name;
    EXPECT_EQ(pathStem(c.name), c.stem) << c.name;
  }
}

TEST(LibraryPathsTest, UniqueNamesCountFromTwoBeforeTheExtension) {
  // EDF.pdf and EDF-2.pdf are taken, so the search tries -2 and then -3 before ".pdf"; "/l/EDF."
  // has an empty extension, so the suffix goes after its dot, giving "EDF.-2".
  std::set<fs::path> taken{"/l/EDF.pdf", "/l/EDF-2.pdf", "/l/EDF", "/l/EDF."};
  auto exists = [&](const fs::path& p) { return taken.count(p) > 0; };
  EXPECT_EQ(uniqueURL("/l/EDF.pdf", exists).value(), "/l/EDF-3.pdf");
  EXPECT_EQ(uniqueURL("/l/EDF", exists).value(), "/l/EDF-2");
  EXPECT_EQ(uniqueURL("/l/EDF.", exists).value(), "/l/EDF.-2");
}

TEST(LibraryPathsTest, UniqueNameSearchEndsOnAFailedExaminationOrAtItsBound) {
  std::int64_t asked = 0;
  auto denied = [&](const fs::path&) -> Result<bool, std::error_code> {
    ++asked;
    return fail(std::make_error_code(std::errc::permission_denied));
  };
  auto refused = uniqueURL("/l/EDF.pdf", denied);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), std::errc::permission_denied);
  // One call only: the first failing probe ends the search, and its error is returned unchanged.
  EXPECT_EQ(asked, 1);

  // asked still holds 1 from the denied probe, so after the bound the total is 1 plus
  // kUniqueNameAttempts, and running out is reported as file_exists.
  auto allTaken = [&](const fs::path&) -> Result<bool, std::error_code> { return ++asked > 0; };
  auto full = uniqueURL("/l/EDF.pdf", allTaken);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), std::errc::file_exists);
  EXPECT_EQ(asked, 1 + kUniqueNameAttempts);
}

TEST(LibraryPathsTest, ChildPathTakesOnlyOnePlainComponent) {
  EXPECT_EQ(childPath("/lib/2026", "EDF.pdf"), fs::path("/lib/2026/EDF.pdf"));
  EXPECT_EQ(childPath("/lib/2026/", "EDF.pdf"), fs::path("/lib/2026/EDF.pdf"));
  // The last name holds an embedded NUL, so it is built with an explicit length of 3; a C string
  // would stop at the NUL.
  for (std::string name : {std::string(""), std::string("."), std::string(".."), std::string("/etc/passwd"),
                           std::string("a/b"), std::string("a\0b", 3)})
    EXPECT_FALSE(childPath("/lib", name)) << name;
}

TEST(LibraryPathsTest, LibraryLayout) {
  auto dated = libraryFolders("/lib", DocumentDate::make(2026, 9, 3));
  EXPECT_EQ(dated.year, fs::path("/lib/2026"));
  EXPECT_EQ(dated.month, fs::path("/lib/2026/2026-09"));
  // With no date, the year folder is the library itself and the month folder is "sans-date"
  // directly below it.
  auto undated = libraryFolders("/lib", std::nullopt);
  EXPECT_EQ(undated.year, fs::path("/lib"));
  EXPECT_EQ(undated.month, fs::path("/lib/sans-date"));

  auto partial = newPartialFileName();
  EXPECT_TRUE(isPartialFileName(partial));
  // The name is the prefix followed by exactly 36 characters, and each call gives a different
  // name.
  EXPECT_EQ(partial.size(), kPartialPrefix.size() + 36);
  EXPECT_NE(partial, newPartialFileName());
  EXPECT_FALSE(isPartialFileName(".Tavelo-partial-x"));
}

}  // namespace
}  // namespace tavelo
