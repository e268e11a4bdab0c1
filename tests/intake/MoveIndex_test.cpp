// The journal's moves by the place a file left: which move of a document's
// file is the latest, which moves count, and paths compared as the pipeline
// compares them.
#include "core/intake/MoveIndex.h"

#include <gtest/gtest.h>

#include "core/platform/MountTable.h"
#include "core/platform/NormalPath.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace tavelo;

namespace {

FileOperation move(const fs::path& from, const fs::path& to, std::optional<Uuid> document,
                   FileOperation::State state = FileOperation::State::done, std::optional<Uuid> reverts = std::nullopt) {
  static double clock = 1.7e9;
  FileOperation op;
  op.id = Uuid::random();
  op.batchID = Uuid::random();
  op.kind = FileOperation::Kind::move;
  op.source = from;
  op.destination = to;
  op.state = state;
  op.date = (clock += 0.001);
  op.documentID = document;
  op.reverts = reverts;
  return op;
}

}  // namespace

TEST(MoveIndexTest, TheLatestMoveOfTheDocumentsFileFromThePlaceCounts) {
  tavelo::testing::TempDir work;
  const fs::path inbox = work / "Entrée";
  const fs::path library = work / "Factures";
  const Uuid mine = Uuid::random();
  const Uuid other = Uuid::random();
  tavelo::testing::writeFile(library / "present.pdf", "x");

  const FileOperation filed = move(inbox / "a.pdf", library / "a.pdf", mine);
  // An undo's move back carries no document of its own: it counts through the
  // move it reverts.
  const FileOperation back = move(library / "a.pdf", inbox / "a.pdf", std::nullopt, FileOperation::State::done, filed.id);
  const FileOperation refiled = move(inbox / "a.pdf", library / "a-2.pdf", mine);
  const FileOperation failed = move(inbox / "a.pdf", library / "a-3.pdf", mine, FileOperation::State::failed);
  const FileOperation undone = move(inbox / "b.pdf", library / "b.pdf", mine, FileOperation::State::undone);
  const FileOperation pendingGone = move(inbox / "c.pdf", library / "absent.pdf", mine, FileOperation::State::pending);
  const FileOperation pendingThere = move(inbox / "d.pdf", library / "present.pdf", mine, FileOperation::State::pending);
  const FileOperation someoneElse = move(inbox / "e.pdf", library / "e.pdf", other);
  const MoveIndex moves({filed, back, refiled, failed, undone, pendingGone, pendingThere, someoneElse});

  struct Case {
    const char* what;
    fs::path place;
    Uuid document;
    const FileOperation* expected;
  };
  const Case cases[] = {
      {"the later of two moves from the same place; a failed one never", inbox / "a.pdf", mine, &refiled},
      {"an undo's move, through the move it reverts", library / "a.pdf", mine, &back},
      {"the same place written with . and ..", inbox / "x" / ".." / "." / "a.pdf", mine, &refiled},
      {"an undone move does not count", inbox / "b.pdf", mine, nullptr},
      {"a pending move whose destination is missing does not count", inbox / "c.pdf", mine, nullptr},
      {"a pending move whose destination exists counts", inbox / "d.pdf", mine, &pendingThere},
      {"another document's move is not this one's", inbox / "e.pdf", mine, nullptr},
      {"nor is this one's the other's", inbox / "a.pdf", other, nullptr},
      {"a place no move left", inbox / "z.pdf", mine, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FileOperation* found = moves.latestMoveFrom(c.place, c.document);
    if (!c.expected) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->id, c.expected->id);
    }
  }
}

// The index's key of a path, taken as it is when it is already standard, is
// the path made absolute and normal, whatever its text.
TEST(MoveIndexTest, KeyOfAPathIsItsStandardForm) {
  const auto standard = [](const fs::path& location) {
    std::error_code ec;
    fs::path absolute = fs::absolute(location, ec);
    if (ec) absolute = location;
    return absolute.lexically_normal().native();
  };
  for (const char* text : {"/in/a.pdf", "/in//a.pdf", "//in/a.pdf", "/in/./a.pdf", "/in/x/../a.pdf", "/in/.",
                           "/in/..", "/in/", "/..", "/", "//", "/in/...pdf", "/in/..a/.b", "/in/a.", "/in/.../a",
                           "/in/Entrée/\xff.pdf", "in/a.pdf", "./a.pdf", "../a.pdf", "a", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MoveIndex::keyOf(std::string(text)), standard(text));
    EXPECT_EQ(MoveIndex::keyOf(fs::path(text)), standard(text));
    EXPECT_EQ(MoveIndex::standardised(text).native(), standard(text));
  }
}

// Every place that standardises a path goes through NormalPath: the index's
// keys keep a trailing separator (as the pipeline's paths do), the mount
// table's points drop it (so that equal mount points compare equal), and
// both give what they gave when each had its own copy of the rule.
TEST(MoveIndexTest, EveryCallersKeysAgreeWithNormalPath) {
  const struct {
    const char* given;
    const char* kept;     // the index's key, and the pipeline's standard form
    const char* dropped;  // the mount table's point, and the filer's and watcher's form
  } cases[] = {
      {"/media/usb", "/media/usb", "/media/usb"},
      {"/media/usb/", "/media/usb/", "/media/usb"},
      {"/media//usb///", "/media/usb/", "/media/usb"},
      {"/media/./usb/../usb/", "/media/usb/", "/media/usb"},
      {"/media/usb/x/..", "/media/usb/", "/media/usb"},
      {"/media/usb/.", "/media/usb/", "/media/usb"},
      {"/media/cl\xc3\xa9 USB/", "/media/cl\xc3\xa9 USB/", "/media/cl\xc3\xa9 USB"},
      {"/", "/", "/"},
      {"//", "//", "//"},  // two leading separators may name another root: kept
      {"/..", "/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(MoveIndex::keyOf(std::string(c.given)), c.kept);
    EXPECT_EQ(MoveIndex::keyOf(fs::path(c.given)), c.kept);
    EXPECT_EQ(MoveIndex::standardised(c.given).native(), c.kept);
    EXPECT_EQ(absoluteNormalPath(c.given, TrailingSeparator::keep).native(), c.kept);
    EXPECT_EQ(absoluteNormalPath(c.given).native(), c.dropped);
    // A mount point (the table lists none with "." or "..") holds a file
    // below it, and is given back without its trailing separator.
    if (std::string_view(c.given).find("/.") != std::string_view::npos) continue;
    const fs::path inside = fs::path(c.dropped) / "Factures" / "a.pdf";
    EXPECT_EQ(mountPointOf(inside, {fs::path(c.given)}).native(), c.dropped);
  }
}
