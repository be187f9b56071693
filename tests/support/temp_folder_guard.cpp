// Linked into every test program (orv_test).
//
// A test program runs with a temporary folder of its own: a new folder in
// the one it was given (TMPDIR, else /tmp), named in TMPDIR for its tests
// and every program they start. When the program ends, the folder must be
// empty. What its tests left there is named on standard error and removed,
// and the program fails: a test that leaves a folder behind (one it closed
// and could not remove, say, as only root ignores the rights) fails where
// it runs, for root and for an ordinary user alike, and other programs
// running at the same time do not count. When a test failed, what the
// tests left stays, named, for a look at its files, as their own fixture
// folders do then.
//
// A program started with such a folder already made for it (a death test
// that runs the program again, a program a test starts) uses that folder
// and leaves it to the program that made it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kGuardVariable[] = "ORV_TEST_TEMP_FOLDER";

// Plain data: the check runs after the program's objects are destroyed.
char g_folder[PATH_MAX];
pid_t g_owner = 0;
bool g_testFailed = false;

// Notes a failed test run: the framework's own objects are gone by the
// check at exit.
class FailureNote : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    if (!unit.Passed()) g_testFailed = true;
  }
};

// Removes the tree at `path`: each folder is opened to its owner before it
// is read, so that a folder a test closed goes too.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      RemoveTree(path + "/" + entry->d_name);
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

void CheckTheFolderIsEmpty() {
  if (g_folder[0] == '\0' || getpid() != g_owner) return;
  std::string left;
  if (DIR* dir = opendir(g_folder)) {
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      left += std::string(left.empty() ? "" : ", ") + entry->d_name;
    }
    closedir(dir);
  }
  if (left.empty()) {
    rmdir(g_folder);
    return;
  }
  if (g_testFailed) {
    std::fprintf(stderr, "What the failed tests left stays in %s: %s\n", g_folder, left.c_str());
    return;
  }
  RemoveTree(g_folder);
  std::fprintf(stderr, "FAILED: the tests left in the temporary folder %s: %s\n", g_folder, left.c_str());
  std::fflush(nullptr);
  _exit(1);
}

// Before the program's own static objects are made, so that the check at
// exit runs after every one of them is gone (a fixture that lives as long
// as the process removes its folder then).
__attribute__((constructor(101))) void MakeATemporaryFolder() {
  const char* given = getenv("TMPDIR");
  const char* made = getenv(kGuardVariable);
  if (made != nullptr && given != nullptr && std::strcmp(made, given) == 0) return;
  const int length = std::snprintf(g_folder, sizeof g_folder, "%s/orv-test-XXXXXX",
                                   given != nullptr && given[0] != '\0' ? given : "/tmp");
  if (length < 0 || static_cast<size_t>(length) >= sizeof g_folder || mkdtemp(g_folder) == nullptr) {
    g_folder[0] = '\0';
    return;
  }
  // As open as /tmp: tests that become another user reach their folders.
  if (chmod(g_folder, 01777) != 0 || setenv(kGuardVariable, g_folder, 1) != 0 ||
      setenv("TMPDIR", g_folder, 1) != 0) {
    rmdir(g_folder);
    g_folder[0] = '\0';
    return;
  }
  g_owner = getpid();
  atexit(CheckTheFolderIsEmpty);
}

// After the framework's own start-up, which the listener needs.
[[maybe_unused]] const bool g_failureNoted = [] {
  if (g_folder[0] != '\0') ::testing::UnitTest::GetInstance()->listeners().Append(new FailureNote);
  return true;
}();

}  // namespace
