// An output and its backup's name in a folder everyone may write, with the
// sticky bit (as /tmp), as another user may have planted them for root's
// write of the X configuration: links to a file of root's, to the output,
// to nowhere. Root only: the links and files are given to another user.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tools/testsupport/files.h"

namespace tools_test {

// What the tools say of a link they will not follow, after its name.
inline constexpr char kNotFollowed[] =
    "not followed: a symbolic link that another user made in a directory everyone may write";

struct PlantedLinkCase {
  enum class Output { kOthersFile, kOthersLink, kRootsLink, kOthersLinkToNothing };
  enum class Backup { kNone, kOthersLinkToRootsFile, kOthersLinkToOutput };
  const char* name;
  Output output;  // the output: another user's file, or a link (to root's file) of another user's or root's
  Backup backup;  // what the backup's name holds
  bool written;   // the write goes through; else it is refused, naming the output
};

inline const PlantedLinkCase kPlantedLinkCases[] = {
    {"the backup links to root's file", PlantedLinkCase::Output::kOthersFile,
     PlantedLinkCase::Backup::kOthersLinkToRootsFile, true},
    {"the backup links to the output", PlantedLinkCase::Output::kOthersFile,
     PlantedLinkCase::Backup::kOthersLinkToOutput, true},
    {"the output is another user's link to root's file", PlantedLinkCase::Output::kOthersLink,
     PlantedLinkCase::Backup::kNone, false},
    {"the output is another user's link to no file yet", PlantedLinkCase::Output::kOthersLinkToNothing,
     PlantedLinkCase::Backup::kNone, false},
    {"the output is root's own link", PlantedLinkCase::Output::kRootsLink, PlantedLinkCase::Backup::kNone, true},
};

class PlantedLinks {
 public:
  static constexpr uid_t kOther = 65534;

  // The shared folder and root's file, in `dir`.
  explicit PlantedLinks(const std::string& dir)
      : shared_(dir + "/shared"), output_(shared_ + "/xorg.conf"), backup_(output_ + ".bak"),
        roots_(dir + "/roots-file") {}

  const std::string& Output() const { return output_; }
  const std::string& Backup() const { return backup_; }
  // The file the output's link points at.
  const std::string& RootsFile() const { return roots_; }

  // Makes the case's files afresh, the output holding `old` (where it is a
  // link, root's file holds it).
  void Plant(const PlantedLinkCase& c, const std::string& old) {
    using Out = PlantedLinkCase::Output;
    namespace fs = std::filesystem;
    fs::create_directory(shared_);
    ASSERT_EQ(chmod(shared_.c_str(), 01777), 0);
    for (const auto& entry : fs::directory_iterator(shared_)) fs::remove(entry.path());
    fs::remove(roots_);
    const bool outputIsLink = c.output != Out::kOthersFile;
    if (c.output != Out::kOthersLinkToNothing) {
      WriteFile(roots_, outputIsLink ? old : "root:the text only root may change\n");
      ASSERT_EQ(chmod(roots_.c_str(), 0600), 0);
    }
    rootsBefore_ = ReadFile(roots_);
    if (outputIsLink) {
      ASSERT_EQ(symlink(roots_.c_str(), output_.c_str()), 0);
      if (c.output != Out::kRootsLink) ASSERT_EQ(lchown(output_.c_str(), kOther, kOther), 0);
    } else {
      WriteFile(output_, old);
      ASSERT_EQ(chmod(output_.c_str(), 0644), 0);
      ASSERT_EQ(chown(output_.c_str(), kOther, kOther), 0);
    }
    if (c.backup != PlantedLinkCase::Backup::kNone) {
      const std::string& to = c.backup == PlantedLinkCase::Backup::kOthersLinkToOutput ? output_ : roots_;
      ASSERT_EQ(symlink(to.c_str(), backup_.c_str()), 0);
      ASSERT_EQ(lchown(backup_.c_str(), kOther, kOther), 0);
    }
  }

  // What the write left, but for the new text, which is the caller's to
  // check: a refused write made nothing and changed nothing; one that went
  // through kept the old text as a regular backup with the output's mode
  // and owner, and the output's link keeps pointing at its file. Root's
  // file keeps its mode and owner, and its text unless the output leads to
  // it.
  void Check(const PlantedLinkCase& c, const std::string& old) const {
    using Out = PlantedLinkCase::Output;
    namespace fs = std::filesystem;
    const bool outputIsLink = c.output != Out::kOthersFile;
    struct stat st;
    if (!c.written) {
      EXPECT_EQ(ReadFile(roots_), rootsBefore_);
      EXPECT_EQ(fs::exists(roots_), c.output != Out::kOthersLinkToNothing) << "nothing is made where it leads";
      EXPECT_FALSE(fs::exists(fs::symlink_status(backup_)));
    } else {
      EXPECT_EQ(fs::is_symlink(output_), outputIsLink);
      if (!outputIsLink) EXPECT_EQ(ReadFile(roots_), rootsBefore_);
      ASSERT_EQ(lstat(backup_.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(ReadFile(backup_), old);
      EXPECT_EQ(st.st_mode & 07777, outputIsLink ? 0600u : 0644u);
      EXPECT_EQ(st.st_uid, outputIsLink ? 0u : kOther);
    }
    if (c.output != Out::kOthersLinkToNothing) {
      ASSERT_EQ(stat(roots_.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_uid, 0u);
    }
  }

 private:
  std::string shared_, output_, backup_, roots_;
  std::string rootsBefore_;
};

}  // namespace tools_test
