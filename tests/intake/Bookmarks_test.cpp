#include "core/intake/Bookmarks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/StandInMountTable.h"
#include "tests/support/TempDir.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using tavelo::testing::TempDir;
using tavelo::testing::writeFile;

struct BookmarksTest : ::testing::Test {
  TempDir root;
  fs::path folder = fs::canonical(root.path()) / "Factures";
  BookmarksTest() { fs::create_directory(folder); }
};

TEST_F(BookmarksTest, RoundTrip) {
  auto data = Bookmarks::create(folder / ".");
  ASSERT_TRUE(data.ok());
  auto resolved = Bookmarks::resolve(*data);
  ASSERT_TRUE(resolved.ok()) << resolved.error().description();
  EXPECT_EQ(resolved->url, folder);
  EXPECT_FALSE(resolved->isStale);
  EXPECT_FALSE(resolved->refreshedData.has_value());
}

TEST_F(BookmarksTest, FolderReplacedAtTheSamePathIsStaleWithFreshData) {
  auto data = Bookmarks::create(folder);
  ASSERT_TRUE(data.ok());
  fs::rename(folder, root / "Factures-ancien");
  fs::create_directory(folder);

  auto resolved = Bookmarks::resolve(*data);
  ASSERT_TRUE(resolved.ok()) << resolved.error().description();
  EXPECT_EQ(resolved->url, folder);
  EXPECT_TRUE(resolved->isStale);
  ASSERT_TRUE(resolved->refreshedData.has_value());

  auto again = Bookmarks::resolve(*resolved->refreshedData);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->url, folder);
  EXPECT_FALSE(again->isStale);
}

// A folder on the way to the chosen one moved and a link was left at its old
// place: the folder is still found, but at its new canonical path, and the
// bookmark should be saved again.
TEST_F(BookmarksTest, FolderReachedThroughANewLinkIsStaleAtItsRealPlace) {
  const fs::path parent = fs::canonical(root.path()) / "Papiers";
  fs::create_directory(parent);
  const fs::path chosen = parent / "Factures";
  fs::create_directory(chosen);
  auto data = Bookmarks::create(chosen);
  ASSERT_TRUE(data.ok());
  const fs::path moved = fs::canonical(root.path()) / "Archives";
  fs::rename(parent, moved);
  fs::create_directory_symlink(moved, parent);

  auto resolved = Bookmarks::resolve(*data);
  ASSERT_TRUE(resolved.ok()) << resolved.error().description();
  EXPECT_EQ(resolved->url, moved / "Factures");
  EXPECT_TRUE(resolved->isStale);
  EXPECT_TRUE(resolved->refreshedData.has_value());
}

// The chosen folder itself was replaced by a link, to a folder elsewhere or
// to its own new place: that is not the folder the user chose, in either
// record version (with or without the library's volume).
TEST_F(BookmarksTest, FolderReplacedByALinkCannotBeResolved) {
  const BookmarkData plain = *Bookmarks::create(folder);
  const BookmarkData withVolume = *Bookmarks::withLibraryVolume(plain, fs::canonical(root.path()));
  const fs::path elsewhere = fs::canonical(root.path()) / "Ailleurs";
  fs::create_directory(elsewhere);
  fs::remove(folder);
  fs::create_directory_symlink(elsewhere, folder);
  const BookmarkError expected =
      BookmarkError::cannotResolve("Le dossier « " + folder.string() + " » a été remplacé par un lien.");
  for (const BookmarkData& data : {plain, withVolume}) {
    auto resolved = Bookmarks::resolve(data);
    ASSERT_FALSE(resolved.ok()) << resolved->url;
    EXPECT_EQ(resolved.error(), expected);
  }
}

TEST_F(BookmarksTest, MissingFolderCannotBeResolvedNorBookmarked) {
  auto data = Bookmarks::create(folder);
  ASSERT_TRUE(data.ok());
  fs::remove(folder);

  auto resolved = Bookmarks::resolve(*data);
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error(),
            BookmarkError::cannotResolve("Le dossier « " + folder.string() + " » est introuvable."));

  auto created = Bookmarks::create(folder);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), BookmarkError::cannotCreate(folder.string()));
  EXPECT_EQ(created.error().description(), "cannotCreate(\"" + folder.string() + "\")");

  writeFile(root / "plain.txt", "pas un dossier");
  EXPECT_FALSE(Bookmarks::create(root / "plain.txt").ok());
}

TEST_F(BookmarksTest, GarbageGivesCannotResolve) {
  BookmarkData valid = *Bookmarks::create(folder);
  BookmarkData wrongVersion = valid;
  wrongVersion[4] = 2;
  BookmarkData truncated(valid.begin(), valid.end() - 1);
  BookmarkData longer = valid;
  longer.push_back('x');
  BookmarkData headerOnly(valid.begin(), valid.begin() + 26);

  for (const BookmarkData& garbage : {BookmarkData{}, BookmarkData{'h', 'e', 'l', 'l', 'o'}, wrongVersion, truncated,
                                      longer, headerOnly, BookmarkData(4096, 0xFF)}) {
    auto resolved = Bookmarks::resolve(garbage);
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error(), BookmarkError::cannotResolve("Les données du signet sont illisibles."));
  }
}

// A bookmark made without the security scope fails the first (scoped)
// attempt and resolves through the second.
TEST_F(BookmarksTest, BookmarkWithoutScopeResolvesThroughThePlainAttempt) {
  BookmarkData plain = *Bookmarks::create(folder);
  plain[5] = 0;  // the flags byte
  auto resolved = Bookmarks::resolve(plain);
  ASSERT_TRUE(resolved.ok()) << resolved.error().description();
  EXPECT_EQ(resolved->url, folder);
  EXPECT_FALSE(resolved->isStale);
}

TEST_F(BookmarksTest, LibraryVolumeIsKeptInTheBookmarkBesideWhatItHeldBefore) {
  const BookmarkData before = *Bookmarks::create(folder);  // as stored before volumes were kept
  EXPECT_EQ(Bookmarks::libraryVolume(before), std::nullopt);
  auto kept = Bookmarks::withLibraryVolume(before, "/media/alice/Mes Archives");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(Bookmarks::libraryVolume(*kept), fs::path("/media/alice/Mes Archives"));
  auto resolved = Bookmarks::resolve(*kept);
  ASSERT_TRUE(resolved.ok()) << resolved.error().description();
  EXPECT_EQ(resolved->url, folder);
  EXPECT_FALSE(resolved->isStale);
  EXPECT_EQ(resolved->libraryVolume, fs::path("/media/alice/Mes Archives"));
  // Kept again, replaced; never for garbage or a relative mount point.
  EXPECT_EQ(Bookmarks::libraryVolume(*Bookmarks::withLibraryVolume(*kept, "/")), fs::path("/"));
  EXPECT_FALSE(Bookmarks::withLibraryVolume(BookmarkData{'x'}, "/").has_value());
  EXPECT_FALSE(Bookmarks::withLibraryVolume(before, "media").has_value());

  BookmarkData cut(kept->begin(), kept->end() - 1);
  BookmarkData longer = *kept;
  longer.push_back('x');
  BookmarkData noVolume(kept->begin(), kept->begin() + static_cast<std::ptrdiff_t>(before.size()));
  BookmarkData unknownVersion = *kept;
  unknownVersion[4] = 3;
  for (const BookmarkData& garbage : {cut, longer, noVolume, unknownVersion}) {
    auto refused = Bookmarks::resolve(garbage);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), BookmarkError::cannotResolve("Les données du signet sont illisibles."));
  }
}

// The library is the mount point of a volume. Unplugged, an empty folder of
// the disk below stands at its path: another folder, so the bookmark is
// stale, but it must not be saved again pointing there.
TEST_F(BookmarksTest, EmptyMountPointOfAnAbsentVolumeIsNotTakenForTheLibrary) {
  const BookmarkData mark = *Bookmarks::withLibraryVolume(*Bookmarks::create(folder), folder);
  fs::rename(folder, root / "débranché");
  fs::create_directory(folder);

  testing::StandInMountTable unplugged({"/"});
  auto resolved = Bookmarks::resolve(mark, unplugged);
  ASSERT_TRUE(resolved.ok()) << resolved.error().description();
  EXPECT_EQ(resolved->url, folder);
  EXPECT_TRUE(resolved->isStale);
  EXPECT_FALSE(resolved->refreshedData.has_value());
  EXPECT_EQ(resolved->libraryVolume, folder);

  // On its volume, a folder replaced at the same path is refreshed as
  // before, and the fresh data keeps the volume.
  testing::StandInMountTable mounted({"/", folder});
  resolved = Bookmarks::resolve(mark, mounted);
  ASSERT_TRUE(resolved.ok());
  ASSERT_TRUE(resolved->refreshedData.has_value());
  EXPECT_EQ(Bookmarks::libraryVolume(*resolved->refreshedData), folder);
  EXPECT_FALSE(Bookmarks::resolve(*resolved->refreshedData, mounted)->isStale);
}

TEST_F(BookmarksTest, ScopedAccessPassesTheBodysResultAndErrors) {
  EXPECT_EQ(Bookmarks::withScopedAccess(folder, [] { return 42; }), 42);
  EXPECT_THROW(Bookmarks::withScopedAccess(folder, []() -> int { throw std::runtime_error("échec"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace tavelo
