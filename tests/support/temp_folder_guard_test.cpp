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
// before any test runs.
struct LeaveAFolder {
  LeaveAFolder() {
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
// passes: whether something is left behind decides its status. A folder
// closed to its owner goes too.
TEST(TempFolderGuard, AProgramWhoseTestsLeaveAFolderFailsAndLeavesNothing) {
  const std::string given = tools_test::MakeTempDir("guard given");
  ASSERT_FALSE(given.empty());
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "a folder left" : "nothing left");
    // Its standard error, where the check reports, joins its output.
    std::vector<std::string> argv{"sh", "-c", "exec \"$@\" 2>&1", "sh", "env", "-u", "ORV_TEST_TEMP_FOLDER",
                                  "TMPDIR=" + given};
    if (leave) argv.push_back("ORV_GUARD_TEST_LEAVE=1");
    argv.insert(argv.end(), {self, "--gtest_filter=TempFolderGuard.TestsRunInAFolderOfTheirOwn"});
    const testsupport::CommandRun run = testsupport::RunCommand(argv);
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
    if (leave) {
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_NE(run.out.find("FAILED: the tests left in the temporary folder " + given + "/orv-test-"),
                std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find(": left-by-a-test\n"), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
    }
    EXPECT_TRUE(fs::is_empty(given)) << "the folder goes either way";
  }
  tools_test::RemoveTree(given);
}

}  // namespace
