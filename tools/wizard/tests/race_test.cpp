// Root's writes of the X configuration while another user exchanges the
// names on the way to it as fast as it can, in a folder everyone may write
// with the sticky bit (as /tmp): the wizard's writes, and the write
// helper's. Whichever name each write meets, root's file and folder stay as
// they were, nothing of root's file reaches the shared folder, and a write
// that is refused names the link.

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tools/gui/WriteReport.h"
#include "tools/lib/tests/test_util.h"
#include "tools/testsupport/files.h"
#include "tools/testsupport/planted_links.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

namespace fs = std::filesystem;
using tools_test::ReadFile;
using tools_test::WriteFile;

constexpr uid_t kOther = tools_test::PlantedLinks::kOther;
// Runs of each program in each case: enough for the exchanges to fall
// between the steps of many of them, few enough to keep the case short.
constexpr int kRuns = 100;
// The other user's exchanges end by themselves after this many, or when
// the test process ends.
constexpr long kMaxExchanges = 500'000'000;
constexpr unsigned kRacerSeconds = 240;
constexpr int kStartMilliseconds = 30'000;

constexpr char kSecret[] = "only-root-may-read-this-line";

// Root's configuration, valid, with a comment that must stay root's.
const std::string kRootsConfig = std::string("# ") + kSecret +
                                 "\n"
                                 "Section \"ServerLayout\"\n\tIdentifier \"RootsLayout\"\n"
                                 "\tInputDevice \"Keyboard0\" \"CoreKeyboard\"\nEndSection\n"
                                 "Section \"InputDevice\"\n\tIdentifier \"Keyboard0\"\n\tDriver \"kbd\"\nEndSection\n";

// The other user's configuration.
const std::string kOthersConfig =
    "# the other user's file\n"
    "Section \"ServerLayout\"\n\tIdentifier \"Layout0\"\n"
    "\tInputDevice \"Keyboard0\" \"CoreKeyboard\"\nEndSection\n"
    "Section \"InputDevice\"\n\tIdentifier \"Keyboard0\"\n\tDriver \"kbd\"\nEndSection\n";

constexpr char kNotice[] = "Extension ORVCFG cannot be found\n";

std::string Without(std::string text, const std::string& part) {
  size_t at;
  while ((at = text.find(part)) != std::string::npos) text.erase(at, part.size());
  return text;
}

// Another user's process that exchanges a name with the name of their
// link in a folder, again and again, until it is stopped; it also ends
// when the test process does. A write that meets the link at the name it
// replaces puts its file in the link's place: the link is then planted
// again, so that every write has one to meet.
class Racer {
 public:
  enum class Started { kYes, kCannotReach, kCannotExchange, kFailed };

  Racer() {
    void* shared = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared != MAP_FAILED) shared_ = new (shared) Shared;
  }
  Racer(const Racer&) = delete;
  Racer& operator=(const Racer&) = delete;
  ~Racer() {
    Stop();
    if (shared_ != nullptr) munmap(shared_, sizeof(Shared));
  }

  // Starts the exchanges of `name` and `link` (which points at `target`)
  // in `dir` as `user`, and returns once the first one is made; `why` says
  // what went wrong when it is not.
  Started Start(const std::string& dir, const std::string& name, const std::string& link,
                const std::string& target, uid_t user, std::string* why) {
    if (shared_ == nullptr) {
      *why = "no shared memory";
      return Started::kFailed;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
      *why = "no pipe";
      return Started::kFailed;
    }
    const pid_t parent = getpid();
    const char* const folder = dir.c_str();
    const char* const first = name.c_str();
    const char* const second = link.c_str();
    const char* const leadsTo = target.c_str();
    const std::string plantingName = link + "-new";
    const char* const planting = plantingName.c_str();
    Shared* const shared = shared_;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(2);
      alarm(kRacerSeconds);
      if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(3);
      const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        shared->error = errno;
        shared->stage = Stage::kOpen;
        _exit(4);
      }
      long made = 0;
      for (long i = 0; i < kMaxExchanges; ++i) {
        if (syscall(SYS_renameat2, fd, first, fd, second, RENAME_EXCHANGE) != 0) {
          // A write gives its new file to the owner of the file it replaces
          // once it has its name: until then the name is root's, which
          // this user may not move.
          if (errno == EPERM && made != 0) continue;
          shared->error = errno;
          shared->stage = Stage::kExchange;
          _exit(5);
        }
        shared->exchanges.store(++made, std::memory_order_relaxed);
        if (made == 1) {
          (void)!write(ready[1], "x", 1);
          close(ready[1]);
        }
        struct stat a, b;
        if (made % 64 == 0 && fstatat(fd, first, &a, AT_SYMLINK_NOFOLLOW) == 0 &&
            fstatat(fd, second, &b, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(a.st_mode) && !S_ISLNK(b.st_mode) &&
            symlinkat(leadsTo, fd, planting) == 0) {
          if (renameat(fd, planting, fd, second) == 0) shared->planted.fetch_add(1);
          else unlinkat(fd, planting, 0);
        }
      }
      _exit(0);
    }
    close(ready[1]);
    if (pid_ < 0) {
      close(ready[0]);
      *why = "cannot fork";
      return Started::kFailed;
    }
    pollfd waiting{ready[0], POLLIN, 0};
    char byte = 0;
    const bool started = poll(&waiting, 1, kStartMilliseconds) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (started) return Started::kYes;
    Stop();
    if (shared_->stage == Stage::kNone) {
      *why = "the other user's process ended before its first exchange";
      return Started::kFailed;
    }
    *why = std::string("user ") + std::to_string(user) +
           (shared_->stage == Stage::kOpen ? " cannot open " : " cannot exchange names in ") + dir + ": " +
           std::strerror(shared_->error);
    if (shared_->stage == Stage::kOpen && shared_->error == EACCES) return Started::kCannotReach;
    if (shared_->stage == Stage::kExchange && (shared_->error == EINVAL || shared_->error == ENOSYS))
      return Started::kCannotExchange;
    return Started::kFailed;
  }

  // Stops it; false when it had already ended by itself, as after an
  // exchange that failed.
  bool Stop() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGKILL);
    int status = 0;
    pid_t reaped;
    do {
      reaped = waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    pid_ = -1;
    return reaped > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && shared_->stage == Stage::kNone;
  }

  long Exchanges() const { return shared_ != nullptr ? shared_->exchanges.load() : 0; }
  // How often the link was planted again.
  long Planted() const { return shared_ != nullptr ? shared_->planted.load() : 0; }
  std::string Failure() const {
    if (shared_ == nullptr || shared_->stage == Stage::kNone) return "";
    return std::string("an exchange failed: ") + std::strerror(shared_->error);
  }

 private:
  enum class Stage { kNone, kOpen, kExchange };
  struct Shared {
    std::atomic<long> exchanges{0};
    std::atomic<long> planted{0};
    Stage stage = Stage::kNone;
    int error = 0;
  };
  Shared* shared_ = nullptr;
  pid_t pid_ = -1;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

struct RaceCase {
  const char* name;
  // The name exchanged is a folder of the other user's on the output's way,
  // swapped with their link to root's folder; else it is the output, their
  // file swapped with their link to root's file.
  bool folder;
  bool helper;  // the write helper writes, else the wizard
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class Race : public ::testing::TestWithParam<RaceCase> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user and act for it";
    ASSERT_FALSE(dir_.path().empty());
    // The other user reaches the shared folder through this one.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    roots_ = dir_.File("etc");
    rootsFile_ = roots_ + "/xorg.conf";
    pub_ = dir_.File("pub");
    ASSERT_EQ(mkdir(roots_.c_str(), 0755), 0);
    WriteFile(rootsFile_, kRootsConfig);
    ASSERT_EQ(chmod(rootsFile_.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(pub_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(pub_.c_str(), 01777), 0);

    const std::string planted = pub_ + "/planted";
    if (GetParam().folder) {
      const std::string sub = pub_ + "/sub";
      ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
      ASSERT_EQ(chown(sub.c_str(), kOther, kOther), 0);
      output_ = sub + "/xorg.conf";
      link_ = fs::canonical(pub_).string() + "/sub";
      exchanged_ = "sub";
      ASSERT_EQ(symlink(roots_.c_str(), planted.c_str()), 0);
    } else {
      output_ = pub_ + "/xorg.conf";
      link_ = fs::canonical(pub_).string() + "/xorg.conf";
      exchanged_ = "xorg.conf";
      ASSERT_EQ(symlink(rootsFile_.c_str(), planted.c_str()), 0);
    }
    ASSERT_EQ(lchown(planted.c_str(), kOther, kOther), 0);
    WriteFile(output_, kOthersConfig);
    ASSERT_EQ(chmod(output_.c_str(), 0644), 0);
    ASSERT_EQ(chown(output_.c_str(), kOther, kOther), 0);

    // The wizard's fixture: a system root with an empty bus, the board
    // database; the helper's: the text it writes and its report.
    sysroot_ = dir_.File("root");
    WriteFile(sysroot_ + "/proc/bus/pci/devices", "");
    cards_ = dir_.File("cards");
    fs::create_directories(cards_);
    fs::copy_file(toolcfg_test::SourceDir() + "/data/orvcards", cards_ + "/orvcards");
    source_ = dir_.File("source");
    WriteFile(source_, "# the helper's text\n" + kOthersConfig);
    report_ = dir_.File("report");
  }

  // Runs `argv` as root, with the environment the wizard tests give it.
  Outcome Run(std::vector<std::string> argv) {
    const std::string out = dir_.File("run.out");
    const std::string err = dir_.File("run.err");
    const pid_t pid = fork();
    if (pid == 0) {
      std::freopen(out.c_str(), "w", stdout);
      std::freopen(err.c_str(), "w", stderr);
      unsetenv("DISPLAY");
      setenv("XORGCONFIG", output_.c_str(), 1);
      setenv("HOME", dir_.path().c_str(), 1);
      setenv("ORV_SYSROOT", sysroot_.c_str(), 1);
      // A run that does not end is a failure, not a stuck test.
      alarm(60);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Outcome o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = ReadFile(out);
    o.err = ReadFile(err);
    return o;
  }

  // One write of the wizard: refused, naming the link, or made.
  void WizardWrite(int* written) {
    Outcome o = Run({ORVWIZARD_PATH, "--cardfile", cards_, "--outputfile", output_, "--overwrite", "--orv",
                     "--output", "1", "--resolution", "1024x768"});
    EXPECT_EQ(o.out.find(kSecret), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find(kSecret), std::string::npos) << o.err;
    if (o.status == 0) {
      ++*written;
      return;
    }
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_EQ(Without(o.out, kNotice), link_ + ": " + tools_test::kNotFollowed + "\n") << o.err;
  }

  // One write of the helper for root, with or without a backup: refused,
  // naming the link, or made. (For the other user the write follows their
  // own links wherever they lead: that is what the helper is for.)
  void HelperWrite(bool backup, int* written) {
    fs::remove(report_);
    WriteFile(report_, "");
    std::vector<std::string> argv = {ORV_WRITE_HELPER_PATH};
    if (backup) argv.push_back("--backup");
    argv.insert(argv.end(), {report_, "0", source_, output_});
    Outcome o = Run(argv);
    EXPECT_EQ(o.err.find(kSecret), std::string::npos) << o.err;
    SafeWrite reported;
    const std::string report = ReadFile(report_);
    ASSERT_TRUE(ParseWriteReport(report, &reported)) << report << o.err;
    EXPECT_EQ(reported.failure.find(kSecret), std::string::npos);
    EXPECT_EQ(o.status == 0, reported.ok) << o.status << ": " << reported.failure;
    if (reported.ok) {
      ++*written;
      return;
    }
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(reported.failure, link_ + ": " + tools_test::kNotFollowed);
  }

  // Root's file and folder are as they were made: the same bytes, mode and
  // owner, and no other entry (no backup, no new file left beside it).
  void ExpectRootsUntouched() const {
    struct stat st;
    ASSERT_EQ(lstat(rootsFile_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(ReadFile(rootsFile_), kRootsConfig);
    ASSERT_EQ(lstat(roots_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(roots_)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"xorg.conf"});
  }

  // No file in the shared folder, or in a folder of the other user's in
  // it, whatever its name is now, holds root's secret, and no new file of
  // a write is left there. The names may be exchanged meanwhile: each
  // folder is read through the descriptor of the one it is in, and no link
  // is followed, so what is read is what lies there.
  void ExpectNothingOfRootsShared() const {
    const int pub = open(pub_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(pub, 0) << pub_;
    ExpectNothingOfRootsIn(pub, pub_, 0);
  }

  // As above for the folder open at `dir` (which it closes), at most two
  // folders deep.
  void ExpectNothingOfRootsIn(int dir, const std::string& path, int depth) const {
    DIR* listing = fdopendir(dir);
    if (listing == nullptr) {
      close(dir);
      ADD_FAILURE() << path << ": " << std::strerror(errno);
      return;
    }
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name[0] == '.') ADD_FAILURE() << path + "/" + name << ": a new file a write left";
      const int fd = openat(dirfd(listing), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;  // a link, or gone
      struct stat st;
      if (fstat(fd, &st) != 0) {
        close(fd);
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (depth < 2) ExpectNothingOfRootsIn(fd, path + "/" + name, depth + 1);
        else close(fd);
        continue;
      }
      std::string text;
      char block[4096];
      ssize_t n;
      while (S_ISREG(st.st_mode) && text.size() < (size_t{1} << 20) && (n = read(fd, block, sizeof block)) > 0)
        text.append(block, static_cast<size_t>(n));
      close(fd);
      EXPECT_EQ(text.find(kSecret), std::string::npos)
          << path + "/" + name << " (mode " << std::oct << (st.st_mode & 07777) << std::dec << ", owner "
          << st.st_uid << ") holds root's text";
    }
    closedir(listing);
  }

  toolcfg_test::TempDir dir_;
  std::string roots_, rootsFile_, pub_, output_, exchanged_;
  // The link's name in a refusal: where it lies, the folders on the way
  // without links.
  std::string link_;
  std::string sysroot_, cards_, source_, report_;
};

TEST_P(Race, RootsFilesStayRootsWhateverNameTheWriteMeets) {
  const RaceCase& c = GetParam();
  Racer racer;
  std::string why;
  switch (racer.Start(pub_, exchanged_, "planted", c.folder ? roots_ : rootsFile_, kOther, &why)) {
    case Racer::Started::kYes: break;
    case Racer::Started::kCannotReach:
      GTEST_SKIP() << why << ": the temporary folder lies in a folder closed to that user";
    case Racer::Started::kCannotExchange: GTEST_SKIP() << why << ": the file system cannot exchange names";
    case Racer::Started::kFailed: FAIL() << why;
  }
  int written = 0;
  for (int run = 0; run < kRuns && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    if (c.helper) {
      ASSERT_NO_FATAL_FAILURE(HelperWrite(run % 2 == 0, &written));
    } else {
      WizardWrite(&written);
    }
    ExpectRootsUntouched();
    ExpectNothingOfRootsShared();
  }
  const long exchanges = racer.Exchanges();
  EXPECT_TRUE(racer.Stop()) << "the other user's process stopped by itself: " << racer.Failure();
  EXPECT_GT(exchanges, 1);
  RecordProperty("writes_made", written);
  RecordProperty("exchanges", std::to_string(exchanges));
  RecordProperty("links_planted_again", std::to_string(racer.Planted()));
  ExpectRootsUntouched();
  ExpectNothingOfRootsShared();
  // The names exchanged are the other user's still: what a write put there
  // was given to them.
  for (const std::string& name : {exchanged_, std::string("planted")}) {
    struct stat st;
    ASSERT_EQ(lstat((pub_ + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, kOther) << name;
  }
}

const RaceCase kRaceCases[] = {
    {"WizardOutputExchanged", false, false},
    {"WizardFolderExchanged", true, false},
    {"HelperOutputExchanged", false, true},
    {"HelperFolderExchanged", true, true},
};

INSTANTIATE_TEST_SUITE_P(Writes, Race, ::testing::ValuesIn(kRaceCases),
                         [](const ::testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

}  // namespace
