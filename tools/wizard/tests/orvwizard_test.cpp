// Black-box runs of orvwizard on seed files in a scratch directory, with a
// fixture system root for the probes.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/lib/parser/xconfig.h"
#include "tools/lib/tests/test_util.h"
#include "tools/lib/tests/xorg_oracle.h"
#include "tools/testsupport/files.h"
#include "tools/testsupport/fixture_root.h"
#include "tools/testsupport/planted_links.h"

namespace {

using toolcfg_test::ReadFile;
using toolcfg_test::TempDir;
using toolcfg_test::WriteFile;

// Filled in by Run. `status` is the exit code, or 128 plus the signal number when the wizard was
// killed: SIGALRM (14) from the 60-second alarm gives 142, so a hang never looks like the status 1
// that the error tests expect. `out` and `err` hold all the text the run wrote to stdout and
// stderr.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// The smallest file the wizard takes as a start: one ServerLayout and the InputDevice it names,
// with no Screen, Device, Monitor or Modes. Tests write it with --overwrite and compare the `.bak`
// to it byte for byte, so any change here shows up in those comparisons.
const char* const kSeed = R"(Section "ServerLayout"
	Identifier     "Layout0"
	InputDevice    "Keyboard0" "CoreKeyboard"
EndSection

Section "InputDevice"
	Identifier     "Keyboard0"
	Driver         "kbd"
EndSection
)";

// A Monitor that uses two different Modes sections.
const char* const kTwoModes = R"(Section "ServerLayout"
	Identifier     "Layout0"
	Screen         "S0"
	InputDevice    "Keyboard0" "CoreKeyboard"
EndSection
Section "InputDevice"
	Identifier     "Keyboard0"
	Driver         "kbd"
EndSection
Section "Modes"
	Identifier "A"
EndSection
Section "Modes"
	Identifier "B"
EndSection
Section "Monitor"
	Identifier "M0"
	UseModes "A"
	UseModes "B"
EndSection
Section "Device"
	Identifier "D0"
	Driver "orv"
EndSection
Section "Screen"
	Identifier "S0"
	Device "D0"
	Monitor "M0"
	DefaultDepth 16
EndSection
)";

constexpr const char* kExampleModeLine =
    "2560x1600,268.0,2560,2608,2640,2720,1600,1603,1609,1646,+hsync,-vsync";

// The board of the fixture bus: a two-output orv board without KVD.
constexpr uint16_t kFixtureSubsysId = 0x0101;

// Each test gets a fresh TempDir. `conf_` is the configuration path that Run hands over through
// XORGCONFIG and WithFile. `root_` is a fake system root handed over as ORV_SYSROOT. `program_` is
// the binary that Run executes.
class Wizard : public ::testing::Test {
 protected:
  // Builds a fixture root whose bus is empty until InstallBoard runs, and puts a copy of the board
  // database into the scratch directory.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    conf_ = dir_.File("xorg.conf");
    root_ = dir_.File("root");
    std::filesystem::create_directories(root_ + "/proc/bus/pci");
    // An empty device listing means the probes find no board, so ProbeReportWithoutBoardSaysSo
    // reports "card 0" with no bus id.
    WriteFile(root_ + "/proc/bus/pci/devices", "");
    // --cardfile names a directory, and the wizard looks for a file called `orvcards` inside it,
    // as the message "can't open card files : <dir>/orvcards" in the database test shows.
    std::filesystem::copy_file(toolcfg_test::SourceDir() + "/data/orvcards",
                               dir_.File("orvcards"));
  }

  // Puts the maker's board on the fixture bus, with the installed X driver
  // module and kernel module.
  void InstallBoard() {
    // Puts the board with subsystem id kFixtureSubsysId under `root_`. ProbeReportWithBoard then
    // finds it at PCI:1:0:0.
    tools_test::WriteFixtureBoard(root_, kFixtureSubsysId);
    const std::string drivers = root_ + "/usr/lib/xorg/modules/drivers";
    std::filesystem::create_directories(drivers);
    // With this driver module in place, the probe reports a real orv version (1.4.7) instead of
    // 0.0.0.
    std::filesystem::copy_file(ORV_FIXTURE_ORV_SO, drivers + "/orv_drv.so");
    // The kernel module is placed under the release string of the running kernel, as uname reports
    // it. With it in place the probe says "orv_kernel true"; without it, false.
    struct utsname names;
    uname(&names);
    const std::string kernel = root_ + "/lib/modules/" + names.release + "/kernel";
    std::filesystem::create_directories(kernel);
    WriteFile(kernel + "/orv.ko", "module");
  }

  // Runs the wizard; `uid`, when given, is the user it runs as, and
  // `limitFileSize` bounds the size of the files it writes.
  Result Run(std::vector<std::string> args, bool withCardFile = true, uid_t uid = 0,
             rlim_t limitFileSize = RLIM_INFINITY) {
    // The fixture's card directory goes first. A case that passes its own --cardfile calls Run
    // with `withCardFile` false, so the two options do not collide.
    if (withCardFile) args.insert(args.begin(), {"--cardfile", dir_.path()});
    const std::string out = dir_.File("run.out");
    const std::string err = dir_.File("run.err");
    // The child sends stdout and stderr to files and the parent reads them after waitpid, so there
    // is no pipe that could fill up and block. Each run reopens the files with "w", which drops
    // the text of the run before it.
    pid_t pid = fork();
    if (pid == 0) {
      std::freopen(out.c_str(), "w", stdout);
      std::freopen(err.c_str(), "w", stderr);
      // Takes away the caller's DISPLAY so that a run does not depend on the session the tests are
      // started from.
      unsetenv("DISPLAY");
      // These values are read from `conf_` when the child starts, so a test that assigns a new
      // `conf_` before calling Run points the search at the new file. HOME is the scratch
      // directory, one more place along the search path.
      setenv("XORGCONFIG", conf_.c_str(), 1);
      setenv("HOME", dir_.path().c_str(), 1);
      // Only ProbeReportOnThisMachineRuns sets this. It removes ORV_SYSROOT so the wizard probes
      // the real machine.
      if (realSystemRoot_) {
        unsetenv("ORV_SYSROOT");
      } else {
        setenv("ORV_SYSROOT", root_.c_str(), 1);
      }
      // The group is set before the user, because after setuid to an ordinary user the process may
      // no longer change its group. The gid is taken to be the same number as the uid. Status 126
      // marks a failed setup, and 127 below marks a failed exec.
      if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
      // The limit is set in the child only, with equal soft and hard values, so only the wizard's
      // own writes are bounded.
      if (limitFileSize != RLIM_INFINITY) {
        // A write past the limit then fails with EFBIG instead of a signal.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{limitFileSize, limitFileSize};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      }
      // A run that does not end is a failure, not a stuck test.
      alarm(60);
      // argv[0] is the program path. `args` is a copy owned by this frame, so its buffers stay
      // alive up to execv.
      std::vector<char*> argv{program_.data()};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program_.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the atexit handlers and stdio buffers this
      // child shares with the test process.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    // The status is the exit code for a normal exit, otherwise 128 plus the signal number.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }

  // The seed rewritten by the wizard for two independent outputs.
  void WriteDualIndependent() {
    WriteFile(conf_, kSeed);
    // Later tests start from this file: two Screen, Device and Monitor sets, and a `.bak` equal to
    // kSeed.
    Result r = Run(WithFile({"--overwrite", "--output", "2", "--independent"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // The path option and the configuration file of this scratch directory.
  std::vector<std::string> WithFile(std::vector<std::string> args) {
    // Reads `conf_` at call time, so a test that reassigns `conf_` first gets the new path.
    args.insert(args.begin(), {"--outputfile", conf_});
    return args;
  }

  void ExpectServerAccepts(const std::string& path) {
    // The check is skipped without a word when there is no X server binary or the test is not
    // root. Acceptance is only checked where both hold.
    if (toolcfg_test::XorgBinary().empty() || getuid() != 0) return;
    toolcfg_test::XorgVerdict verdict = toolcfg_test::RunXorg(path);
    EXPECT_TRUE(verdict.ran) << verdict.output;
    EXPECT_FALSE(verdict.refused) << verdict.output << "\n" << ReadFile(path);
  }

  // Runs the wizard from this test's own folder, where a user other than
  // the one that built it can reach it: the build tree may lie in a folder
  // only its owner can enter (root's home). False, with the reason, when
  // `uid` cannot reach the test's folder either.
  ::testing::AssertionResult RunFromOwnFolder(uid_t uid) {
    // Makes the copy and its folder readable and executable by everyone (0755). Any failure in
    // copying or changing the mode ends here with a message.
    const std::string bin = dir_.File("bin");
    std::error_code ec;
    std::filesystem::create_directories(bin, ec);
    const std::string copy = bin + "/orvwizard";
    if (ec || !std::filesystem::copy_file(ORVWIZARD_PATH, copy, ec) || chmod(bin.c_str(), 0755) != 0 ||
        chmod(copy.c_str(), 0755) != 0)
      return ::testing::AssertionFailure() << "cannot copy the wizard to " << copy;
    // The child takes on `uid` and asks whether it may execute the copy. access checks against the
    // real uid, which setuid has just changed. Exit 2 means the user could not be switched, exit 1
    // means no access.
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
      _exit(access(copy.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return ::testing::AssertionFailure() << "user " << uid << " cannot reach " << copy
                                           << ": the temporary folder lies in a folder closed to it";
    // `program_` is replaced only on success, so every later Run in the test executes the copy.
    program_ = copy;
    return ::testing::AssertionSuccess();
  }

  // `dir_` is made in the fixture's constructor, so its path exists before SetUp derives `conf_`
  // and `root_` from it.
  TempDir dir_;
  std::string conf_;
  std::string root_;
  // The default is the build-tree binary. RunFromOwnFolder may replace it with a copy.
  std::string program_ = ORVWIZARD_PATH;
  // The wizard runs on the machine's own system root, not the fixture's.
  bool realSystemRoot_ = false;
};

// A line the wizard writes to stdout in these runs, first of all, as VersionAndAbbreviations
// shows. Most checks remove it with Without so they compare only the rest.
constexpr const char* kNotice = "Extension ORVCFG cannot be found\n";

// Removes every occurrence of `part`, searching again from the start after each removal. For
// example, kNotice followed by "Version 1.1.3\n", with `part` set to kNotice, gives "Version
// 1.1.3\n".
std::string Without(std::string text, const std::string& part) {
  size_t at;
  while ((at = text.find(part)) != std::string::npos) text.erase(at, part.size());
  return text;
}

// What the wizard says of another user's link at `path` that it will not
// follow: the link's name where it lies, the folders on the way without
// links (the temporary folder may be reached through one).
std::string NotFollowed(const std::string& path) {
  // Only the parent folder is made canonical, which resolves any link on the way to the temporary
  // folder (for example if /tmp is a link). The file name is kept as it is, so the planted link
  // itself is not resolved. canonical throws if the parent folder does not exist.
  const std::filesystem::path link(path);
  return (std::filesystem::canonical(link.parent_path()) / link.filename()).string() + ": " +
         tools_test::kNotFollowed + "\n";
}

// `option` is the layout switch and `where` is the position the second Screen line must carry
// relative to the first.
struct LayoutCase {
  const char* option;
  int where;
};

TEST_F(Wizard, WritesTwoDisplaysAndRewritesIdentically) {
  // The position constants come from the parser header and match what the parser stores in
  // `where`.
  const LayoutCase cases[] = {{"--horizontal", kConfPosRightOf}, {"--vertical", kConfPosBelow}};
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.option);
    WriteFile(conf_, kSeed);
    const std::vector<std::string> args =
        WithFile({"--overwrite", "--output", "2", "--independent", c.option});
    Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Apart from the notice, the only thing said on stdout is the path that was written.
    EXPECT_EQ(Without(r.out, kNotice), "Writing config file to `" + conf_ + "'\n");
    // The backup holds the file as it was before this run.
    EXPECT_EQ(ReadFile(conf_ + ".bak"), kSeed);

    toolcfg_test::Parsed parsed = toolcfg_test::ParsePath(conf_);
    ASSERT_NE(parsed.file, nullptr) << parsed.err;
    // The layout's adjacency list has one entry per Screen line, and there must be exactly two.
    XConfAdjacency* first = parsed.file->layouts->adjacencies;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->next, nullptr);
    EXPECT_STREQ(first->screen_name, "orvwizard_screen_0");
    EXPECT_STREQ(first->next->screen_name, "orvwizard_screen_1");
    // The second screen is placed relative to the first: to its right for --horizontal, below it
    // for --vertical.
    EXPECT_EQ(first->next->where, c.where);
    EXPECT_STREQ(first->next->refscreen, "orvwizard_screen_0");
    for (int i = 0; i < 2; ++i) {
      const std::string n = std::to_string(i);
      XConfScreen* s = xf86findScreen(("orvwizard_screen_" + n).c_str(), parsed.file->screens);
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s->device_name, ("orvwizard_device_" + n).c_str());
      EXPECT_STREQ(s->monitor_name, ("orvwizard_monitor_" + n).c_str());
      EXPECT_EQ(s->default_depth, 16);
      ASSERT_NE(s->device, nullptr);
      EXPECT_STREQ(s->device->driver, "orv");
      EXPECT_EQ(s->device->screen, i);
      ASSERT_NE(s->monitor, nullptr);
      ASSERT_NE(s->monitor->modes_links, nullptr);
      // Each Monitor links to the Modes section that holds the wizard's mode lines.
      EXPECT_STREQ(s->monitor->modes_links->name, "OrvaneModeLine");
    }
    bool loadsCfg = false;
    // Walks every Load entry of the Module section, because the orvcfg module may be at any
    // position.
    for (XConfLoad* l = parsed.file->modules->loads; l != nullptr; l = l->next)
      loadsCfg = loadsCfg || std::string(l->name) == "orvcfg";
    EXPECT_TRUE(loadsCfg);
    ExpectServerAccepts(conf_);

    // A second identical run must give the same bytes, and since the new `.bak` now equals the
    // written file, the backup is made from the file as it stands at each run.
    const std::string written = ReadFile(conf_);
    r = Run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(conf_), written);
    EXPECT_EQ(ReadFile(conf_ + ".bak"), written);
  }
}

TEST_F(Wizard, MergedAndXineramaFilesAreAcceptedAndStable) {
  // One run each for merge, xinerama and independent. Each vector's element [3] is the mode
  // switch, which the trace shows.
  const std::vector<std::vector<std::string>> runs = {
      {"--overwrite", "--output", "2", "--merge", "--resolution", "1280x1024", "--vrefresh", "75"},
      {"--overwrite", "--output", "2", "--xinerama", "--vertical", "--bpp", "24", "--gl", "off",
       "--edid", "off", "--dvi", "on", "--rotate", "cw"},
      {"--overwrite", "--output", "4", "--independent", "--bm", "off"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[3]);
    WriteFile(conf_, kSeed);
    Result r = Run(WithFile(args));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ExpectServerAccepts(conf_);
    const std::string written = ReadFile(conf_);
    // Run a second time on its own output, the file must not change.
    ASSERT_EQ(Run(WithFile(args)).status, 0);
    EXPECT_EQ(ReadFile(conf_), written);
  }
  // The last run: four separate screens, bus mastering off on each Device.
  toolcfg_test::Parsed parsed = toolcfg_test::ParsePath(conf_);
  ASSERT_NE(parsed.file, nullptr);
  int screens = 0;
  for (XConfAdjacency* a = parsed.file->layouts->adjacencies; a; a = a->next) ++screens;
  EXPECT_EQ(screens, 4);
  // Every Device section, not only the first, must carry both options.
  for (XConfDevice* d = parsed.file->devices; d != nullptr; d = d->next) {
    EXPECT_STREQ(xf86findOptionValue(d->options, "BusMastering"), "off");
    EXPECT_STREQ(xf86findOptionValue(d->options, "S4I"), "on");
  }
}

TEST_F(Wizard, MergeWritesTheMergedOptionsOnOneScreen) {
  WriteFile(conf_, kSeed);
  Result r = Run(WithFile({"--overwrite", "--output", "2", "--merge", "--vertical", "--resolution",
                           "1280x1024", "--vrefresh", "75"}));
  // Merge mode puts both outputs on a single Screen, so the adjacency list has one entry.
  ASSERT_EQ(r.status, 0) << r.err;
  toolcfg_test::Parsed parsed = toolcfg_test::ParsePath(conf_);
  ASSERT_NE(parsed.file, nullptr);
  XConfAdjacency* line = parsed.file->layouts->adjacencies;
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->next, nullptr);
  XConfScreen* s = line->screen;
  EXPECT_STREQ(xf86findOptionValue(s->options, "MergedFB"), "on");
  EXPECT_STREQ(xf86findOptionValue(s->options, "Monitor2Position"), "Below");
  // Each merged value joins the two outputs' settings with '-': the resolution 1280x1024 gives
  // "1280x1024-1280x1024", and 75 Hz gives "75-75".
  EXPECT_STREQ(xf86findOptionValue(s->options, "MetaModes"), "1280x1024-1280x1024");
  EXPECT_STREQ(xf86findOptionValue(s->options, "Monitor2VRefresh"), "75-75");
  EXPECT_STREQ(xf86findOptionValue(s->options, "Monitor2HSync"), "30 - 90");
  // The Monitor's own refresh range is one range starting at the requested 75 Hz.
  ASSERT_EQ(s->monitor->n_vrefresh, 1);
  EXPECT_EQ(s->monitor->vrefresh[0].lo, 75.0f);
  EXPECT_STREQ(s->displays->modes->name, "1280x1024");
}

// `args` holds the options that break a rule, and `message` is the exact line expected on stdout.
struct RuleCase {
  std::vector<std::string> args;
  const char* message;
};

TEST_F(Wizard, RuleViolationsWriteNothing) {
  const RuleCase cases[] = {
      {{"--qlb", "--kvd", "on", "--output", "2"}, "kvd option cannot be used with qlb driver"},
      {{"--output", "2", "--merge", "--bpp", "16,24"}, "only one bpp supported in this mode."},
      {{"--output", "2", "--merge", "--vrefresh", "60,75"},
       "only one refresh rate supported in this mode."},
      {{"--output", "2", "--merge", "--rotate", "cw,ccw"},
       "only one rotate mode supported in this mode."},
      {{"--output", "2", "--merge", "--resolution", "1024x768,1280x1024"},
       "only one resolution supported in this mode."},
      {{"--output", "3", "--independent", "--rotate", "cw"}, "rotate not supported in this mode"},
      {{"--output", "2", "--independent", "--vrefresh", "55,60"},
       "A refresh rate is lower than 60Hz"},
      {{"--output", "2", "--independent", "--vrefresh", "60,120"},
       "A refresh rate is higher than 100Hz."},
      {{"--output", "2", "--independent", "--vrefresh", "-1,120"},
       "A refresh rate is higher than 100Hz."},
      {{"--qlb", "--output", "3", "--independent"}, "qlb driver supports 2 outputs maximum"},
      {{"--output", "5", "--independent"}, "orv driver supports 4 outputs maximum"},
      {{"--kvd", "on", "--output", "3", "--independent"}, "kvd boards support 2 or 4 outputs only"},
      {{"--output", "2", "--square"},
       "square layout is only for kvd boards in 4 outputs config."},
      {{"--kvd", "on", "--output", "4", "--vertical"},
       "vertical layout is not supported for kvd boards."},
      {{"--bpp", "32"}, "bpp can only be 8, 16 or 24."},
      {{"--output", "2", "--xinerama", "--bpp", "16,24"},
       "In Xinerama mode, bit per pixel must be the same for every displays"},
  };
  // Each case starts again from the seed. --overwrite is added so the refusal comes from the rule
  // itself, not from the contents of the file. A refusal leaves the file as it was and makes no
  // backup.
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.message);
    WriteFile(conf_, kSeed);
    std::vector<std::string> args = WithFile(c.args);
    args.push_back("--overwrite");
    Result r = Run(args);
    EXPECT_NE(r.status, 0);
    // Rule messages go to stdout, and nothing else is written there.
    EXPECT_EQ(Without(r.out, kNotice), std::string(c.message) + "\n");
    EXPECT_EQ(ReadFile(conf_), kSeed);
    EXPECT_FALSE(std::filesystem::exists(conf_ + ".bak"));
  }
}

// Each case records what the file must hold after applying `args`.
struct FollowUpCase {
  std::vector<std::string> args;
  int where;       // position of the second Screen line
  bool xinerama;   // ServerLayout option "Xinerama" "on"
  int depth;
};

// A change that names no layout or mode keeps the file's; one that names
// them applies them, also without --output.
TEST_F(Wizard, FollowUpChangesKeepOrApplyTheLayout) {
  // The cases run one after another on the same file, each starting from the previous result. The
  // start is two independent outputs, vertical, depth 16.
  WriteFile(conf_, kSeed);
  ASSERT_EQ(Run(WithFile({"--overwrite", "--output", "2", "--independent", "--vertical"})).status,
            0);
  // The order carries state. --bpp 24 keeps the vertical layout, and depth 24 stays until --bpp
  // 16. --xinerama turns the option on, and it stays on through --bpp 16. --independent turns it
  // off again but keeps the vertical position.
  const FollowUpCase cases[] = {
      {{"--bpp", "24"}, kConfPosBelow, false, 24},
      {{"--output", "2", "--independent"}, kConfPosBelow, false, 24},
      {{"--horizontal"}, kConfPosRightOf, false, 24},
      {{"--vertical"}, kConfPosBelow, false, 24},
      {{"--xinerama"}, kConfPosBelow, true, 24},
      {{"--bpp", "16"}, kConfPosBelow, true, 16},
      {{"--independent"}, kConfPosBelow, false, 16},
  };
  for (const FollowUpCase& c : cases) {
    // `args[0]` is enough to tell the cases apart in the trace.
    SCOPED_TRACE(c.args[0]);
    Result r = Run(WithFile(c.args));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    toolcfg_test::Parsed parsed = toolcfg_test::ParsePath(conf_);
    ASSERT_NE(parsed.file, nullptr) << parsed.err;
    XConfAdjacency* first = parsed.file->layouts->adjacencies;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->next, nullptr);
    EXPECT_EQ(first->next->where, c.where);
    const char* xinerama = xf86findOptionValue(parsed.file->layouts->options, "Xinerama");
    // An absent Xinerama option counts the same as off.
    EXPECT_EQ(xinerama != nullptr && std::string(xinerama) == "on", c.xinerama);
    EXPECT_EQ(first->screen->default_depth, c.depth);
    ExpectServerAccepts(conf_);
  }
}

// "-1" as a rate marks a panel driven by a mode line: its Monitor takes the
// wide range and the other rate is still checked.
TEST_F(Wizard, ModeLineRateTakesTheWideRange) {
  ASSERT_NO_FATAL_FAILURE(WriteDualIndependent());
  // The rates are given without --output or --overwrite, so the existing two-output layout is kept
  // and each output gets its own rate.
  Result r = Run(WithFile({"--vrefresh", "-1,75"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  toolcfg_test::Parsed parsed = toolcfg_test::ParsePath(conf_);
  ASSERT_NE(parsed.file, nullptr);
  XConfAdjacency* first = parsed.file->layouts->adjacencies;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->next, nullptr);
  XConfMonitor* m0 = first->screen->monitor;
  XConfMonitor* m1 = first->next->screen->monitor;
  // For the "-1" output, the Monitor gets the range 60 to 90 Hz. The other output is held to
  // exactly 75 Hz.
  ASSERT_EQ(m0->n_vrefresh, 1);
  EXPECT_EQ(m0->vrefresh[0].lo, 60.0f);
  EXPECT_EQ(m0->vrefresh[0].hi, 90.0f);
  ASSERT_EQ(m1->n_vrefresh, 1);
  EXPECT_EQ(m1->vrefresh[0].lo, 75.0f);
  EXPECT_EQ(m1->vrefresh[0].hi, 75.0f);
  ExpectServerAccepts(conf_);
}

TEST_F(Wizard, TwoModesSectionsInUseAreRefused) {
  WriteFile(conf_, kTwoModes);
  // --bpp 32 would also break a rule, yet the message is about the Modes sections. The file is
  // checked first, and nothing is written.
  Result r = Run(WithFile({"--bpp", "32"}));
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(Without(r.out, kNotice),
            "The current configuration file contains at least 2 modes section. Please merge the "
            "modes section together or use the switch --overwrite to fix the problem.\n");
  EXPECT_EQ(ReadFile(conf_), kTwoModes);
}

TEST_F(Wizard, BoardCapabilityMismatchPrintsTheHint) {
  // With the board on the bus, each change is compared with the board's capabilities from the
  // database.
  InstallBoard();
  ASSERT_NO_FATAL_FAILURE(WriteDualIndependent());
  const std::string written = ReadFile(conf_);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--gl", "off"}, "GL attribute doesn't match board capability.\n"},
      {{"--output", "4", "--independent"}, "number of output exceed board capability.\n"},
      {{"--kvd", "on", "--output", "2"}, "Kvd attribute doesn't match board capability.\n"},
  };
  // The cases all run on the same file. Each is refused with its own reason and the fixed advice
  // line, and the file stays as WriteDualIndependent left it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Result r = Run(WithFile(c.args));
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(Without(r.out, kNotice),
              std::string(c.message) + "Please change configuration or use --overwrite switch\n");
    EXPECT_EQ(ReadFile(conf_), written);
  }
  // Without the capability checks the same change goes through.
  EXPECT_EQ(Run(WithFile({"--gl", "off", "--ignorecap"})).status, 0);
}

// More outputs than the driver or the board drives is said as such, before
// the rules of a mode: a display rotated in the file does not turn it into
// a message about rotation.
TEST_F(Wizard, TooManyOutputsAreNamedBeforeTheModeRules) {
  WriteFile(conf_, kSeed);
  // The file now has rotated displays, which a plain --output change would trip over as a mode
  // rule if the output count were not checked first.
  ASSERT_EQ(Run(WithFile({"--overwrite", "--output", "2", "--independent", "--rotate", "cw"})).status, 0);
  const std::string rotated = ReadFile(conf_);
  const struct {
    bool board;
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {false, {"--output", "5"}, "orv driver supports 4 outputs maximum\n"},
      {false, {"--qlb", "--output", "3", "--bpp", "16,24"}, "qlb driver supports 2 outputs maximum\n"},
      // The fixture board has two outputs.
      {true, {"--output", "3"},
       "number of output exceed board capability.\nPlease change configuration or use --overwrite switch\n"},
      {true, {"--output", "5"}, "orv driver supports 4 outputs maximum\n"},
  };
  // The board is installed only when the first board case is reached, so the driver-limit cases
  // run on an empty bus. The board cases must therefore stay after the others in the array.
  bool installed = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    if (c.board && !installed) {
      InstallBoard();
      installed = true;
    }
    Result r = Run(WithFile(c.args));
    // Exactly 1: an output-count refusal is an ordinary error exit, not a crash.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Without(r.out, kNotice), c.out);
    // Every case, refused, leaves the rotated file untouched.
    EXPECT_EQ(ReadFile(conf_), rotated);
  }
}

// Options that reach every Device (and Monitor) of the layout, checked in
// the written file.
TEST_F(Wizard, DeviceOptionsReachEveryScreen) {
  // `value` null means the option must be absent from every Device.
  const struct {
    std::vector<std::string> args;
    const char* option;
    const char* value;  // null: the option is absent
  } cases[] = {
      {{"--rotate", "cw"}, "Rotate", "cw"},
      {{"--rotate", "ccw"}, "Rotate", "ccw"},
      {{"--rotate", "none"}, "Rotate", nullptr},
      {{"--edid", "off"}, "OCC", "on"},
      {{"--edid", "on"}, "OCC", nullptr},
      {{"--dvi", "on"}, "DigitalScreen2", "on"},
      {{"--bm", "off"}, "BusMastering", "off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    WriteFile(conf_, kSeed);
    // The case's options are appended to the same base, two independent outputs, so every file has
    // two Device sections.
    std::vector<std::string> args = {"--overwrite", "--output", "2", "--independent"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(WithFile(args));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    toolcfg_test::Parsed parsed = toolcfg_test::ParsePath(conf_);
    ASSERT_NE(parsed.file, nullptr);
    int devices = 0;
    // Counts the Device sections while checking them. The two outputs must give exactly two.
    for (XConfDevice* d = parsed.file->devices; d != nullptr; d = d->next, ++devices) {
      const char* value = xf86findOptionValue(d->options, c.option);
      if (c.value == nullptr) {
        // When absence is expected, the check uses xf86findOption, so an option written without a
        // value still counts as present.
        EXPECT_EQ(xf86findOption(d->options, c.option), nullptr) << d->identifier;
      } else {
        ASSERT_NE(value, nullptr) << d->identifier;
        EXPECT_STREQ(value, c.value) << d->identifier;
      }
    }
    EXPECT_EQ(devices, 2);
    // Only the OCC cases also look at the Monitors: NoDDC must be there exactly when OCC is on,
    // that is with --edid off.
    if (std::string(c.option) == "OCC") {
      // Without EDID the monitors carry NoDDC as well.
      for (XConfMonitor* m = parsed.file->monitors; m != nullptr; m = m->next)
        EXPECT_EQ(xf86findOption(m->options, "NoDDC") != nullptr, c.value != nullptr);
    }
    ExpectServerAccepts(conf_);
  }
}

// A file the user may not write is refused with the cause and left as it
// was, even in the user's own directory.
TEST_F(Wizard, ReadOnlyFileIsRefusedWithItsCause) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become an ordinary user";
  // The uid 65534 also serves as the gid in Run, because Run sets both to the same number.
  constexpr uid_t kNobody = 65534;
  WriteFile(conf_, kSeed);
  // Gives the ordinary user search access to the folder, so it can reach the file.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  if (auto reached = RunFromOwnFolder(kNobody); !reached) GTEST_SKIP() << reached.message();
  // The folder belongs to the user, so the refusal can only come from the file's own mode 0444.
  ASSERT_EQ(chown(dir_.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(conf_.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(conf_.c_str(), 0444), 0);
  // `true` keeps the fixture's card file, and `kNobody` makes the wizard run as that user.
  Result r = Run(WithFile({"--overwrite", "--output", "2", "--independent"}), true, kNobody);
  EXPECT_EQ(r.status, 1) << r.err;
  // Two lines: the wizard's own sentence, then the path with the system's reason.
  EXPECT_EQ(Without(r.out, kNotice),
            "You don't have enough permission for writing this file\n" + conf_ +
                ": Permission denied\n");
  EXPECT_EQ(ReadFile(conf_), kSeed);
  EXPECT_FALSE(std::filesystem::exists(conf_ + ".bak"));
  // Gives the folder back to root once the checks are done.
  ASSERT_EQ(chown(dir_.path().c_str(), 0, 0), 0);
}

// A write that fails for another cause than permission says that cause
// alone, naming the file; the file stays whole and no temporary file stays.
void ExpectOnlyTheCause(const Result& r, const std::string& out, const std::string& conf,
                        const std::string& before) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Without(r.out, kNotice), out);
  // The word "permission" must not appear anywhere on stdout, notice included, so the real cause
  // is not mistaken for a permission problem.
  EXPECT_EQ(r.out.find("permission"), std::string::npos);
  EXPECT_EQ(ReadFile(conf), before);
  const std::filesystem::path dir = std::filesystem::path(conf).parent_path();
  // Any entry whose name begins with '.' fails the check, which covers hidden temporary files left
  // beside the configuration.
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

TEST_F(Wizard, FileTooLargeForTheProcessIsNoPermissionProblem) {
  ASSERT_NO_FATAL_FAILURE(WriteDualIndependent());
  const std::string before = ReadFile(conf_);
  const std::string backup = ReadFile(conf_ + ".bak");
  // Room for what the wizard prints, not for a copy of the file.
  constexpr rlim_t kLimit = 1024;
  ASSERT_GT(before.size(), kLimit);
  // The failing write is the backup. Its error names the `.bak` with the system's reason for
  // EFBIG, and the old backup must still read as before.
  Result r = Run(WithFile({"--bpp", "24"}), true, 0, kLimit);
  ExpectOnlyTheCause(r, "cannot make the backup " + conf_ + ".bak: File too large\n", conf_, before);
  EXPECT_EQ(ReadFile(conf_ + ".bak"), backup);
}

TEST_F(Wizard, FullDiskIsNoPermissionProblem) {
  // A small file system of its own, seen by this test process only.
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "needs root to mount";
  // Marks every mount in the new namespace private, so the tmpfs mounted next does not propagate
  // back to the host's namespace.
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  const std::string disk = dir_.File("disk");
  std::filesystem::create_directories(disk);
  // A 64 KiB tmpfs, filled below so that no room is left for the backup.
  ASSERT_EQ(mount("orvtest", disk.c_str(), "tmpfs", 0, "size=64k"), 0);
  // `conf_` moves onto the small disk, so WithFile and the backup both point there.
  conf_ = disk + "/xorg.conf";
  WriteFile(conf_, kSeed);
  {
    const int fd = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    // Writes 4096-byte blocks until a write returns nothing or fails. The errno left afterwards
    // must be ENOSPC, which shows the disk is full rather than some other failure.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }
  // --overwrite means the contents of the file do not matter. The first write, the backup, meets
  // the full disk.
  Result r = Run(WithFile({"--overwrite", "--output", "2", "--independent"}));
  ExpectOnlyTheCause(r, "cannot make the backup " + conf_ + ".bak: No space left on device\n", conf_,
                     kSeed);
  EXPECT_FALSE(std::filesystem::exists(conf_ + ".bak"));
  // A lazy unmount, so it succeeds even if something still holds the mount.
  EXPECT_EQ(umount2(disk.c_str(), MNT_DETACH), 0);
}

// In a directory everyone may write, with the sticky bit (as /tmp), root's
// write never goes through a link another user planted there: a link at
// the backup's name is replaced by the backup, and an output that is such
// a link is refused and named. The same link made by root is followed.
TEST_F(Wizard, LinksAnotherUserPlantedAreNeverWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  // `planted` arranges, per case, the output path in a shared folder and what lies at it and at
  // its backup name. `conf_` is set to that output path so WithFile and XORGCONFIG name it.
  tools_test::PlantedLinks planted(dir_.path());
  conf_ = planted.Output();
  for (const tools_test::PlantedLinkCase& c : tools_test::kPlantedLinkCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(planted.Plant(c, kSeed));
    Result r = Run(WithFile({"--overwrite", "--output", "2", "--independent"}));
    // A link that points at nothing is reported on stderr as a missing file, because the wizard
    // only changes a file that already exists.
    if (c.output == tools_test::PlantedLinkCase::Output::kOthersLinkToNothing) {
      // The wizard only ever changes a file that is there.
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find("The file " + conf_ + " doesn't exist"), std::string::npos) << r.out << r.err;
    } else if (!c.written) {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      // When the case must not be written, the only stdout line is the "not followed" message,
      // naming the link's path with its folders made canonical.
      EXPECT_EQ(Without(r.out, kNotice), NotFollowed(conf_));
    } else {
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string written = ReadFile(conf_);
      EXPECT_NE(written, kSeed);
      // A written case must really hold the new layout: changed from the seed and naming the "orv"
      // driver.
      EXPECT_NE(written.find("\"orv\""), std::string::npos) << written;
    }
    // `Check` compares the planted files with what the case expects, seed included.
    planted.Check(c, kSeed);
  }
}

// Nor is anything read through such a link: the file named, or found
// through XORGCONFIG, is walked to as the write walks it, so the link is
// refused in the same words before root's file is opened, and a file of
// root's that is no configuration never shows in a parse error. The search
// stops at the link, before the file further along its path (in HOME);
// nothing is made.
TEST_F(Wizard, LinksAnotherUserPlantedAreNeverReadThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  constexpr char kSecret[] = "only-root-may-read-this-line";
  // The marker sits on the first line of an otherwise minimal configuration, so any parse error or
  // echo of root's file would carry it into the output.
  const std::string secret = std::string(kSecret) + "\nSection \"ServerLayout\"\nEndSection\n";
  const tools_test::PlantedLinkCase c{"the output is another user's link to root's file",
                                      tools_test::PlantedLinkCase::Output::kOthersLink,
                                      tools_test::PlantedLinkCase::Backup::kNone, false};
  tools_test::PlantedLinks planted(dir_.path());
  conf_ = planted.Output();
  // A valid file at the scratch folder's xorg.conf, which is in HOME and so further along the
  // search path. It must stay untouched, which shows the search stopped at the link.
  const std::string later = dir_.File("xorg.conf");
  WriteFile(later, kSeed);
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool named;  // given with --outputfile, else found through XORGCONFIG
  } actions[] = {
      {"update", {"--overwrite", "--output", "2", "--independent"}, true},
      {"mode line", {"--modeline", kExampleModeLine}, true},
      {"clear mode lines", {"--clearmodeline"}, true},
      {"update of the file found", {"--overwrite", "--output", "2"}, false},
  };
  for (const auto& a : actions) {
    SCOPED_TRACE(a.name);
    ASSERT_NO_FATAL_FAILURE(planted.Plant(c, secret));
    // Named actions give the link through --outputfile. The last one relies on XORGCONFIG, which
    // Run sets to `conf_`.
    Result r = Run(a.named ? WithFile(a.args) : a.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(Without(r.out, kNotice), NotFollowed(conf_)) << r.err;
    EXPECT_EQ(r.out.find(kSecret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
    planted.Check(c, secret);
    EXPECT_EQ(ReadFile(later), kSeed);
    EXPECT_FALSE(std::filesystem::exists(later + ".bak"));
    // The shared folder must hold nothing but the planted link: no backup and no temporary file.
    const std::filesystem::path shared = std::filesystem::path(conf_).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(shared))
      EXPECT_EQ(entry.path(), conf_) << "made in the shared folder";
    const std::filesystem::path rootsFile = planted.RootsFile();
    for (const auto& entry : std::filesystem::directory_iterator(rootsFile.parent_path())) {
      const std::string name = entry.path().filename().string();
      // Any entry other than root's file whose name contains root's file's name, such as a backup
      // or a temporary copy beside it, fails the check.
      EXPECT_TRUE(entry.path() == rootsFile || name.find(rootsFile.filename().string()) == std::string::npos)
          << entry.path() << " made beside root's file";
    }
  }
}

// More than one board on the bus: the report says that only the first one
// is configured, and that is no failure.
TEST_F(Wizard, SecondBoardIsAWarningOnly) {
  InstallBoard();
  // Appends a second entry to the bus listing and gives it a copy of the first board's file, so
  // two identical boards are seen.
  std::string devices = ReadFile(root_ + "/proc/bus/pci/devices");
  devices += "0200\t1e7a5d62\tb\tf0000008\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n";
  WriteFile(root_ + "/proc/bus/pci/devices", devices);
  WriteFile(root_ + "/proc/bus/pci/02/00.0", ReadFile(root_ + "/proc/bus/pci/01/00.0"));
  WriteFile(conf_, kSeed);
  Result r = Run({"--probe", "all"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The report still describes the first board, at PCI:1:0:0.
  EXPECT_NE(r.out.find("[Card0]\nbusid PCI:1:0:0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Warning : This tool supports only one video card per system."),
            std::string::npos)
      << r.out;
}

// `text` is the whole file written before the run, and `err` is the exact stderr expected.
struct RefusalCase {
  const char* name;
  std::string text;
  const char* err;
};

TEST_F(Wizard, ReadBackRefusalsLeaveTheFile) {
  // The Device text lacks EndSection, so each case can add its own option lines before closing it.
  const std::string device = "Section \"Device\"\n\tIdentifier \"D0\"\n\tDriver \"orv\"\n";
  const std::string rest =
      "Section \"Monitor\"\n\tIdentifier \"M0\"\nEndSection\n"
      "Section \"Screen\"\n\tIdentifier \"S0\"\n\tDevice \"D0\"\n\tMonitor \"M0\"\n"
      "\tDefaultDepth 16\nEndSection\n";
  const std::string input = "Section \"InputDevice\"\n\tIdentifier \"K\"\n\tDriver \"kbd\"\nEndSection\n";
  const std::string layout =
      "Section \"ServerLayout\"\n\tIdentifier \"L%\"\n\tScreen \"S0\"\n\tInputDevice \"K\"\nEndSection\n";
  // Replaces the single '%' in the layout text, so `named('1')` gives a ServerLayout with
  // Identifier "L1".
  auto named = [&](char n) {
    std::string l = layout;
    l[l.find('%')] = n;
    return l;
  };
  const RefusalCase cases[] = {
      {"no layout", input + device + "EndSection\n" + rest,
       "You must have a server layout section filled with input devices.\n"},
      {"two layouts", named('0') + named('1') + input + device + "EndSection\n" + rest,
       "You can only have one server layout section with this tool.\n"
       "Fix it or use --overwrite switch.\n"},
      {"bad boolean", named('0') + input + device + "\tOption \"KVD\" \"maybe\"\nEndSection\n" + rest,
       "unrecognized value for option in config file\nFix it or use --overwrite switch.\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(conf_, c.text);
    // No --overwrite, so the wizard must read the file and refuse it. These refusals go to stderr.
    Result r = Run(WithFile({"--output", "1"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFile(conf_), c.text);
    // The probe reads the same file back: the driver report, then the
    // refusal, and no report of the file.
    r = Run({"--probe", "all"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("[Xconfig]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[Driver]\n"), std::string::npos) << r.out;
  }
}

// A macro rather than a constant, so it can be joined to the message literals below by adjacent
// string concatenation at compile time.
#define kOrderRule \
  "; the timings must not decrease from hdisp to hsync total and from vdisp to vtotal\n"

TEST_F(Wizard, ModeLinesAreAddedKeptExactAndCleared) {
  ASSERT_NO_FATAL_FAILURE(WriteDualIndependent());

  // Two mode lines are added, in order, to the file from WriteDualIndependent.
  Result r = Run(WithFile({"--modeline", kExampleModeLine}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = Run(WithFile({"--modeline", "1920x1080,148.5,1920,2008,2052,2200,1080,1084,1089,1125,"
                                  "-hsync,+vsync"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The same name again keeps the file's mode line, says so, and leaves the
  // file and its backup alone.
  {
    const std::string both = ReadFile(conf_);
    const std::string backup = ReadFile(conf_ + ".bak");
    // Same name, different clock (100.0 against 268.0). The first mode line stays, with a note on
    // stdout and no new backup.
    r = Run(WithFile({"--modeline",
                      "2560x1600,100.0,2560,2608,2640,2720,1600,1603,1609,1646,-hsync,-vsync"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Without(r.out, kNotice), "A modeline named `2560x1600' already exists in `" + conf_ +
                                           "'; it was kept and the file is unchanged\n");
    EXPECT_EQ(ReadFile(conf_), both);
    EXPECT_EQ(ReadFile(conf_ + ".bak"), backup);
  }
  ExpectServerAccepts(conf_);
  {
    toolcfg_test::Parsed parsed = toolcfg_test::ParsePath(conf_);
    ASSERT_NE(parsed.file, nullptr);
    XConfModes* modes = xf86findModes("OrvaneModeLine", parsed.file->modes);
    ASSERT_NE(modes, nullptr);
    XConfModeLine* first = modes->modelines;
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->identifier, "2560x1600");
    // Clocks are stored in kHz: 268.0 MHz becomes 268000, and 148.5 becomes 148500.
    EXPECT_EQ(first->clock, 268000);
    EXPECT_EQ(first->hdisplay, 2560);
    EXPECT_EQ(first->htotal, 2720);
    EXPECT_EQ(first->vdisplay, 1600);
    EXPECT_EQ(first->vtotal, 1646);
    // The flags follow the polarity words: +hsync and -vsync give positive horizontal and negative
    // vertical sync.
    EXPECT_EQ(first->flags, kConfFlagPHSync | kConfFlagNVSync);
    // The mode lines are kept in the order they were added, and the refused third one is not among
    // them.
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->clock, 148500);
    EXPECT_EQ(first->next->flags, kConfFlagNHSync | kConfFlagPVSync);
    EXPECT_EQ(first->next->next, nullptr);
  }

  // Every bad argument below must leave these exact bytes.
  const std::string before = ReadFile(conf_);
  const struct {
    const char* arg;
    const char* err;
  } bad[] = {
      {"2560x1600,268.0,2560,2608,2640,2720,1600,1603,1609,1646,+HSYNC,-vsync",
       "Arguments for hsync polarity is invalid, only +hsync or -hsync are accepted\n"},
      {"2560x1600,268.0,2560,2608,2640,2720,1600,1603,1609,1646,+hsync,-VSYNC",
       "Arguments for vsync polarity is invalid, only +vsync or -vsync are accepted\n"},
      {"2560x1600,268.0,2560,2608,2640,2720,1600,1603,1609,+hsync,-vsync",
       "Invalid number of arguments for modeline, try --help for usage\n"},
      {"2560x1600,268.0,2560,2608,2640,2720,1600,1603,1609,1646,1700,+hsync,-vsync",
       "Invalid number of arguments for modeline, try --help for usage\n"},
      {"2560x1600,fast,2560,2608,2640,2720,1600,1603,1609,1646,+hsync,-vsync",
       "Invalid modeline parameter: "
       "2560x1600,fast,2560,2608,2640,2720,1600,1603,1609,1646,+hsync,-vsync\n"},
      {"z,0,2560,2608,2640,2720,1600,1603,1609,1646,+hsync,-vsync",
       "Invalid modeline parameter: z,0,2560,2608,2640,2720,1600,1603,1609,1646,+hsync,-vsync\n"},
      {"z,268,0,2608,2640,2720,1600,1603,1609,1646,+hsync,-vsync",
       "Invalid modeline parameter: z,268,0,2608,2640,2720,1600,1603,1609,1646,+hsync,-vsync\n"},
      {"z,268,2560,2608,2640,2720,1600,-1603,1609,1646,+hsync,-vsync",
       "Invalid modeline parameter: z,268,2560,2608,2640,2720,1600,-1603,1609,1646,+hsync,"
       "-vsync\n"},
      {"a\"b,268,2560,2608,2640,2720,1600,1603,1609,1646,+hsync,-vsync",
       "Invalid modeline parameter: a\"b,268,2560,2608,2640,2720,1600,1603,1609,1646,+hsync,"
       "-vsync\n"},
      // Timings out of order, each pair in turn.
      {"z,268,2000,1048,2640,2720,1600,1603,1609,1646,+hsync,-vsync",
       "Invalid modeline timings: hsync start (1048) is less than hdisp (2000)" kOrderRule},
      {"z,268,2560,2608,2600,2720,1600,1603,1609,1646,+hsync,-vsync",
       "Invalid modeline timings: hsync end (2600) is less than hsync start (2608)" kOrderRule},
      {"z,268,2560,2608,2640,2630,1600,1603,1609,1646,+hsync,-vsync",
       "Invalid modeline timings: hsync total (2630) is less than hsync end (2640)" kOrderRule},
      {"z,268,2560,2608,2640,2720,1600,1599,1609,1646,+hsync,-vsync",
       "Invalid modeline timings: vdisp start (1599) is less than vdisp (1600)" kOrderRule},
      {"z,268,2560,2608,2640,2720,1600,1603,1602,1646,+hsync,-vsync",
       "Invalid modeline timings: vdisp end (1602) is less than vdisp start (1603)" kOrderRule},
      {"z,268,2560,2608,2640,2720,1600,1603,1609,1608,+hsync,-vsync",
       "Invalid modeline timings: vtotal (1608) is less than vdisp end (1609)" kOrderRule},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.arg);
    r = Run(WithFile({"--modeline", c.arg}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFile(conf_), before);
  }

  // Clearing empties the mode-line list but keeps the Modes section, which the Monitors still link
  // to.
  r = Run(WithFile({"--clearmodeline"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  toolcfg_test::Parsed cleared = toolcfg_test::ParsePath(conf_);
  ASSERT_NE(cleared.file, nullptr);
  XConfModes* modes = xf86findModes("OrvaneModeLine", cleared.file->modes);
  ASSERT_NE(modes, nullptr);
  EXPECT_EQ(modes->modelines, nullptr);
  ExpectServerAccepts(conf_);
}

// With no mode line to clear, the file is left byte for byte as it was,
// however it is laid out, and no backup is made.
TEST_F(Wizard, ClearingNothingLeavesTheFileAsItWas) {
  // A comment line in front shows that the file is not rewritten in the wizard's own layout.
  const std::string byHand = std::string("# laid out by hand\n") + tools_test::kConfigWithModes;
  const struct {
    const char* name;
    std::string text;
  } cases[] = {{"empty Modes section", byHand}, {"no screen at all", kSeed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(conf_, c.text);
    // Both cases exit 0 with a note, keep the file byte for byte, and make no backup.
    Result r = Run(WithFile({"--clearmodeline"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Without(r.out, kNotice), "No modeline to clear in `" + conf_ + "'; the file is unchanged\n");
    EXPECT_EQ(ReadFile(conf_), c.text);
    EXPECT_FALSE(std::filesystem::exists(conf_ + ".bak"));
  }
}

TEST_F(Wizard, ModeLineWithNowhereToGoFailsAndTheAdviceWorks) {
  std::string noUseModes = kTwoModes;
  // Removes both UseModes lines, 14 characters each, so the Monitor uses no Modes section even
  // though two are defined.
  noUseModes.erase(noUseModes.find("\tUseModes \"A\"\n\tUseModes \"B\"\n"), 28);
  const struct {
    const char* name;
    std::string text;
    const char* err;
  } cases[] = {
      {"NoModesSection", noUseModes,
       "No modes section exists, please write the layout again with the switch --overwrite first "
       "(for example --output 1 --overwrite), then add the modeline\n"},
      {"NoScreen", kSeed,
       "No screen exists to attach the modeline to, please write a layout first with the switch "
       "--overwrite (for example --output 1 --overwrite)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(conf_, c.text);
    // The mode line has nowhere to go: the error is on stderr and stdout carries no "Writing"
    // line.
    Result r = Run(WithFile({"--modeline", kExampleModeLine}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Without(r.out, kNotice), "") << "nothing is said to be written";
    EXPECT_EQ(ReadFile(conf_), c.text);
    // What the message advises makes the same command work.
    ASSERT_EQ(Run(WithFile({"--output", "1", "--overwrite"})).status, 0);
    r = Run(WithFile({"--modeline", kExampleModeLine}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    toolcfg_test::Parsed parsed = toolcfg_test::ParsePath(conf_);
    ASSERT_NE(parsed.file, nullptr);
    bool found = false;
    // Every Modes section is searched, since the test does not assume which one receives the mode
    // line.
    for (XConfModes* m = parsed.file->modes; m != nullptr; m = m->next)
      found = found || xf86findModeLine("2560x1600", m->modelines) != nullptr;
    EXPECT_TRUE(found) << ReadFile(conf_);
  }
}

// The full probe report with the fixture board, the installed modules, a two-output file and one
// added mode line.
TEST_F(Wizard, ProbeReportWithBoard) {
  InstallBoard();
  ASSERT_NO_FATAL_FAILURE(WriteDualIndependent());
  ASSERT_EQ(Run(WithFile({"--modeline", "1920x1080,148.5,1920,2008,2052,2200,1080,1084,1089,"
                                        "1125,+hsync,+vsync"})).status, 0);
  Result r = Run({"--probe", "all"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The screen lines show the values written when none were asked for: 1024x768 at 60 Hz, depth
  // 16, no rotation. The clock is printed with six decimals. The [Card0] part lists the database's
  // entries for the fixture board.
  const std::string expected =
      "[Driver]\n"
      "qlb 0.0.0\n"
      "orv 1.4.7\n"
      "orv_kernel true\n"
      "\n"
      "[Xconfig]\n"
      "filename " + conf_ + "\n"
      "card 0 PCI:1:0:0\n"
      "layout 2,independent,horizontal\n"
      "screen 1 \"1024x768\"@60,16,none\n"
      "screen 2 \"1024x768\"@60,16,none\n"
      "xinerama false\n"
      "gl true\n"
      "bm true\n"
      "edid true\n"
      "dvi false\n"
      "ModeLine 1920x1080 : clock = 148.500000, hdisplay = 1920, vdisplay = 1080\n"
      "\n"
      "[Card0]\n"
      "busid PCI:1:0:0\n"
      "name Kestrion KB-400 Dual\n"
      "driver orv\n"
      "kvd false\n"
      "gl true\n"
      "output 1,2\n"
      "layout 1,merge,horizontal,true\n"
      "layout 2,merge,horizontal,true\n"
      "layout 2,independent,vertical,true\n"
      "layout 2,independent,horizontal,true\n"
      "layout 2,merge,vertical,true\n"
      "Monitor all \"640x480\"@60,72,75,85\n"
      "Monitor all \"800x600\"@60,72,75,85\n"
      "Monitor all \"1024x768\"@60,70,75,85\n"
      "Monitor all \"1280x1024\"@60,75,85\n"
      "Monitor all \"1600x1200\"@60,65\n";
  EXPECT_EQ(Without(r.out, kNotice), expected);
}

// Without a board, the driver versions are 0.0.0, the kernel module is absent, "card 0" has no bus
// id, and the merged outputs share one screen line, "1,2".
TEST_F(Wizard, ProbeReportWithoutBoardSaysSo) {
  WriteFile(conf_, kSeed);
  ASSERT_EQ(Run(WithFile({"--overwrite", "--output", "2", "--merge"})).status, 0);
  Result r = Run({"--probe", "all"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string expected =
      "[Driver]\n"
      "qlb 0.0.0\n"
      "orv 0.0.0\n"
      "orv_kernel false\n"
      "\n"
      "[Xconfig]\n"
      "filename " + conf_ + "\n"
      "card 0 \n"
      "layout 2,merge,horizontal\n"
      "screen 1,2 \"1024x768\"@60,16,none\n"
      "xinerama false\n"
      "gl true\n"
      "bm true\n"
      "edid true\n"
      "dvi false\n"
      "\n"
      "Orvane card can't be found in system or in card database\n";
  EXPECT_EQ(Without(r.out, kNotice), expected);
}

// The report names the file found by its whole path, however long.
TEST_F(Wizard, ProbeReportNamesALongPathWhole) {
  // A folder name of 120 characters, so the printed path must not be cut short.
  const std::string dir = dir_.File(std::string(120, 'd'));
  std::filesystem::create_directories(dir);
  conf_ = dir + "/xorg.conf";
  WriteFile(conf_, kSeed);
  Result r = Run({"--probe", "all"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[Xconfig]\nfilename " + conf_ + "\n"), std::string::npos) << r.out;
}

// The file goes in a folder whose name contains spaces, and the wizard probes the real machine
// instead of the fixture root.
TEST_F(Wizard, ProbeReportOnThisMachineRuns) {
  // The real system root: whatever the bus holds, the report is complete.
  // The file lies in a folder whose name holds blanks.
  const std::string folder = dir_.File("a folder with blanks");
  std::filesystem::create_directories(folder);
  conf_ = folder + "/xorg.conf";
  WriteFile(conf_, kSeed);
  // The test is skipped where the machine has no PCI listing, since the probe then has no bus to
  // read.
  if (!std::filesystem::exists("/proc/bus/pci/devices")) GTEST_SKIP() << "no PCI listing here";
  realSystemRoot_ = true;
  const Result r = Run({"--probe", "all"});
  EXPECT_EQ(r.status, 0) << r.err;
  // stdout and stderr are searched together, since on a real machine either may carry the report's
  // parts.
  const std::string text = r.out + r.err;
  EXPECT_NE(text.find("[Driver]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("filename " + conf_ + "\n"), std::string::npos) << text;
  // Either a board is described or the report says none was found. Both count as a complete
  // report.
  EXPECT_TRUE(text.find("[Card0]\n") != std::string::npos ||
              text.find("Orvane card can't be found") != std::string::npos)
      << text;
}

TEST_F(Wizard, ProbeXPath) {
  // With no file yet at `conf_`, the path is reported as unknown.
  Result r = Run({"--probe", "xpath"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Without(r.out, kNotice), "filename unknown_location\n");
  WriteFile(conf_, kSeed);
  r = Run({"--probe", "xpath"});
  EXPECT_EQ(r.status, 0);
  // Once the file exists, its path, found through XORGCONFIG, is reported.
  EXPECT_EQ(Without(r.out, kNotice), "filename " + conf_ + "\n");
}

TEST_F(Wizard, NoConfigurationFileFails) {
  Result r = Run({"--output", "2"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("A valid config file cannot be found."), std::string::npos) << r.out;
  // A failed search creates no file.
  EXPECT_FALSE(std::filesystem::exists(conf_));
}

// `status` and `err` are the exact exit code and stderr expected for `args`.
struct ArgCase {
  std::vector<std::string> args;
  int status;
  const char* err;
};

TEST_F(Wizard, ArgumentErrors) {
  WriteFile(conf_, kSeed);
  const ArgCase cases[] = {
      {{"--output", "0"}, 1, "Invalid number of outputs\n"},
      {{"--bm", "maybe"}, 1, "unrecognized parameter value: maybe\n"},
      {{"--kvd", "maybe"}, 1, "unrecognized parameter value: maybe\n"},
      {{"--ed", "2"}, 1, "unrecognized parameter value: 2\n"},
      {{"--bpp", "deep"}, 1, "invalid bpp parameter: deep.\n"},
      {{"--vrefresh", "fast"}, 1, "invalid refresh rate parameter: fast.\n"},
      {{"--rotate", "up"}, 1, "invalid rotate parameter: up.\n"},
      {{"--resolution", ""}, 1, "invalid resolution parameter: .\n"},
      {{"--resolution", ",1024x768"}, 1, "invalid resolution parameter: ,1024x768.\n"},
      {{"--bpp", "-1"}, 1, "invalid bpp parameter: -1.\n"},
      {{"--rotate", "cw,up"}, 1, "invalid rotate parameter: up.\n"},
      {{"--outputfile", "/nonexistent/xorg.conf"}, 1,
       "The file /nonexistent/xorg.conf doesn't exist or the file path is unreachable. \n"
       "Note : A file that contains minimum xorg configure section (ServerLayout and "
       "InputSection) must already exist.\n"},
      {{"--cardfile", "/nonexistent"}, 1, "The orvcards file can't be found at /nonexistent\n"},
      {{"--merge", "stray"}, 1, "unrecognized options: stray \n"},
      // An unknown or ambiguous option, and a missing argument, are named.
      {{"--frobnicate"}, 1, "unrecognized option: --frobnicate\n"},
      {{"--o"}, 1, "unrecognized option: --o\n"},
      {{"--bpp"}, 1, "option --bpp needs an argument\n"},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.err);
    // A case that gives its own --cardfile gets none from the fixture. Every error leaves the seed
    // as it was.
    Result r = Run(c.args, c.args[0] != "--cardfile");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFile(conf_), kSeed);
  }
  // Asked for, the usage is no error; it names every option taken.
  Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 checks that the usage text starts with this heading.
  EXPECT_EQ(help.out.rfind("Possible options:\n", 0), 0u);
  EXPECT_NE(help.out.find("--cardfile"), std::string::npos);
  // A mistake prints the same usage after naming what was wrong.
  Result wrong = Run({"--frobnicate"});
  // The usage printed after a mistake is the same text as --help prints, on stdout.
  EXPECT_EQ(wrong.out, help.out);
}

// The configuration named on the command line must be a regular file of a
// size a configuration can have: anything else is refused before a byte is
// read (a device or a pipe could be read without end), naming the path.
TEST_F(Wizard, OutputFileMustBeARegularFileOfBoundedSize) {
  WriteFile(conf_, kSeed);
  const std::string directory = dir_.File("conf.d");
  std::filesystem::create_directories(directory);
  const std::string pipe = dir_.File("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Sparse: one byte above the limit takes no room on the disk.
  const std::string big = dir_.File("big.conf");
  WriteFile(big, kSeed);
  // A sparse file one byte over the limit. The message gives the limit as 16777216 bytes.
  ASSERT_EQ(truncate(big.c_str(), off_t(kConfMaxFileSize) + 1), 0);
  const std::string notRegular = " is not a regular file: it cannot be an X configuration file.\n";
  const struct {
    std::string path;
    std::string err;
  } cases[] = {
      {directory, "The file " + directory +
                      " doesn't exist or the file path is unreachable. \nNote : A file that "
                      "contains minimum xorg configure section (ServerLayout and InputSection) "
                      "must already exist.\n"},
      {"/dev/full", "The file /dev/full" + notRegular},
      {pipe, "The file " + pipe + notRegular},
      {big, "The file " + big + " is larger than 16777216 bytes: it cannot be an X configuration file.\n"},
  };
  // Each path is tried with three actions. Each must fail on stderr alone, with nothing on stdout
  // and no backup.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const std::vector<std::string>& action :
         {std::vector<std::string>{"--output", "2", "--overwrite"}, {"--clearmodeline"},
          {"--modeline", kExampleModeLine}}) {
      std::vector<std::string> args = {"--outputfile", c.path};
      args.insert(args.end(), action.begin(), action.end());
      Result r = Run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(c.path + ".bak"));
  }
  // The large file keeps its size, so it was not truncated or rewritten.
  EXPECT_EQ(std::filesystem::file_size(big), kConfMaxFileSize + 1);
  EXPECT_EQ(ReadFile(conf_), kSeed);
}

// The same holds for a file found along the search path: a pipe is passed
// over as no file, a file too large is refused with the cause, unread past
// the limit and untouched.
TEST_F(Wizard, SearchedFileMustBeARegularFileOfBoundedSize) {
  const std::string pipe = dir_.File("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // XORGCONFIG now points at a FIFO, which the search treats as no file at all.
  conf_ = pipe;
  Result r = Run({"--output", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("A valid config file cannot be found."), std::string::npos) << r.out;

  conf_ = dir_.File("big.conf");
  WriteFile(conf_, kSeed);
  ASSERT_EQ(truncate(conf_.c_str(), off_t(kConfMaxFileSize) + 1), 0);
  // With --overwrite too, the file is refused: a parse problem is reported on stdout and the cause
  // on stderr.
  r = Run({"--output", "2", "--overwrite"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Without(r.out, kNotice), "Problem when parsing config file\n");
  EXPECT_EQ(r.err, "The file " + conf_ + " is larger than 16777216 bytes: it is no X configuration file\n");
  EXPECT_EQ(std::filesystem::file_size(conf_), kConfMaxFileSize + 1);
  // The large file is left at its size, and no backup is made.
  EXPECT_FALSE(std::filesystem::exists(conf_ + ".bak"));
}

// A board database that is a pipe or a device is refused at once with the
// file named: nothing waits on a writer that never comes or reads a device
// that never ends. (A run that hangs is killed by Run's alarm and fails.)
TEST_F(Wizard, BoardDatabaseThatIsNoRegularFileIsRefusedAtOnce) {
  WriteFile(conf_, kSeed);
  const std::string db = dir_.File("db");
  std::filesystem::create_directories(db);
  const std::string cards = db + "/orvcards";
  // The second stderr line that both special files must produce.
  const std::string notRegular = cards + " is not a regular file: it cannot be a board database\n";
  const struct {
    const char* what;
    // The lambdas below capture nothing, so they convert to plain function pointers.
    int (*make)(const char* path);
  } cases[] = {
      {"pipe", [](const char* path) { return mkfifo(path, 0600); }},
      {"link to /dev/zero", [](const char* path) { return symlink("/dev/zero", path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes what the previous case made, so the next mkfifo or symlink can create the name.
    std::filesystem::remove(cards);
    ASSERT_EQ(c.make(cards.c_str()), 0);
    for (const std::vector<std::string>& action :
         {std::vector<std::string>{"--output", "2", "--overwrite"}, {"--probe", "all"},
          {"--modeline", kExampleModeLine}}) {
      std::vector<std::string> args = {"--cardfile", db};
      args.insert(args.end(), action.begin(), action.end());
      // `false`, because `args` already carries --cardfile with the folder being tested.
      Result r = Run(WithFile(args), false);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "can't open card files : " + cards + "\n" + notRegular);
    }
  }
  EXPECT_EQ(ReadFile(conf_), kSeed);

  // A pipe named as the directory itself opens at once too (and holds no
  // database).
  const std::string pipe = dir_.File("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Given as the folder itself, the pipe yields only the first line: the database path under it
  // cannot be opened.
  Result r = Run(WithFile({"--cardfile", pipe, "--output", "2", "--overwrite"}), false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "can't open card files : " + pipe + "/orvcards\n");
  EXPECT_EQ(ReadFile(conf_), kSeed);
}

TEST_F(Wizard, VersionAndAbbreviations) {
  Result r = Run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kNotice) + "Version 1.1.3\n");
  // A single dash and a shortened option name are accepted as --version.
  r = Run({"-vers"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Without(r.out, kNotice), "Version 1.1.3\n");
}

}  // namespace
