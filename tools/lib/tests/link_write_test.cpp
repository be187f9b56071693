// How the tools' write treats symbolic links: the output is followed, but
// not through a link that someone else may have planted in a directory
// everyone may write, and the backup's name is always replaced, never
// followed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/lib/File.h"
#include "tools/lib/tests/test_util.h"

namespace {

using namespace toolcfg_test;

constexpr uid_t kOther = 65534;

struct Owned {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

Owned OwnerOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

bool IsRegular(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A tree of directories with links in them, some made by another user.
class LinkWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(top_.path().empty());
    me_ = geteuid();
    // The tree must be reachable by the directories' other owners too.
    ASSERT_EQ(chmod(top_.path().c_str(), 0755), 0);
    file_ = top_.File("file");
    WriteFile(file_, "the file\n");
    for (const char* dir : {"sticky", "stickyTheirs", "open", "closedSticky", "sub"})
      std::filesystem::create_directory(top_.File(dir));
    // As /tmp: everyone may write, the sticky bit set.
    chmod(top_.File("sticky").c_str(), 01777);
    chmod(top_.File("stickyTheirs").c_str(), 01777);
    // Everyone may write, no sticky bit: anyone may replace any name there
    // anyway, so a link there is no more planted than its directory.
    chmod(top_.File("open").c_str(), 0777);
    // The sticky bit, but only its owner may write.
    chmod(top_.File("closedSticky").c_str(), 01755);
  }

  // A link at `path` to `to`, made by `owner`; false when it cannot be
  // given to that owner.
  bool Link(const std::string& to, const std::string& path, uid_t owner) {
    if (symlink(to.c_str(), path.c_str()) != 0) return false;
    return owner == me_ || lchown(path.c_str(), owner, owner) == 0;
  }

  TempDir top_;
  uid_t me_ = 0;
  std::string file_;
};

TEST_F(LinkWrite, LinksInDirectoriesEveryoneMayWriteAreFollowedOnlyWhenNotPlanted) {
  const bool root = me_ == 0;
  // Another user than the one who runs the test, whoever that is.
  const uid_t other = me_ == kOther ? kOther - 1 : kOther;
  if (root) ASSERT_EQ(chown(top_.File("stickyTheirs").c_str(), other, other), 0);
  const std::string missing = top_.File("sticky/nothing-here");
  // The chain's second link, another user's in a sticky directory.
  const std::string second = top_.File("sticky/second");
  const struct {
    const char* name;
    const char* link;  // where the link is, in the tree
    uid_t owner;       // who made it
    std::string to;    // what it points at
    const char* path;  // the path written, in the tree
    bool followed;
    std::string target;  // where the write goes when followed
  } cases[] = {
      {"another user's link in a sticky directory", "sticky/xorg.conf", other, file_, "sticky/xorg.conf", false,
       ""},
      {"the user's own link there", "sticky/xorg.conf", me_, file_, "sticky/xorg.conf", true, file_},
      {"the directory owner's link there", "stickyTheirs/xorg.conf", other, file_, "stickyTheirs/xorg.conf",
       true, file_},
      {"another user's link where everyone may write, no sticky bit", "open/xorg.conf", other, file_,
       "open/xorg.conf", true, file_},
      {"another user's link in a sticky directory only its owner writes", "closedSticky/xorg.conf", other, file_,
       "closedSticky/xorg.conf", true, file_},
      {"another user's link to a directory on the way", "sticky/etc", other, top_.path(), "sticky/etc/file",
       false, ""},
      {"the user's link to a directory on the way", "sticky/etc", me_, top_.path(), "sticky/etc/file", true,
       file_},
      {"a chain that passes another user's link", "sub/first", me_, second, "sub/first", false, ""},
      {"a relative link and a way back up", "sub/rel", me_, "../sub/../file", "sub/./rel", true, file_},
      {"a link that leads nowhere stays itself", "sub/dangling", me_, missing, "sub/dangling", true,
       top_.File("sub/dangling")},
      {"another user's link that leads nowhere", "sticky/dangling", other, missing, "sticky/dangling", false, ""},
  };
  ASSERT_TRUE(!root || Link(file_, second, other));
  int skipped = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a link or a directory to another user, as the
    // chain's second link is.
    if (!root && (c.owner != me_ || c.to == second)) {
      ++skipped;
      continue;
    }
    const std::string link = top_.File(c.link);
    ASSERT_TRUE(Link(c.to, link, c.owner)) << std::strerror(errno);
    std::string target = "untouched";
    const SafeWrite got = ResolveForWrite(top_.File(c.path).c_str(), me_, &target);
    EXPECT_EQ(got.ok, c.followed) << got.failure;
    if (c.followed) {
      EXPECT_EQ(target, c.target);
    } else {
      EXPECT_EQ(target, "untouched");
      EXPECT_NE(got.failure.find(": not followed: a symbolic link that another user made in a directory "
                                 "everyone may write"),
                std::string::npos)
          << got.failure;
      EXPECT_EQ(got.failure.rfind(top_.File("sticky/"), 0), 0u) << "the link is named: " << got.failure;
    }
    std::filesystem::remove(link);
  }
  if (skipped > 0) GTEST_SKIP() << skipped << " cases of another user's links need root to give a link away";
}

// The user a write is made for decides, not the process: the helper that
// writes for the GUI's user runs as root.
TEST_F(LinkWrite, TheUserTheWriteIsForDecides) {
  if (me_ != 0) GTEST_SKIP() << "needs root to give a directory away";
  const std::string dir = top_.File("stickyTheirs");
  ASSERT_EQ(chown(dir.c_str(), kOther, kOther), 0);
  // Root's link in a sticky directory of another user's.
  const std::string link = dir + "/xorg.conf";
  ASSERT_TRUE(Link(file_, link, 0));
  std::string target;
  EXPECT_TRUE(ResolveForWrite(link.c_str(), 0, &target).ok);
  EXPECT_FALSE(ResolveForWrite(link.c_str(), 1234, &target).ok);
  const SafeWrite refused = ReplaceFileFor(link.c_str(), "new\n", 1234, true);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.failure, link + ": not followed: a symbolic link that another user made in a directory "
                                    "everyone may write");
  EXPECT_EQ(ReadFile(file_), "the file\n");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link + ".bak")));
  EXPECT_TRUE(ReplaceFileFor(link.c_str(), "new\n", 0, true).ok);
  EXPECT_EQ(ReadFile(file_), "new\n");
}

TEST_F(LinkWrite, ALoopIsNamed) {
  const std::string a = top_.File("sub/a");
  const std::string b = top_.File("sub/b");
  ASSERT_TRUE(Link(b, a, me_));
  ASSERT_TRUE(Link(a, b, me_));
  std::string target;
  const SafeWrite got = ResolveForWrite(a.c_str(), me_, &target);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, ELOOP);
  EXPECT_EQ(got.failure, a + ": " + std::strerror(ELOOP));
}

// The backup's name is replaced by a regular file with the old text and
// the file's mode and owner, whatever it held: a link there is never
// written through.
TEST_F(LinkWrite, TheBackupReplacesALinkAtItsName) {
  const bool root = me_ == 0;
  const std::string dir = top_.File("sticky");
  const std::string output = dir + "/xorg.conf";
  const std::string backup = output + ".bak";
  const std::string other = top_.File("others-file");
  const uid_t owner = root ? kOther : me_;
  const struct {
    const char* name;
    std::string to;  // what the backup's link points at
    bool inPlaceAllowed;  // the wizard's write, else the GUI's
  } cases[] = {
      {"the backup links to another file", other, true},
      {"the backup links to another file, never written in place", other, false},
      {"the backup links to the output", output, true},
      {"the backup links nowhere", top_.File("nowhere"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(output, "old text\n");
    ASSERT_EQ(chmod(output.c_str(), 0644), 0);
    if (root) ASSERT_EQ(chown(output.c_str(), kOther, kOther), 0);
    WriteFile(other, "another file\n");
    ASSERT_EQ(chmod(other.c_str(), 0600), 0);
    std::filesystem::remove(backup);
    ASSERT_TRUE(Link(c.to, backup, owner));
    const SafeWrite got = c.inPlaceAllowed ? WriteFileWithBackup(output.c_str(), "new text\n")
                                           : ReplaceFileWithBackup(output.c_str(), "new text\n");
    ASSERT_TRUE(got.ok) << got.failure;
    EXPECT_EQ(ReadFile(output), "new text\n");
    ASSERT_TRUE(IsRegular(backup));
    EXPECT_EQ(ReadFile(backup), "old text\n");
    const Owned kept = OwnerOf(backup);
    EXPECT_EQ(kept.mode, 0644u);
    EXPECT_EQ(kept.uid, owner);
    EXPECT_EQ(ReadFile(other), "another file\n");
    const Owned untouched = OwnerOf(other);
    EXPECT_EQ(untouched.mode, 0600u);
    EXPECT_EQ(untouched.uid, me_);
    EXPECT_FALSE(std::filesystem::exists(top_.File("nowhere")));
    // Nothing else is left in the directory.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 2u);
  }
}

}  // namespace
