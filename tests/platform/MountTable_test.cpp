/*
 * Checks the mount-table helpers. parseMountInfo reads mount points from mountinfo lines, and
 * mountPointOf picks the deepest listed mount point above a path. liesAtOrBelow compares whole
 * path components, and volumeHolding maps a folder, existing or not, to the volume holding it.
 * StandInMountTable gives fixed tables, so volume lookup is tested without real mounts; the last
 * test reads the live system table.
 */
#include "core/platform/MountTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/StandInMountTable.h"
#include "tests/support/TempDir.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using testing::StandInMountTable;
using testing::TempDir;

TEST(MountTableTest, MountInfoLinesGiveTheirMountPointsUnescaped) {
  // The fifth field is the mount point, with octal escapes: \040 is a space and \134 a backslash.
  // The fourth field, such as /sous, is not returned. The garbage line and the empty line give
  // nothing.
  const char* text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "35 22 0:30 / /dev/shm rw,nosuid,nodev shared:4 - tmpfs tmpfs rw\n"
      "61 22 8:17 / /media/alice/Mes\\040Archives rw,nosuid master:2 - vfat /dev/sdb1 rw\n"
      "62 22 8:18 /sous /mnt/lien\\134x rw - ext4 /dev/sdb2 rw\n"
      "garbage\n"
      "\n";
  const std::vector<fs::path> expected = {"/", "/dev/shm", "/media/alice/Mes Archives", "/mnt/lien\\x"};
  EXPECT_EQ(parseMountInfo(text), expected);
}

TEST(MountTableTest, TheLongestMountPointAboveAPathHoldsIt) {
  const std::vector<fs::path> table = {"/", "/media/a", "/media/a/b", "/home"};
  struct Case {
    const char* path;
    const char* mountPoint;
  };
  // /media/ab shares text with /media/a but not a whole component, so it falls to /.
  for (const Case c : {Case{"/media/a/x/y", "/media/a"}, Case{"/media/a", "/media/a"}, Case{"/media/ab", "/"},
                       Case{"/media/a/b/c", "/media/a/b"}, Case{"/", "/"}, Case{"/homes/u", "/"},
                       Case{"/home/u", "/home"}}) {
    EXPECT_EQ(mountPointOf(c.path, table), fs::path(c.mountPoint)) << c.path;
  }
  // With an empty table, / is still returned.
  EXPECT_EQ(mountPointOf("/srv/x", {}), fs::path("/"));
}

TEST(MountTableTest, APathLiesAtOrBelowAnotherByWholeComponents) {
  struct Case {
    const char* path;
    const char* base;
    bool below;
  };
  // A trailing separator on the base changes nothing. A sibling that shares a textual prefix, or a
  // parent of the base, is not below it.
  for (const Case c : {Case{"/media/a", "/media/a", true}, Case{"/media/a/b", "/media/a", true},
                       Case{"/media/a/b", "/", true}, Case{"/", "/", true}, Case{"/media/a", "/media/a/", true},
                       Case{"/media/ab", "/media/a", false}, Case{"/media", "/media/a", false},
                       Case{"/", "/media/a", false}, Case{"/mnt/a", "/media/a", false}}) {
    EXPECT_EQ(liesAtOrBelow(c.path, c.base), c.below) << c.path << " under " << c.base;
  }
}

TEST(MountTableTest, AMissingFolderIsHeldWhereItsNearestExistingFolderIs) {
  TempDir dir;
  const fs::path real = fs::canonical(dir.path());
  const fs::path volume = real / "usb";
  fs::create_directory(volume);
  // The link leads to the volume folder, so a path through it must be found on the volume, not on
  // the temp folder's own mount.
  fs::create_directory_symlink(volume, real / "lien");
  StandInMountTable mounted({"/", volume});
  StandInMountTable unmounted({"/"});
  // Factures and Factures/2026 are never created; each must be placed by its nearest existing
  // ancestor.
  for (const fs::path& folder :
       {volume, volume / "Factures", volume / "Factures" / "2026", real / "lien" / "Factures"}) {
    EXPECT_EQ(*volumeHolding(folder, mounted), volume) << folder;
    EXPECT_EQ(*volumeHolding(folder, unmounted), fs::path("/")) << folder;
  }
  EXPECT_EQ(*volumeHolding(real / "ailleurs" / "x", mounted), fs::path("/"));
}

TEST(MountTableTest, TheSystemTableKnowsTheRootAndTheSharedMemoryVolume) {
  auto table = systemMountTable().mountPoints();
  ASSERT_TRUE(table.ok());
  EXPECT_NE(std::find(table->begin(), table->end(), fs::path("/")), table->end());
  if (std::find(table->begin(), table->end(), fs::path("/dev/shm")) == table->end())
    GTEST_SKIP() << "/dev/shm is not a mount point here";
  // A temp folder inside /dev/shm: its missing Factures child must be held by /dev/shm when the
  // system table is read.
  TempDir shm("/dev/shm");
  EXPECT_EQ(*volumeHolding(shm / "Factures", systemMountTable()), fs::path("/dev/shm"));
}

}  // namespace
}  // namespace tavelo
