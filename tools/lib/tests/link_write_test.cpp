// How the tools' write treats symbolic links: the output is followed, but
// not through a link that someone else may have planted in a directory
// everyone may write, and the backup's name is always replaced, never
// followed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// A chain of links is followed as far as the kernel follows one, and no
// further: one more is refused at once as a loop.
TEST_F(LinkWrite, AChainLongerThanTheKernelFollowsIsALoop) {
  constexpr int kKernelLinks = 40;
  for (const int links : {kKernelLinks, kKernelLinks + 1}) {
    SCOPED_TRACE(links);
    const std::string dir = top_.File("chain" + std::to_string(links));
    std::filesystem::create_directory(dir);
    // link0 -> link1 -> ... -> the file
    for (int i = 0; i < links; ++i) {
      const std::string to = i + 1 == links ? file_ : dir + "/link" + std::to_string(i + 1);
      ASSERT_TRUE(Link(to, dir + "/link" + std::to_string(i), me_));
    }
    std::string target;
    const SafeWrite got = ResolveForWrite((dir + "/link0").c_str(), me_, &target);
    if (links == kKernelLinks) {
      EXPECT_TRUE(got.ok) << got.failure;
      EXPECT_EQ(target, file_);
    } else {
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(got.error, ELOOP);
      const SafeWrite written = ReplaceFileFor((dir + "/link0").c_str(), "new\n", me_, true);
      EXPECT_FALSE(written.ok);
      EXPECT_EQ(written.error, ELOOP);
      EXPECT_EQ(ReadFile(file_), "the file\n");
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir + "/link0.bak")));
    }
  }
}

// A device or a pipe is never replaced by a regular file, with a backup or
// without one, nor read.
TEST_F(LinkWrite, OnlyARegularFileIsReplaced) {
  const std::string pipe = top_.File("sub/pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::vector<std::string> paths{pipe};
  const std::string device = top_.File("sub/null");
  if (me_ == 0 && mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) paths.push_back(device);
  for (const std::string& path : paths) {
    for (const bool backup : {true, false}) {
      SCOPED_TRACE(path + (backup ? ", with a backup" : ", without one"));
      const SafeWrite got = ReplaceFileFor(path.c_str(), "new\n", me_, backup);
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(got.failure, path + ": not a regular file");
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_FALSE(S_ISREG(st.st_mode));
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".bak")));
    }
  }
  // Nothing else was made beside them.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(top_.File("sub"))) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, paths.size());
  if (paths.size() == 1) GTEST_SKIP() << "the device case needs root to make a device";
}

// Another user who owns names in a folder everyone may write (as /tmp) may
// swap them while root writes there: their file for their link to a file
// of root's, their folder on the way for their link to a folder of root's,
// a link at the backup's name, a link at the name of a file about to be
// made. Whatever the step at which a name is swapped, the write changes no
// file of root's and makes nothing in root's folder, no text of root's
// lands in a file the other user owns or may read, and a write that is
// refused names the link.
TEST_F(LinkWrite, NamesSwappedAtEachStepOfTheWriteChangeNothingOfRoots) {
  if (me_ != 0) GTEST_SKIP() << "needs root to make another user's files and links";
  namespace fs = std::filesystem;
  const std::string secret = "# root's own configuration, root:secret\n";
  const std::string theirs = "# the other user's configuration\n";
  const std::string pub = top_.File("sticky");
  const std::string rootsFile = top_.File("roots-file");
  const std::string rootsFolder = top_.File("roots");
  enum class Name { kOutput, kBackup, kFolder, kNewOutput };
  const struct {
    const char* name;
    Name swapped;
    std::string path;  // the write's path
    std::string link;  // where the other user's link goes
    std::string to;    // what it points at
  } names[] = {
      {"the output", Name::kOutput, pub + "/xorg.conf", pub + "/xorg.conf", rootsFile},
      {"the backup", Name::kBackup, pub + "/xorg.conf", pub + "/xorg.conf.bak", rootsFile},
      {"a folder on the way", Name::kFolder, pub + "/sub/xorg.conf", pub + "/sub", rootsFolder},
      {"a file about to be made", Name::kNewOutput, pub + "/new.conf", pub + "/new.conf", rootsFile},
  };
  const struct {
    WriteStep step;
    const char* name;
  } steps[] = {
      {WriteStep::kStart, "before the walk"},
      {WriteStep::kWalked, "once walked"},
      {WriteStep::kRead, "once the old text is read"},
      {WriteStep::kBackupMade, "once the backup's new file is made"},
      {WriteStep::kBackedUp, "once the backup has its name"},
      {WriteStep::kNewMade, "once the new text's file is made"},
      {WriteStep::kReplaced, "once the new text has the name"},
  };
  const struct {
    const char* name;
    std::function<SafeWrite(const std::string&)> write;
  } writes[] = {
      {"the wizard's write", [](const std::string& p) { return WriteFileWithBackup(p.c_str(), "new text\n"); }},
      {"the write for a user, with a backup",
       [](const std::string& p) { return ReplaceFileFor(p.c_str(), "new text\n", 0, true); }},
      {"the write for a user, without one",
       [](const std::string& p) { return ReplaceFileFor(p.c_str(), "new text\n", 0, false); }},
  };
  // Whether a file holds root's text where the other user may read it.
  std::function<void(const std::string&)> expectNoSecretFor = [&](const std::string& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      struct stat st;
      const std::string path = entry.path().string();
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      if (S_ISDIR(st.st_mode)) {
        expectNoSecretFor(path);
      } else if (S_ISREG(st.st_mode) && (st.st_uid == kOther || (st.st_mode & S_IROTH) != 0)) {
        EXPECT_EQ(ReadFile(path).find("root:secret"), std::string::npos) << path << " is theirs to read";
      }
    }
  };
  int step = 0;
  for (const auto& n : names) {
    for (const auto& when : steps) {
      const WriteStep at = when.step;
      for (const auto& w : writes) {
        SCOPED_TRACE(std::string(n.name) + " swapped " + when.name + ", " + w.name);
        // The scene afresh: root's file and folder, the other user's file
        // and folder in the sticky folder.
        fs::remove_all(pub);
        fs::remove_all(rootsFolder);
        fs::create_directory(pub);
        ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
        WriteFile(rootsFile, secret);
        ASSERT_EQ(chmod(rootsFile.c_str(), 0600), 0);
        fs::create_directory(rootsFolder);
        ASSERT_EQ(chmod(rootsFolder.c_str(), 0700), 0);
        WriteFile(rootsFolder + "/xorg.conf", secret);
        ASSERT_EQ(chmod((rootsFolder + "/xorg.conf").c_str(), 0600), 0);
        for (const std::string& file : {pub + "/xorg.conf", pub + "/sub/xorg.conf"}) {
          WriteFile(file, theirs);
          ASSERT_EQ(chmod(file.c_str(), 0644), 0);
          ASSERT_EQ(chown(file.c_str(), kOther, kOther), 0);
        }
        ASSERT_EQ(chown((pub + "/sub").c_str(), kOther, kOther), 0);
        // At the step, the other user moves their name aside and puts
        // their link in its place, once.
        bool swapped = false;
        SetWriteStepHook([&](WriteStep now) {
          if (now != at || swapped) return;
          swapped = true;
          if (fs::exists(fs::symlink_status(n.link)))
            ASSERT_EQ(rename(n.link.c_str(), (pub + "/moved-" + std::to_string(++step)).c_str()), 0);
          ASSERT_TRUE(Link(n.to, n.link, kOther));
        });
        const SafeWrite got = w.write(n.path);
        SetWriteStepHook(nullptr);
        // Root's file and folder are as they were.
        EXPECT_EQ(ReadFile(rootsFile), secret);
        const Owned root = OwnerOf(rootsFile);
        EXPECT_EQ(root.uid, 0u);
        EXPECT_EQ(root.mode, 0600u);
        std::vector<std::string> inRoots;
        for (const auto& entry : fs::directory_iterator(rootsFolder)) inRoots.push_back(entry.path().filename());
        EXPECT_EQ(inRoots, std::vector<std::string>{"xorg.conf"});
        EXPECT_EQ(ReadFile(rootsFolder + "/xorg.conf"), secret);
        EXPECT_EQ(OwnerOf(rootsFolder + "/xorg.conf").mode, 0600u);
        expectNoSecretFor(pub);
        if (!got.ok) {
          // Only a swap before the walk, or a name taken before a new file
          // gets it, stops the write; the link is named.
          EXPECT_TRUE(at == WriteStep::kStart || n.swapped == Name::kNewOutput) << got.failure;
          EXPECT_EQ(got.failure.rfind(n.link + ": ", 0), 0u) << got.failure;
        } else {
          EXPECT_FALSE(at == WriteStep::kStart && n.swapped != Name::kBackup) << "the link was followed";
        }
        // No new file of the write's is left anywhere.
        for (const auto& entry : fs::recursive_directory_iterator(pub)) {
          const std::string base = entry.path().filename();
          EXPECT_NE(base.rfind(".xorg.conf", 0), 0u) << entry.path();
          EXPECT_NE(base.rfind(".new.conf", 0), 0u) << entry.path();
        }
      }
    }
  }
}

}  // namespace
