// The temporary folder of its own that every test program runs in, and
// the check at its end: a program whose tests leave something there fails
// and names it, and the folder goes either way.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/command_output.h"
#include "tools/testsupport/files.h"

namespace fs = std::filesystem;

namespace {

// Started with ORV_GUARD_TEST_LEAVE set, the program leaves a folder that
// its owner cannot enter, holding a closed folder, in its temporary folder
// before any test runs; with ORV_GUARD_TEST_FAIL set, its test run fails
// before the tests.
class FailTheRun : public ::testing::Environment {
  void SetUp() override { ADD_FAILURE() << "asked to fail"; }
};

struct LeaveAFolder {
  LeaveAFolder() {
    if (getenv("ORV_GUARD_TEST_FAIL") != nullptr) ::testing::AddGlobalTestEnvironment(new FailTheRun);
    const char* tmp = getenv("TMPDIR");
    if (getenv("ORV_GUARD_TEST_LEAVE") == nullptr || tmp == nullptr) return;
    const std::string left = std::string(tmp) + "/left-by-a-test";
    if (mkdir(left.c_str(), 0700) != 0 || mkdir((left + "/shut").c_str(), 0700) != 0 ||
        chmod((left + "/shut").c_str(), 0) != 0 || chmod(left.c_str(), 0) != 0)
      _exit(3);
  }
} s_leave;

TEST(TempFolderGuard, TestsRunInAFolderOfTheirOwn) {
  const char* tmp = getenv("TMPDIR");
  const char* guard = getenv("ORV_TEST_TEMP_FOLDER");
  ASSERT_NE(tmp, nullptr);
  ASSERT_NE(guard, nullptr);
  EXPECT_STREQ(tmp, guard);
  EXPECT_EQ(fs::path(tmp).filename().string().rfind("orv-test-", 0), 0u) << tmp;
  struct stat st;
  ASSERT_EQ(stat(tmp, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 01777u) << "open to the users the tests become, as /tmp is";
}

// This program run again in a fresh temporary folder, with a test that
// passes: whether something is left behind decides its status, and the
// folder goes, also a folder closed to its owner. Where the run failed
// anyway, what was left stays for a look, and is named.
TEST(TempFolderGuard, WhatTheTestsLeaveFailsTheProgram) {
  const std::string given = tools_test::MakeTempDir("guard given");
  ASSERT_FALSE(given.empty());
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const struct {
    const char* name;
    bool leave, fail;
    int status;
    std::string says;  // empty: nothing
  } cases[] = {
      {"nothing left", false, false, 0, ""},
      {"a folder left", true, false, 1, "FAILED: the tests left in the temporary folder " + given + "/orv-test-"},
      {"a failed run, nothing left", false, true, 1, ""},
      {"a failed run, a folder left", true, true, 1, "What the failed tests left stays in " + given + "/orv-test-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Its standard error, where the check reports, joins its output.
    std::vector<std::string> argv{"sh", "-c", "exec \"$@\" 2>&1", "sh", "env", "-u", "ORV_TEST_TEMP_FOLDER",
                                  "TMPDIR=" + given};
    if (c.leave) argv.push_back("ORV_GUARD_TEST_LEAVE=1");
    if (c.fail) argv.push_back("ORV_GUARD_TEST_FAIL=1");
    argv.insert(argv.end(), {self, "--gtest_filter=TempFolderGuard.TestsRunInAFolderOfTheirOwn"});
    const testsupport::CommandRun run = testsupport::RunCommand(argv);
    EXPECT_NE(run.out.find("[       OK ] TempFolderGuard.TestsRunInAFolderOfTheirOwn"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.status, c.status) << run.out;
    if (c.says.empty()) {
      EXPECT_EQ(run.out.find("left"), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
      EXPECT_NE(run.out.find(": left-by-a-test\n"), std::string::npos) << run.out;
    }
    // The folder made in the one given goes, but where a failed run left
    // something in it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(given)) names.push_back(entry.path().filename().string());
    if (c.leave && c.fail) {
      ASSERT_EQ(names.size(), 1u);
      EXPECT_TRUE(fs::exists(given + "/" + names[0] + "/left-by-a-test"));
    } else {
      EXPECT_TRUE(names.empty()) << names.front();
    }
    tools_test::RemoveTree(given);
    ASSERT_EQ(mkdir(given.c_str(), 0700), 0);
  }
  tools_test::RemoveTree(given);
}

}  // namespace
