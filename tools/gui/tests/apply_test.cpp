#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <locale.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/command_output.h"
#include "tools/gui/AdvancedWindowCtrl.h"
#include "tools/gui/FileGenerator.h"
#include "tools/gui/ModeLineCollector.h"
#include "tools/gui/ProbeInfo.h"
#include "tools/gui/UiController.h"
#include "tools/gui/WindowUtils.h"
#include "tools/gui/WriteReport.h"
#include "tools/gui/tests/fake_main_view.h"
#include "tools/gui/tests/gui_fixtures.h"
#include "tools/testsupport/files.h"
#include "tools/testsupport/planted_links.h"
#include "tools/testsupport/stand_ins.h"

namespace fs = std::filesystem;

namespace {

using tools_test::ReadFile;
using tools_test::WriteFile;

// The engine writes a recognisable file where the library would.
class WritingEngine : public FakeEngine {
 public:
  int UpdateConfigFile(const UserSelection& s) override {
    FakeEngine::UpdateConfigFile(s);
    const std::string file = s.outputFile;
    WriteFile(file, ReadFile(file) + "# rewritten\n");
    WriteFile(file + ".bak", "library backup of the temporary file\n");
    if (afterUpdate) afterUpdate(file);
    return updateResult;
  }
  // Called with the temporary file once it and its backup are written.
  std::function<void(const std::string&)> afterUpdate;
};

void MakeBoard(CardInfo* card) {
  MakeCard(card, "PCI:1:0:0", "Kestrion Dual", false, {1, 2}, {{1, 1, 1, 0}, {2, 1, 1, 0}, {2, 1, 2, 1}},
           {{0, "1280x1024", {60, 75}}, {1, "1024x768", {60}}}, {{kAllOutputs, "800x600", {60}}});
}

// The names in a directory, sorted.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The folder the apply's working folders go in, as the GUI takes it: TMPDIR
// (from the working folder when it is relative), else /tmp.
std::string TempBase() {
  const char* given = std::getenv("TMPDIR");
  std::string base = given != nullptr && given[0] != '\0' ? given : "/tmp";
  if (base[0] != '/') base = fs::current_path().string() + "/" + base;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

// The working folder of an apply that wrote its temporary file at `temp`:
// empty when `temp` lies in no folder "orvaneconfig-XXXXXX" of `base`.
std::string WorkFolderOf(const std::string& temp, const std::string& base) {
  const fs::path folder = fs::path(temp).parent_path();
  if (folder.parent_path().string() != base) return "";
  if (!std::regex_match(folder.filename().string(), std::regex("orvaneconfig-[A-Za-z0-9]{6}"))) return "";
  return folder.string();
}

// The temporary file `temp` lay in a working folder of its own in `base`,
// and that folder is gone with everything in it.
void ExpectWorkFolderGone(const std::string& temp, const std::string& base = TempBase()) {
  const std::string folder = WorkFolderOf(temp, base);
  EXPECT_NE(folder, "") << temp << " is in no working folder of its own in " << base;
  EXPECT_FALSE(fs::exists(fs::path(temp).parent_path())) << temp;
}

// A language for the GUI: a locale whose texts of system errors are not
// the C locale's, one of this system's or one the build made.
struct Language {
  std::string name;     // empty: there is none
  std::string locPath;  // LOCPATH for it; empty: the system's own
};

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tools_test::MakeTempDir("gui-apply");
    ASSERT_FALSE(dir_.empty());
    // From the root and through no link, even where TMPDIR is relative or
    // leads through one: the apply hands its paths to commands that may run
    // in another folder, and a write names the links it refuses where it
    // found them.
    dir_ = fs::canonical(dir_).string();
    bin_ = dir_ + "/bin";
    fs::create_directories(bin_);
    log_ = dir_ + "/commands.log";
    // Each stand-in records its arguments one per line (even on a full
    // disk), then does the job.
    Stub("cp", "exec /bin/cp \"$@\"");
    Stub("touch", "exec /usr/bin/env -i /usr/bin/touch \"$@\"");
    Stub("which", "case \" $STUB_FOUND \" in *\" $1 \"*) exit 0;; esac; exit 1");
    // The tools run their command text through a shell.
    Stub("gksu", "sh -c \"$1\"");
    Stub("gksudo", "sh -c \"$1\"");
    Stub("gnome-session-save", "exit 0");
    Stub("kdeinit_shutdown", "exit 0");
    oldPath_ = tools_test::PrependToPath(bin_);
    unsetenv("GNOME_DESKTOP_SESSION_ID");
    unsetenv("KDE_FULL_SESSION");
    unsetenv("DISPLAY");
    unsetenv("STUB_FOUND");

    current_ = dir_ + "/current.conf";
    WriteFile(current_, "Section \"ServerLayout\"\nEndSection\n");
    InitProbeInfo();
    RemoveAllModeLineCollector();
    MakeBoard(&GetCardInfo()[0]);
    engine_.summary.fileName = current_;
    engine_.summary.outputs = 2;
    engine_.summary.layout = 1;
    engine_.summary.mode = 2;
    engine_.summary.screens = {{"1", "1280x1024", 75, 24, 0}, {"2", "1024x768", 60, 16, 0}};
    SetConfigEngine(&engine_);
    *GetXConfigStruct() = engine_.summary;
    AdvancedWindowCtrlInit();
    SetMainView(&view_);
    SetBoardQueries(&queries_);
    UiControllerInit();
    SetUserDialogs(&dialogs_);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("GNOME_DESKTOP_SESSION_ID");
    SetUserDialogs(nullptr);
    SetMainView(nullptr);
    SetBoardQueries(nullptr);
    SetConfigEngine(nullptr);
    RemoveAllModeLineCollector();
    InitProbeInfo();
    tools_test::RemoveTree(dir_);
  }

  void Stub(const std::string& name, const std::string& body) {
    WriteStandInOutsideTheLimit(bin_, name, log_, tools_test::CallLog::kArgumentPerLine, body);
  }
  std::string Log() { return ReadFile(log_); }
  // The temporary file the library was given lay in a working folder of
  // its own, gone with the library's backup of the file. (Other tests may
  // run beside this one, so the temporary folder as a whole is not
  // compared.)
  void ExpectNoTempLeft() {
    ASSERT_FALSE(engine_.updates.empty());
    ExpectWorkFolderGone(engine_.updates.back().outputFile);
  }

  void PrivilegedApply(const Language& language);

  // Saves in `path`, for the process that forked this one, the temporary
  // file the apply gave the library, then each question ("Q text") and each
  // message ("M title: text") the user was shown.
  void SaveShown(const std::string& path) {
    std::ofstream out(path);
    out << (engine_.updates.empty() ? "" : engine_.updates.back().outputFile) << "\n";
    for (const auto& q : dialogs_.questions) out << "Q " << q << "\n";
    for (const auto& m : dialogs_.messages) out << "M " << m.first << ": " << m.second << "\n";
  }

  std::string dir_, bin_, log_, oldPath_, current_;
  WritingEngine engine_;
  FakeMainView view_;
  FakeQueries queries_;
  ScriptedDialogs dialogs_;
};

TEST_F(ApplyTest, WritableTargetIsBackedUpThenReplaced) {
  const std::string target = dir_ + "/xorg.conf";
  WriteFile(target, "old contents\n");
  SetOutputFilePathCtrl(target.c_str());
  dialogs_.answers = {true};
  ApplyConfiguration();
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_EQ(dialogs_.questions[0], "Are you sure you want to write new X Server config to " + target + " ?");
  EXPECT_EQ(ReadFile(target + ".bak"), "old contents\n");
  EXPECT_EQ(ReadFile(target), "Section \"ServerLayout\"\nEndSection\n# rewritten\n");
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].first, "Attention");
  EXPECT_EQ(dialogs_.messages[0].second, "Please restart manually your X server for new config file to apply\n");
  ExpectNoTempLeft();
  // No privilege tool on this path.
  EXPECT_EQ(Log().find("gksu"), std::string::npos);

  ASSERT_EQ(engine_.updates.size(), 1u);
  const FakeEngine::Update& s = engine_.updates[0];
  EXPECT_EQ(s.outputs, 2);
  EXPECT_EQ(s.mode, 2);
  EXPECT_STREQ(s.resolution[0], "1280x1024");
  EXPECT_EQ(s.refresh[0], 75u);
  EXPECT_STREQ(s.resolution[1], "1024x768");
  EXPECT_EQ(s.depth[1], 16u);
  EXPECT_EQ(s.overwrite, 1);
  EXPECT_EQ(s.useCapabilities, 1);
  EXPECT_EQ(s.presentFlags, 0xF7FBu);
  EXPECT_NE(WorkFolderOf(s.outputFile, TempBase()), "") << s.outputFile;
}

// A file that was not there is made by the write itself, not before: it
// has no backup, and the restart question does not point at one; the
// target is named once as the file written.
TEST_F(ApplyTest, MissingTargetIsMadeByTheWriteAndGetsNoBackup) {
  const std::string target = dir_ + "/new.conf";
  SetOutputFilePathCtrl(target.c_str());
  setenv("GNOME_DESKTOP_SESSION_ID", "1", 1);
  dialogs_.answers = {true, false};
  bool thereBeforeTheWrite = false;
  engine_.afterUpdate = [&](const std::string&) { thereBeforeTheWrite = fs::exists(fs::symlink_status(target)); };
  testing::internal::CaptureStdout();
  ApplyConfiguration();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(thereBeforeTheWrite);
  EXPECT_EQ(Log().find("touch"), std::string::npos) << Log();
  EXPECT_FALSE(fs::exists(target + ".bak"));
  EXPECT_NE(ReadFile(target).find("# rewritten"), std::string::npos);
  EXPECT_EQ(out, "Writing config file to `" + target + "'\n");
  ASSERT_EQ(dialogs_.questions.size(), 2u);
  EXPECT_EQ(dialogs_.questions[1],
            "Your config file was successfully modified.  You must restart your desktop environment for the "
            "changes to take effect.Make sure all other programs are closed before your restart.  Would you like "
            "to restart your desktop environment now ?");
  ExpectNoTempLeft();
}

TEST_F(ApplyTest, UnwritableTargetEndsInAnErrorAndKeepsTheFile) {
  std::string target;
  if (geteuid() == 0) {
    target = "/proc/version";  // even root cannot replace it
  } else {
    target = dir_ + "/ro/xorg.conf";
    fs::create_directories(dir_ + "/ro");
    WriteFile(target, "old contents\n");
    chmod(target.c_str(), 0444);
    chmod((dir_ + "/ro").c_str(), 0555);
  }
  const std::string before = ReadFile(target);
  SetOutputFilePathCtrl(target.c_str());
  dialogs_.answers = {true};
  ApplyConfiguration();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].first, "Error");
  if (geteuid() != 0) {
    EXPECT_EQ(dialogs_.messages[0].second.rfind("You need root privileges to modify the config file (" + target +
                                                    ").",
                                                0),
              0u);
  }
  EXPECT_EQ(ReadFile(target), before);
  EXPECT_EQ(dialogs_.questions.size(), 1u) << "no restart offered after a failure";
  ExpectNoTempLeft();
}

// Without an output file, or with a directory as one, Apply says what is
// wrong and where to mend it before it asks anything, and writes nothing.
TEST_F(ApplyTest, MissingOrDirectoryTargetIsNamedBeforeTheQuestion) {
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"", "No output file is set: enter the X configuration file to write under Advanced, Output file."},
      {dir_, "The output file " + dir_ +
                 " is a directory: enter the X configuration file to write under Advanced, Output file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    dialogs_ = ScriptedDialogs{};
    SetOutputFilePathCtrl(c.path.c_str());
    ASSERT_EQ(GetOutputFilePathCtrl(), c.path);
    dialogs_.answers = {true};
    ApplyConfiguration();
    EXPECT_TRUE(dialogs_.questions.empty());
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(dialogs_.messages[0].first, "Error");
    EXPECT_EQ(dialogs_.messages[0].second, c.message);
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(engine_.updates.empty());
  }
  // The write itself still refuses a directory it is given.
  SetOutputFilePathCtrl(dir_.c_str());
  EXPECT_FALSE(GenerateOutputFile());
  EXPECT_EQ(dialogs_.messages.back().second, "No file name specified");
  EXPECT_EQ(Log(), "");
}

// A refusal of the library leaves the file as it was; where there was none,
// none is made.
TEST_F(ApplyTest, LibraryRefusalIsReportedWithItsMessage) {
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "existing file" : "no file before");
    const std::string target = dir_ + (exists ? "/xorg.conf" : "/new.conf");
    if (exists) WriteFile(target, "old\n");
    SetOutputFilePathCtrl(target.c_str());
    engine_.updateResult = 22;
    dialogs_ = ScriptedDialogs{};
    dialogs_.answers = {true};
    ApplyConfiguration();
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(dialogs_.messages[0].second.rfind("Error : ", 0), 0u);
    if (exists) {
      EXPECT_EQ(ReadFile(target), "old\n");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
    EXPECT_EQ(Log().find("touch"), std::string::npos) << Log();
    EXPECT_FALSE(fs::exists(target + ".bak"));
    ExpectNoTempLeft();
  }
}

// Without a board there is nothing to write for: Apply says so and leaves
// everything alone (the settings' empty refresh rate never reaches the
// library as 0 Hz).
TEST_F(ApplyTest, WithoutABoardApplyWritesNothing) {
  const std::string target = dir_ + "/xorg.conf";
  WriteFile(target, "old\n");
  SetOutputFilePathCtrl(target.c_str());
  InitProbeInfo();
  *GetXConfigStruct() = engine_.summary;
  UiControllerInit();
  EXPECT_FALSE(view_.settingsSensitive);
  dialogs_.answers = {true};
  ApplyConfiguration();
  EXPECT_TRUE(dialogs_.questions.empty());
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].second, "Orvane card can't be found in system or in card database");
  EXPECT_TRUE(engine_.updates.empty());
  EXPECT_EQ(ReadFile(target), "old\n");
  EXPECT_EQ(Log(), "");
}

TEST_F(ApplyTest, AnsweringNoWritesNothing) {
  const std::string target = dir_ + "/xorg.conf";
  WriteFile(target, "old\n");
  SetOutputFilePathCtrl(target.c_str());
  dialogs_.answers = {false};
  ApplyConfiguration();
  EXPECT_TRUE(engine_.updates.empty());
  EXPECT_EQ(ReadFile(target), "old\n");
}

TEST_F(ApplyTest, ModeLineResolutionSendsNoRefreshRate) {
  UiModeLine line{};
  std::strcpy(line.name, "mymode");
  AddCustomModeLine(line);
  UpdateResolutionComboBox();
  view_.Choose(0, PanelCombo::kResolution, "mymode");
  UserSelection s = SaveUserSelectionToFile("/tmp/x");
  EXPECT_STREQ(s.resolution[0], "mymode");
  EXPECT_EQ(s.refresh[0], 0xFFFFFFFFu);
  EXPECT_EQ(s.refresh[1], 0xFFFFFFFFu);
}

TEST_F(ApplyTest, InvalidModeLinesBringTheirPageForward) {
  static bool focused = false;
  SetModeLineTabHooks({[] { return false; }, [] { focused = true; }});
  ApplyConfiguration();
  SetModeLineTabHooks({});
  EXPECT_TRUE(focused);
  EXPECT_TRUE(dialogs_.questions.empty());
}

// The write helper the GUI runs through a privilege tool, beside the
// program (here the test program).
std::string WriteHelper() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / kWriteHelperName).string();
}

// A user without write access in a desktop session: the privilege tool
// gets one command text, which a shell reads as the write helper and its
// arguments, each path whole whatever blanks or quotes it holds: the report
// file the GUI made, the user who chose the output, the new text and the
// output. The text starts with a quote, so no tool takes it for an option.
// A tool that runs nothing is no success, and leaves nothing behind, in the
// temporary folder either. Run as root, the apply runs in a child that
// gives up root first.
TEST_F(ApplyTest, PrivilegeToolGetsEachPathIntact) {
  const std::string dir = dir_ + "/with 'blank\"";
  const std::string target = dir + "/xorg.conf";
  const std::string src = dir_ + "/src conf";
  const std::string tmp = dir_ + "/tmp 'dir";
  fs::create_directories(dir);
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 0777);
  WriteFile(target, "old contents\n");
  WriteFile(src, "new\n");
  // Root gives the file to another owner, whom the child that gives up root
  // is not; an ordinary user, who may give no file away, keeps it and may
  // not write it.
  const bool root = geteuid() == 0;
  const uid_t user = root ? 65534 : getuid();
  chmod(target.c_str(), root ? 0640 : 0440);
  if (root) ASSERT_EQ(chown(target.c_str(), 1234, 5678), 0);
  chmod(dir_.c_str(), 0755);
  // The stand-ins only record, then the words a shell reads in their
  // command text: they cannot raise privileges.
  for (const char* tool : {"gksu", "gksudo", "gnomesu", "kdesu"})
    Stub(tool, "[ \"$1\" = -c ] && shift\ncase $1 in -*) exit 3;; esac\neval \"set -- $1\"\n"
               "for word in \"$@\"; do echo \"  word [$word]\"; done >> " + tools_test::ShellQuoted(log_));
  // The report's folder ends in six random letters, written XXXXXX here.
  const std::string report = tmp + "/orvaneconfig-XXXXXX/report";
  auto command = [&](const std::string& tool, bool backup) {
    const std::string text = tools_test::ShellQuoted(WriteHelper()) + (backup ? " --backup " : " ") +
                             tools_test::ShellQuoted(report) + " " + tools_test::ShellQuoted(std::to_string(user)) +
                             " " + tools_test::ShellQuoted(src) + " " + tools_test::ShellQuoted(target);
    return tool + "  [" + text + "]\n  word [" + WriteHelper() + "]\n" + (backup ? "  word [--backup]\n" : "") +
           "  word [" + report + "]\n  word [" + std::to_string(user) + "]\n  word [" + src + "]\n  word [" +
           target + "]\n";
  };
  const std::string gtkSearch = "which\n  [gksu]\nwhich\n  [gnomesu]\nwhich\n  [gksudo]\n";
  const struct {
    const char* name;
    const char* sessionVariable;
    const char* found;  // what "which" finds
    bool backup;
    std::string log;
  } cases[] = {
      {"GNOME, gksu", "GNOME_DESKTOP_SESSION_ID", "gksu", true,
       "which\n  [gksu]\nwhich\n  [gksu]\n" + command("gksu\n", true)},
      {"GNOME, gksudo", "GNOME_DESKTOP_SESSION_ID", "gksudo", true,
       gtkSearch + "which\n  [gksudo]\n" + command("gksudo\n", true)},
      {"GNOME, gnomesu takes -c", "GNOME_DESKTOP_SESSION_ID", "gnomesu", true,
       "which\n  [gksu]\nwhich\n  [gnomesu]\nwhich\n  [gnomesu]\n" + command("gnomesu\n  [-c]\n", true)},
      {"KDE, kdesu", "KDE_FULL_SESSION", "kdesu", true, "which\n  [kdesu]\n" + command("kdesu\n", true)},
      {"KDE, kdesu, a file made for the apply has no backup", "KDE_FULL_SESSION", "kdesu", false,
       "which\n  [kdesu]\n" + command("kdesu\n", false)},
      {"KDE without kdesu", "KDE_FULL_SESSION", "", true, "which\n  [kdesu]\n"},
      {"GNOME without a tool", "GNOME_DESKTOP_SESSION_ID", "", true, gtkSearch + "which\n  [gksu]\n"},
  };
  const std::regex random("orvaneconfig-[A-Za-z0-9]{6}/report");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(log_, "");
    chmod(log_.c_str(), 0666);
    pid_t pid = fork();
    if (pid == 0) {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
      setenv(c.sessionVariable, "1", 1);
      setenv("STUB_FOUND", c.found, 1);
      setenv("TMPDIR", tmp.c_str(), 1);
      _exit(FileCopy(src, target, c.backup) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the tool ran nothing";
    EXPECT_EQ(std::regex_replace(Log(), random, "orvaneconfig-XXXXXX/report"), c.log);
    EXPECT_EQ(ReadFile(target), "old contents\n");
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"xorg.conf"}));
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
  }
}

// The helper writes nothing unless it can report to the user it writes
// for: its report must be an empty regular file of that user's with no
// other name, never a link, a pipe or a device, nor a report a run before
// wrote (a tool that runs its command twice must not back up the new text
// over the old). Every path it gets is taken from the root.
TEST_F(ApplyTest, WriteHelperRefusesAReportItCannotTrust) {
  const std::string target = dir_ + "/xorg.conf";
  const std::string src = dir_ + "/src";
  const std::string again = dir_ + "/src again";
  WriteFile(src, "new\n");
  WriteFile(again, "newer\n");
  const std::string report = dir_ + "/report";
  const std::string other = dir_ + "/other";
  const std::string me = std::to_string(getuid());
  auto helper = [&](std::vector<std::string> args) {
    args.insert(args.begin(), WriteHelper());
    return testsupport::RunCommand(args).status;
  };
  const struct {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> args;  // after the helper
    int status;
    std::string written;   // the output's text afterwards
    std::string backedUp;  // the backup's text afterwards; empty: none
    std::string reported;  // what the report holds afterwards
  } cases[] = {
      {"a report of the user's own", [&] { WriteFile(report, ""); }, {"--backup", report, me, src, target}, 0,
       "new\n", "old\n", "0\n"},
      {"the report a link", [&] { WriteFile(other, ""); fs::create_symlink(other, report); },
       {"--backup", report, me, src, target}, 2, "old\n", "", ""},
      {"the report another user's", [&] { WriteFile(report, ""); }, {report, std::to_string(getuid() + 1), src,
       target}, 2, "old\n", "", ""},
      {"the report missing", [] {}, {report, me, src, target}, 2, "old\n", "", ""},
      {"the report a pipe", [&] { ASSERT_EQ(mkfifo(report.c_str(), 0600), 0); }, {report, me, src, target}, 2,
       "old\n", "", ""},
      {"the report a device", [] {}, {"/dev/null", "0", src, target}, 2, "old\n", "", ""},
      {"the report with a second name",
       [&] {
         WriteFile(report, "");
         ASSERT_EQ(link(report.c_str(), other.c_str()), 0);
       },
       {report, me, src, target}, 2, "old\n", "", ""},
      {"a report already written", [&] { WriteFile(report, "0\n"); }, {"--backup", report, me, src, target}, 2,
       "old\n", "", "0\n"},
      {"a second run for one apply",
       [&] { WriteFile(report, ""); ASSERT_EQ(helper({"--backup", report, me, src, target}), 0); },
       {"--backup", report, me, again, target}, 2, "new\n", "old\n", "0\n"},
      {"a user that is no number", [&] { WriteFile(report, ""); }, {report, "root", src, target}, 2, "old\n", "",
       ""},
      {"too few arguments", [&] { WriteFile(report, ""); }, {report, me, target}, 2, "old\n", "", ""},
      {"the output from the working folder", [&] { WriteFile(report, ""); }, {report, me, src, "xorg.conf"}, 2,
       "old\n", "", ""},
      {"the new text missing", [&] { WriteFile(report, ""); }, {report, me, dir_ + "/none", target}, 1, "old\n",
       "", "2 1\n" + dir_ + "/none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(report);
    fs::remove(other);
    WriteFile(target, "old\n");
    fs::remove(target + ".bak");
    ASSERT_NO_FATAL_FAILURE(c.make());
    EXPECT_EQ(helper(c.args), c.status);
    EXPECT_EQ(ReadFile(target), c.written);
    EXPECT_EQ(fs::exists(target + ".bak"), !c.backedUp.empty());
    if (!c.backedUp.empty()) EXPECT_EQ(ReadFile(target + ".bak"), c.backedUp);
    const fs::file_status kind = fs::symlink_status(report);
    if (fs::is_symlink(kind)) {
      EXPECT_EQ(ReadFile(other), "");
    } else if (fs::is_regular_file(kind)) {
      EXPECT_EQ(ReadFile(report), c.reported);
      if (fs::exists(other)) EXPECT_EQ(ReadFile(other), c.reported);
    }
  }
  fs::remove(report);
}

// What the helper reports reads back as the write it made, the causes in
// the reader's language; anything else is no report.
TEST(WriteReportTest, ReadsBackWhatWasWritten) {
  SafeWrite went;
  went.ok = true;
  SafeWrite noRoom;
  noRoom.error = ENOSPC;
  noRoom.failure = "cannot make the backup /etc/X11/xorg.conf.bak: " + std::string(std::strerror(ENOSPC));
  SafeWrite named;
  named.failure = "/tmp/x: not followed: a symbolic link that another user made in a directory everyone may write";
  SafeWrite newline;
  newline.error = EISDIR;
  newline.failure = "/a\nb: " + std::string(std::strerror(EISDIR));
  for (const SafeWrite& written : {went, noRoom, named, newline}) {
    SCOPED_TRACE(written.failure);
    SafeWrite read;
    ASSERT_TRUE(ParseWriteReport(FormatWriteReport(written), &read));
    EXPECT_EQ(read.ok, written.ok);
    EXPECT_EQ(read.error, written.error);
    EXPECT_EQ(read.failure, written.failure);
  }
  EXPECT_EQ(FormatWriteReport(noRoom), "28 1\ncannot make the backup /etc/X11/xorg.conf.bak");
  for (const char* text : {"", "0", "ok\n", "28\nx", "28 1\n", "x 1\ny", "28 2\ny", "0 1\ny", "99999 0\ny",
                           "28  1\ny", "0\nmore"}) {
    SCOPED_TRACE(text);
    SafeWrite read;
    read.failure = "kept";
    EXPECT_FALSE(ParseWriteReport(text, &read));
    EXPECT_EQ(read.failure, "kept");
  }
}

// Root's apply in a directory everyone may write, with the sticky bit (as
// /tmp), never goes through a link another user planted there: a link at
// the backup's name is replaced by the backup, and an output that is such
// a link is refused and named, before anything is made where it leads. The
// same link made by root is followed.
TEST_F(ApplyTest, DirectApplyNeverWritesThroughAPlantedLink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  tools_test::PlantedLinks planted(dir_);
  const std::string& target = planted.Output();
  const std::string old = "# the old text\n";
  for (const tools_test::PlantedLinkCase& c : tools_test::kPlantedLinkCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(planted.Plant(c, old));
    SetOutputFilePathCtrl(target.c_str());
    dialogs_ = ScriptedDialogs{};
    dialogs_.answers = {true};
    WriteFile(log_, "");
    ApplyConfiguration();
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    if (!c.written) {
      EXPECT_EQ(dialogs_.messages[0].second, "Error : cannot write the config file (" + target +
                                                 "): " + tools_test::kNotFollowed + ".");
      EXPECT_EQ(Log().find("touch"), std::string::npos) << "not even touched: " << Log();
    } else {
      EXPECT_EQ(dialogs_.messages[0].first, "Attention");
      EXPECT_EQ(ReadFile(target), "Section \"ServerLayout\"\nEndSection\n# rewritten\n");
    }
    planted.Check(c, old);
  }
}

TEST_F(ApplyTest, NoPrivilegeToolOutsideADesktopMeansFailure) {
  const std::string target = dir_ + "/xorg.conf";
  WriteFile(target, "old\n");
  chmod(target.c_str(), 0444);
  chmod(log_.c_str(), 0666);
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    _exit(FileCopy(target, target) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// A user without root rights outside KDE and GNOME can neither replace a
// read-only file nor make a new one in a read-only folder: the message names
// the file, nothing is made, and the working files go.
TEST_F(ApplyTest, UserWithoutRootRightsGetsTheRootPrivilegesMessage) {
  const std::string folder = dir_ + "/ro";
  const std::string tmp = dir_ + "/tmp dir";
  fs::create_directories(folder);
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 0777);
  WriteFile(folder + "/xorg.conf", "old contents\n");
  chmod((folder + "/xorg.conf").c_str(), 0444);
  chmod(folder.c_str(), 0555);
  chmod(dir_.c_str(), 0755);
  chmod(current_.c_str(), 0644);
  const std::string result = dir_ + "/result";
  for (const char* name : {"xorg.conf", "new.conf"}) {
    SCOPED_TRACE(name);
    const std::string target = folder + "/" + name;
    WriteFile(result, "");
    chmod(result.c_str(), 0666);
    WriteFile(log_, "");
    chmod(log_.c_str(), 0666);
    SetOutputFilePathCtrl(target.c_str());
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
      setenv("TMPDIR", tmp.c_str(), 1);
      dialogs_.answers = {true};
      ApplyConfiguration();
      {
        std::ofstream out(result);
        out << (engine_.updates.empty() ? "" : engine_.updates.back().outputFile) << "\n";
        for (const auto& m : dialogs_.messages) out << m.first << "\n" << m.second << "\n";
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"xorg.conf"});
    EXPECT_EQ(ReadFile(folder + "/xorg.conf"), "old contents\n");
    std::istringstream lines(ReadFile(result));
    std::string temp, title, text;
    std::getline(lines, temp);
    std::getline(lines, title);
    std::getline(lines, text);
    ExpectWorkFolderGone(temp, tmp);
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(text, "You need root privileges to modify the config file (" + target +
                        "). If you have kdesu or gksu installed on your system, you can modify the config file "
                        "with OrvaneConfig without root privileges.");
    EXPECT_EQ(Log().find("gksu"), std::string::npos) << "no privilege tool outside a desktop session";
    EXPECT_EQ(Log().find("touch"), std::string::npos) << Log();
  }
}

// The engine after which the disk of the output is full: no file larger
// than `limit` bytes can be written once the temporary file is complete.
class FillingEngine : public WritingEngine {
 public:
  rlim_t limit = 0;
  int AddModelines(PrivateList* modeLines, const char* path) override {
    struct rlimit r;
    if (limit != 0 && getrlimit(RLIMIT_FSIZE, &r) == 0) {
      signal(SIGXFSZ, SIG_IGN);
      r.rlim_cur = limit;
      setrlimit(RLIMIT_FSIZE, &r);
    }
    return WritingEngine::AddModelines(modeLines, path);
  }
};

// An ordinary user who may write the file writes it directly. A write that
// fails on a full disk names its cause; a file in a directory that takes
// no new file (so neither its backup nor its replacement can be made) gets
// the root-privileges message and is not written in place; in a folder
// everyone may write, with the sticky bit, another user's backup may not be
// replaced, which is named with its cause, not taken for a want of root's
// rights. Either way the file keeps its bytes and nothing is left beside it
// or in the temporary folder.
TEST_F(ApplyTest, OrdinaryUsersFailedWriteKeepsTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become an ordinary user";
  constexpr uid_t kNobody = 65534, kOther = 1234;
  const std::string old = "old contents\n";
  const std::string older = "another user's file at the backup's name\n";
  const std::string rootMessage = "You need root privileges to modify the config file (%s). If you have kdesu or "
                                  "gksu installed on your system, you can modify the config file with OrvaneConfig "
                                  "without root privileges.";
  enum class Folder { kUsers, kRoots, kSticky };
  const struct {
    const char* name;
    Folder folder;
    rlim_t limit;
    std::string message;  // %s: the file
    std::vector<std::string> after;
  } cases[] = {
      {"full disk", Folder::kUsers, 20, "Error : cannot write the config file (%s): File too large.",
       {"xorg.conf", "xorg.conf.bak"}},
      {"directory that takes no new file", Folder::kRoots, 0, rootMessage, {"xorg.conf"}},
      {"another user's backup in a sticky folder", Folder::kSticky, 0,
       "Error : cannot write the config file (%s): cannot make the backup %s.bak: " +
           std::string(std::strerror(EPERM)) + ".",
       {"xorg.conf", "xorg.conf.bak"}},
  };
  chmod(dir_.c_str(), 0755);
  chmod(current_.c_str(), 0644);
  const std::string result = dir_ + "/result";
  const std::string tmp = dir_ + "/tmp dir";
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 0777);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = dir_ + "/user" + std::to_string(n++);
    const std::string target = dir + "/xorg.conf";
    fs::create_directories(dir);
    chmod(dir.c_str(), c.folder == Folder::kSticky ? 01777 : 0755);
    WriteFile(target, old);
    ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
    if (c.folder == Folder::kUsers) {
      ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
    }
    if (c.folder == Folder::kSticky) {
      WriteFile(target + ".bak", older);
      chmod((target + ".bak").c_str(), 0644);
      ASSERT_EQ(chown((target + ".bak").c_str(), kOther, kOther), 0);
    }
    WriteFile(result, "");
    chmod(result.c_str(), 0666);
    WriteFile(log_, "");
    chmod(log_.c_str(), 0666);
    SetOutputFilePathCtrl(target.c_str());
    FillingEngine engine;
    engine.summary = engine_.summary;
    engine.limit = c.limit;
    SetConfigEngine(&engine);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
      setenv("TMPDIR", tmp.c_str(), 1);
      dialogs_.answers = {true};
      ApplyConfiguration();
      {
        // The disk has room again for the report.
        struct rlimit r;
        getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_FSIZE, &r);
        std::ofstream out(result);
        for (const auto& m : dialogs_.messages) out << m.first << "\n" << m.second << "\n";
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    SetConfigEngine(&engine_);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string message = c.message;
    for (size_t at = 0; (at = message.find("%s", at)) != std::string::npos; at += target.size())
      message.replace(at, 2, target);
    EXPECT_EQ(ReadFile(result), "Error\n" + message + "\n");
    EXPECT_EQ(ReadFile(target), old);
    if (c.limit != 0) EXPECT_EQ(ReadFile(target + ".bak"), old);
    if (c.folder == Folder::kSticky) EXPECT_EQ(ReadFile(target + ".bak"), older);
    EXPECT_EQ(Entries(dir), c.after);
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
  }
}

// Makes this process the ordinary user `user` whose commands may still
// read and write any file and give files away, and become root, as the
// privilege tool's stand-in makes the command it runs: those rights stay in
// the ambient set that every command started inherits, while access(2),
// which asks for the user's own rights, still refuses the user a file that
// is not theirs. False when the system does not allow it.
bool BecomeUserWhoseCommandsHaveFileRights(uid_t user) {
  const int rights[] = {CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_FOWNER, CAP_SETUID, CAP_SETGID};
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  for (int right : rights) {
    const __u32 bit = 1u << (right % 32);
    data[right / 32].effective |= bit;
    data[right / 32].permitted |= bit;
    data[right / 32].inheritable |= bit;
  }
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(0, nullptr) != 0 || setgid(user) != 0 ||
      setuid(user) != 0 || syscall(SYS_capset, &header, data) != 0)
    return false;
  for (int right : rights)
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, right, 0, 0) != 0) return false;
  return true;
}

// What `work` returns, worked out in a child process. The C library never
// frees what a locale lookup through LOCPATH allocates for the path, which
// the leak checker would count against this program.
std::string InChild(const std::function<std::string()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string text = work();
    const bool written = write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; pid > 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

// The text of a system error in a language (none: the test's own); empty
// when its locale does not load.
std::string ErrorText(int error, const Language& language) {
  if (language.name.empty()) return std::strerror(error);
  auto text = [&] {
    const locale_t l = newlocale(LC_ALL_MASK, language.name.c_str(), static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) return std::string();
    std::string said = strerror_l(error, l);
    freelocale(l);
    return said;
  };
  if (language.locPath.empty()) return text();
  return InChild([&] {
    setenv("LOCPATH", language.locPath.c_str(), 1);
    return text();
  });
}

// One of this system's locales of another language, else the one the build
// made; none when neither loads.
Language ForeignLanguage() {
  std::vector<Language> candidates;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8", "it_IT.UTF-8", "pt_BR.UTF-8"})
    candidates.push_back({name, ""});
#ifdef ORV_TEST_LOCALE_DIR
  candidates.push_back({ORV_TEST_LOCALE_NAME, ORV_TEST_LOCALE_DIR});
#endif
  const std::string c = ErrorText(ENOSPC, {"C", ""});
  for (const Language& candidate : candidates) {
    const std::string text = ErrorText(ENOSPC, candidate);
    if (!text.empty() && text != c) return candidate;
  }
  return {};
}

// Through a privilege tool, which runs the write helper once. The backup
// and the new text each go into a new file beside the name they are to
// take, renamed over it once whole, so a write cut short (a full disk)
// leaves the output's bytes and an older backup as they were, removes the
// new file and names the cause; with room, the output gets the new text and
// keeps its mode and owner, and the backup (a link to another file is
// replaced, not written through) gets the old text with the same mode and
// owner. What the tool says does not count, only what the helper reports:
// a tool that warns and runs the helper, or is killed once it has run,
// took the apply through; one that refuses gets the root-privileges
// message. The output may be a link of the GUI user's own, never one of
// another user's in this directory everyone may write. The disk is a small
// file system of this test's own, and the output belongs to another user:
// the GUI runs as an ordinary user, whose tool's stand-in runs the helper
// as root. The GUI speaks `language` (empty: the test's own).
void ApplyTest::PrivilegedApply(const Language& language) {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "needs root to mount a small file system";
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  constexpr uid_t kNobody = 65534, kOwner = 1234, kGroup = 5678;
  constexpr int kCannotBecomeUser = 4;
  const std::string disk = dir_ + "/disk";
  fs::create_directories(disk);
  chmod(dir_.c_str(), 0755);
  // As /tmp: everyone may write, the sticky bit set.
  ASSERT_EQ(mount("orvtest", disk.c_str(), "tmpfs", 0, "size=64k,mode=1777"), 0);
  struct Unmount {
    std::string path;
    ~Unmount() { EXPECT_EQ(umount2(path.c_str(), MNT_DETACH), 0) << path; }
  } unmount{disk};
  const std::string target = disk + "/xorg.conf";
  const std::string backup = target + ".bak";
  // The old text takes two pages and an older backup one: copied over the
  // older backup in place, the old text would be cut on the room the older
  // backup leaves. The new text takes two pages too.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::string old = "Section \"ServerLayout\"\nEndSection\n";
  while (old.size() < page + page / 2) old += "# the old file is longer than a page\n";
  const std::string older = "# the backup of an earlier apply\n";
  std::string current = "Section \"ServerLayout\"\nEndSection\n";
  while (current.size() < page + page / 2) current += "# a comment line that makes the file longer than a page\n";
  WriteFile(current_, current);
  chmod(current_.c_str(), 0644);
  const std::string written = current + "# rewritten\n";
  // The file a backup that is a link points at.
  const std::string linked = dir_ + "/linked";
  const std::string linkedText = "a file the backup's link points at\n";
  // The file an output that is a link points at.
  const std::string real = dir_ + "/real.conf";
  // The tool's stand-in runs its command text through a shell as root, as
  // the real tool does once the user has given the password.
  Stub("gksudo",
       "run() { setpriv --reuid=0 --regid=0 --clear-groups sh -c \"$1\"; }\n"
       "case \"$TOOL\" in\n"
       "  refuses) echo 'Sorry, try again.' >&2; exit 1;;\n"
       "  warns) echo 'gksudo: warning: no translation for this language' >&2; run \"$1\";;\n"
       "  killed) run \"$1\"; kill -KILL $$;;\n"
       "  *) run \"$1\";;\n"
       "esac");
  // The GUI's temporary folder.
  const std::string tmp = dir_ + "/tmp";
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 0777);
  const std::string rootMessage = "You need root privileges to modify the config file (" + target +
                                  "). If you have kdesu or gksu installed on your system, you can modify the "
                                  "config file with OrvaneConfig without root privileges.";
  const std::string question = "Are you sure you want to write new X Server config to " + target + " ?";
  const std::string noSpace = ErrorText(ENOSPC, language);
  const std::string isDirectory = ErrorText(EISDIR, language);
  ASSERT_FALSE(noSpace.empty());
  ASSERT_FALSE(isDirectory.empty());
  constexpr long kRoomy = -1;
  enum class Older { kNone, kFile, kLink, kFolder };
  enum class Output { kFile, kOwnLink, kOthersLink };
  const struct {
    const char* name;
    long freePages;  // what the disk has left before the apply; kRoomy: plenty
    Older older;     // what the backup's name holds before the apply
    const char* tool;  // how the tool behaves
    bool written;
    bool backedUp;        // the backup holds the old text afterwards
    std::string message;  // empty: the apply went through
    Output output = Output::kFile;
    int runs = 1;  // of the tool
  } cases[] = {
      {"room for everything", kRoomy, Older::kNone, "", true, true, ""},
      {"room for everything, the backup a link", kRoomy, Older::kLink, "", true, true, ""},
      {"room for the backup only", 2, Older::kNone, "", false, true,
       "Error : cannot write the config file (" + target + "): " + noSpace + "."},
      {"room for the backup only, an older backup", 2, Older::kFile, "", false, true,
       "Error : cannot write the config file (" + target + "): " + noSpace + "."},
      {"no room for the backup", 0, Older::kNone, "", false, false,
       "Error : cannot write the config file (" + target + "): cannot make the backup " + backup + ": " +
           noSpace + "."},
      {"no room for the backup, an older backup", 0, Older::kFile, "", false, false,
       "Error : cannot write the config file (" + target + "): cannot make the backup " + backup + ": " +
           noSpace + "."},
      {"the backup's name a folder", kRoomy, Older::kFolder, "", false, false,
       "Error : cannot write the config file (" + target + "): cannot make the backup " + backup + ": " +
           isDirectory + "."},
      {"the tool refuses", kRoomy, Older::kFile, "refuses", false, false, rootMessage},
      {"the tool warns, then runs the write", kRoomy, Older::kFile, "warns", true, true, ""},
      {"the tool is killed after the write", kRoomy, Older::kLink, "killed", true, true, ""},
      {"the output the GUI user's own link", kRoomy, Older::kNone, "", true, true, "", Output::kOwnLink},
      {"the output another user's link", kRoomy, Older::kNone, "", false, false,
       "Error : cannot write the config file (" + target +
           "): not followed: a symbolic link that another user made in a directory everyone may write.",
       Output::kOthersLink, 0},
  };
  const std::string result = dir_ + "/result";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
    // The output, or the file its link points at.
    const std::string file = c.output == Output::kFile ? target : real;
    WriteFile(file, old);
    ASSERT_EQ(chown(file.c_str(), kOwner, kGroup), 0);
    chmod(file.c_str(), 0640);
    if (c.output != Output::kFile) {
      ASSERT_EQ(symlink(real.c_str(), target.c_str()), 0);
      const uid_t maker = c.output == Output::kOwnLink ? kNobody : kOwner;
      ASSERT_EQ(lchown(target.c_str(), maker, maker), 0);
    }
    WriteFile(linked, linkedText);
    if (c.older == Older::kFile) WriteFile(backup, older);
    if (c.older == Older::kLink) ASSERT_EQ(symlink(linked.c_str(), backup.c_str()), 0);
    if (c.older == Older::kFolder) fs::create_directory(backup);
    if (c.freePages != kRoomy) {
      const std::string filler = disk + "/filler";
      const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      const std::string block(page, 'x');
      off_t size = 0;
      for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;) size += n;
      ASSERT_EQ(errno, ENOSPC);
      const off_t keep = size / static_cast<off_t>(page) * static_cast<off_t>(page) -
                         c.freePages * static_cast<off_t>(page);
      ASSERT_GE(keep, 0);
      ASSERT_EQ(ftruncate(fd, keep), 0);
      close(fd);
    }
    WriteFile(result, "");
    chmod(result.c_str(), 0666);
    WriteFile(log_, "");
    chmod(log_.c_str(), 0666);
    SetOutputFilePathCtrl(target.c_str());
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (!BecomeUserWhoseCommandsHaveFileRights(kNobody)) _exit(kCannotBecomeUser);
      setenv("GNOME_DESKTOP_SESSION_ID", "1", 1);
      setenv("STUB_FOUND", "gksudo", 1);
      setenv("TOOL", c.tool, 1);
      setenv("TMPDIR", tmp.c_str(), 1);
      // The program takes its language from the environment at start.
      if (!language.name.empty()) {
        if (!language.locPath.empty()) setenv("LOCPATH", language.locPath.c_str(), 1);
        setenv("LC_ALL", language.name.c_str(), 1);
        if (setlocale(LC_ALL, "") == nullptr) _exit(kCannotBecomeUser + 1);
      }
      dialogs_.answers = {true, false};
      ApplyConfiguration();
      SaveShown(result);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotBecomeUser) GTEST_SKIP() << "cannot keep file rights for an ordinary user";
    ASSERT_NE(WEXITSTATUS(status), kCannotBecomeUser + 1) << "the locale " << language.name << " did not load";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::istringstream lines(ReadFile(result));
    std::string temp;
    std::getline(lines, temp);
    std::string shown((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
    const std::string restart = "Your config file was successfully modified.  A backup file can be found at (" +
                                backup + ").";
    if (c.written) {
      EXPECT_EQ(shown.rfind("Q " + question + "\nQ " + restart, 0), 0u) << shown;
      EXPECT_EQ(shown.find("\nM "), std::string::npos) << shown;
    } else {
      EXPECT_EQ(shown, "Q " + question + "\nM Error: " + c.message + "\n");
    }
    // The output (through its link) has the new text or the old, with its
    // mode and owner; a link stays a link.
    EXPECT_EQ(ReadFile(target), c.written ? written : old);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(fs::is_symlink(target), c.output != Output::kFile);
    // The backup is the old text whole, or what was there before.
    struct stat kept;
    const bool backupThere = lstat(backup.c_str(), &kept) == 0;
    if (c.backedUp) {
      ASSERT_TRUE(backupThere);
      EXPECT_TRUE(S_ISREG(kept.st_mode));
      EXPECT_EQ(ReadFile(backup), old);
      EXPECT_EQ(kept.st_mode & 07777, 0640u);
      EXPECT_EQ(kept.st_uid, kOwner);
      EXPECT_EQ(kept.st_gid, kGroup);
    } else if (c.older == Older::kFile) {
      EXPECT_EQ(ReadFile(backup), older);
    } else if (c.older == Older::kFolder) {
      EXPECT_TRUE(fs::is_directory(backup));
      EXPECT_TRUE(fs::is_empty(backup));
    } else {
      EXPECT_FALSE(backupThere) << "no backup was there before";
    }
    EXPECT_EQ(ReadFile(linked), linkedText);
    // Nothing of the apply's own is left beside the output or in the
    // temporary folder.
    std::vector<std::string> after{"xorg.conf"};
    if (c.backedUp || c.older != Older::kNone) after.push_back("xorg.conf.bak");
    if (c.freePages != kRoomy) after.insert(after.begin(), "filler");
    EXPECT_EQ(Entries(disk), after) << Log();
    ExpectWorkFolderGone(temp, tmp);
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
    // The user is asked for the password once, whatever happens.
    const std::string log = Log();
    int runs = 0;
    for (size_t at = 0; (at = log.find("gksudo\n  [", at)) != std::string::npos; ++at) ++runs;
    EXPECT_EQ(runs, c.runs) << log;
  }
}

TEST_F(ApplyTest, PrivilegeToolRunsOnceAndTheHelperTellsWhatHappened) { PrivilegedApply(Language{}); }

// The same where the GUI speaks another language: the helper reports the
// system error, which is shown in the GUI's language.
TEST_F(ApplyTest, PrivilegeToolFindsTheCauseInAnotherLanguage) {
  const Language language = ForeignLanguage();
  if (language.name.empty()) GTEST_SKIP() << "no locale of another language here, and the build made none";
  PrivilegedApply(language);
}

// The privilege tools as they run their command, each stand-in running it
// as root as the tool does once the user has given the password: kdesu and
// gksudo hand their words to a shell as one text; gksu reads its own
// options anywhere among its words, ends with its help and status 0 at one
// it does not know, and builds the text from the first word as it is and
// each further one in single quotes; gnomesu takes the text after -c; a
// tool may change folder first (a login shell does) or run the text twice.
// The GUI's user may not write root's folder, whose name holds a blank and
// a quote: an output that is there gets the new text with its mode and
// owner and its old text as the backup (not the new one, however often the
// helper runs), a new one is made by the helper, and an output typed from
// the working folder is written there, wherever the tool runs the helper.
// The tool is run once, with one report, and nothing of the apply's own is
// left anywhere.
TEST_F(ApplyTest, PrivilegeToolsRunTheOneCommandAsTheyReadIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the helper as root for an ordinary user";
  constexpr uid_t kNobody = 65534, kOwner = 1234, kGroup = 5678;
  constexpr int kCannotBecomeUser = 4;
  chmod(dir_.c_str(), 0755);
  const std::string roots = dir_ + "/my etc's";       // root's folder
  const std::string elsewhere = dir_ + "/elsewhere";  // where a tool changes to
  const std::string tmp = dir_ + "/tmp 'dir";
  for (const std::string& folder : {roots, elsewhere, tmp}) fs::create_directories(folder);
  chmod(roots.c_str(), 0755);
  chmod(elsewhere.c_str(), 0755);
  chmod(tmp.c_str(), 0777);
  // The new text takes more than the file size one tool below allows.
  std::string current = "Section \"ServerLayout\"\nEndSection\n";
  while (current.size() < 2048) current += "# a line that makes the new text longer than the limit\n";
  WriteFile(current_, current);
  chmod(current_.c_str(), 0644);
  const std::string written = current + "# rewritten\n";
  const std::string old = "# the old text\n";
  const std::string run = "run() { setpriv --reuid=0 --regid=0 --clear-groups sh -c \"$1\"; }\n";
  const std::string gksu = run +
                           "first= rest= words=0\n"
                           "add() { if [ $words = 0 ]; then first=$1; else rest=\"$rest '$1'\"; fi; "
                           "words=$((words + 1)); }\n"
                           "while [ $# -gt 0 ]; do\n"
                           "  case $1 in\n"
                           "    --) shift; for word in \"$@\"; do add \"$word\"; done; break;;\n"
                           "    -u|--user) shift; [ $# -gt 0 ] && shift;;\n"
                           "    -k|--preserve-env|-d|--debug) shift;;\n"
                           "    -?*) echo 'usage: gksu [-u <user>] [-k] [-d] <command>'; exit 0;;\n"
                           "    *) add \"$1\"; shift;;\n"
                           "  esac\n"
                           "done\n"
                           "[ $words -gt 0 ] && run \"$first$rest\"";
  struct Tool {
    const char* name;
    const char* program;
    const char* session;
    std::string body;
  };
  const Tool tools[] = {
      {"kdesu: the words to a shell", "kdesu", "KDE_FULL_SESSION", run + "run \"$*\""},
      {"gksudo: the words to a shell", "gksudo", "GNOME_DESKTOP_SESSION_ID", run + "run \"$*\""},
      {"gksu: options anywhere, further words quoted", "gksu", "GNOME_DESKTOP_SESSION_ID", gksu},
      {"gnomesu: the text after -c", "gnomesu", "GNOME_DESKTOP_SESSION_ID",
       run + "[ \"$1\" = -c ] || exit 1\nrun \"$2\""},
      {"a tool that changes folder first", "kdesu", "KDE_FULL_SESSION",
       run + "cd \"$ELSEWHERE\" || exit 1\nrun \"$*\""},
      {"a tool that runs the text twice", "gksudo", "GNOME_DESKTOP_SESSION_ID", run + "run \"$*\"\nrun \"$*\""},
  };
  // A tool whose commands may write no file of more than 512 bytes.
  const Tool limiting = {"a tool that limits file sizes", "kdesu", "KDE_FULL_SESSION",
                         run + "trap '' XFSZ\nulimit -f 1\nrun \"$*\""};
  enum class Output { kThere, kNew, kTypedThere, kTypedNew };
  struct Case {
    const Tool* tool;
    Output output;
    std::string message;  // empty: the apply goes through
  };
  std::vector<Case> cases;
  for (const Tool& tool : tools)
    for (Output output : {Output::kThere, Output::kNew, Output::kTypedThere}) cases.push_back({&tool, output, ""});
  // The helper names the output from the root; the GUI names it as typed.
  cases.push_back({&limiting, Output::kTypedNew,
                   "Error : cannot write the config file (xorg.conf): " + std::string(std::strerror(EFBIG)) + "."});
  const std::string target = roots + "/xorg.conf";
  const std::string result = dir_ + "/result";
  for (const Case& c : cases) {
    const bool there = c.output == Output::kThere || c.output == Output::kTypedThere;
    const std::string typed = c.output == Output::kTypedThere || c.output == Output::kTypedNew ? "xorg.conf" : target;
    SCOPED_TRACE(std::string(c.tool->name) + ", " + typed + (there ? " (there)" : " (new)"));
    for (const std::string& folder : {roots, elsewhere, tmp})
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    if (there) {
      WriteFile(target, old);
      ASSERT_EQ(chown(target.c_str(), kOwner, kGroup), 0);
      chmod(target.c_str(), 0640);
    }
    Stub(c.tool->program, c.tool->body);
    WriteFile(result, "");
    chmod(result.c_str(), 0666);
    WriteFile(log_, "");
    chmod(log_.c_str(), 0666);
    SetOutputFilePathCtrl(typed.c_str());
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (!BecomeUserWhoseCommandsHaveFileRights(kNobody)) _exit(kCannotBecomeUser);
      umask(022);
      if (chdir(roots.c_str()) != 0) _exit(kCannotBecomeUser + 1);
      setenv(c.tool->session, "1", 1);
      setenv("STUB_FOUND", c.tool->program, 1);
      setenv("ELSEWHERE", elsewhere.c_str(), 1);
      setenv("TMPDIR", tmp.c_str(), 1);
      dialogs_.answers = {true, false};
      ApplyConfiguration();
      SaveShown(result);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotBecomeUser) GTEST_SKIP() << "cannot keep file rights for an ordinary user";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::istringstream lines(ReadFile(result));
    std::string temp;
    std::getline(lines, temp);
    const std::string shown((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
    const std::string question = "Q Are you sure you want to write new X Server config to " + typed + " ?\n";
    if (c.message.empty()) {
      EXPECT_EQ(shown, question + "Q Your config file was successfully modified." +
                           (there ? "  A backup file can be found at (" + typed + ".bak)." : "") +
                           "  You must restart your desktop environment for the changes to take effect.Make sure "
                           "all other programs are closed before your restart.  Would you like to restart your "
                           "desktop environment now ?\n");
      EXPECT_EQ(ReadFile(target), written);
      // The output, and the backup of one that was there, as regular files
      // with the output's mode and owner; a new one is root's.
      for (const std::string& file : there ? std::vector<std::string>{target, target + ".bak"}
                                           : std::vector<std::string>{target}) {
        struct stat st {};
        const bool regular = lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        EXPECT_TRUE(regular) << file;
        if (!regular) continue;
        EXPECT_EQ(st.st_mode & 07777, there ? 0640u : 0644u) << file;
        EXPECT_EQ(st.st_uid, there ? kOwner : 0u) << file;
        EXPECT_EQ(st.st_gid, there ? kGroup : 0u) << file;
      }
      if (there) EXPECT_EQ(ReadFile(target + ".bak"), old);
      const std::vector<std::string> left =
          there ? std::vector<std::string>{"xorg.conf", "xorg.conf.bak"} : std::vector<std::string>{"xorg.conf"};
      EXPECT_EQ(Entries(roots), left);
    } else {
      EXPECT_EQ(shown, question + "M Error: " + c.message + "\n");
      EXPECT_EQ(Entries(roots), std::vector<std::string>{});
    }
    EXPECT_EQ(Entries(elsewhere), std::vector<std::string>{});
    ExpectWorkFolderGone(temp, tmp);
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
    // The tool ran once, with one report.
    const std::string log = Log();
    int runs = 0, reports = 0;
    for (size_t at = 0; (at = log.find(std::string(c.tool->program) + "\n", at)) != std::string::npos; ++at)
      runs += at == 0 || log[at - 1] == '\n';
    for (size_t at = 0; (at = log.find("/report'", at)) != std::string::npos; ++at) ++reports;
    EXPECT_EQ(runs, 1) << log;
    EXPECT_EQ(reports, 1) << log;
  }
}

// The apply's working files (the temporary configuration, the backup the
// library keeps of it, the helper's report) lie in one folder of their own
// in TMPDIR, taken from the root even where TMPDIR is relative, and go with
// that folder whichever way the apply ends.
TEST_F(ApplyTest, WorkingFilesLieInOneFolderOfTheirOwn) {
  const bool root = geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  constexpr int kCannotBecomeUser = 4;
  chmod(dir_.c_str(), 0755);
  chmod(current_.c_str(), 0644);
  const std::string tmp = dir_ + "/tmp dir";
  const std::string own = dir_ + "/own";        // the user's folder
  const std::string closed = dir_ + "/closed";  // a folder and file the user may not write
  for (const std::string& folder : {tmp, own, closed}) fs::create_directories(folder);
  chmod(tmp.c_str(), 0777);
  WriteFile(closed + "/xorg.conf", "old\n");
  chmod((closed + "/xorg.conf").c_str(), root ? 0644 : 0444);
  chmod(closed.c_str(), 0555);
  if (root) ASSERT_EQ(chown(own.c_str(), kNobody, kNobody), 0);
  const std::string& base = tmp;
  const std::string listing = dir_ + "/listing";
  const std::string result = dir_ + "/result";
  // The tool lists the working folder, then runs its text: as the GUI's
  // user, or as root for the GUI's user with file rights.
  Stub("gksudo", "ls -A \"$TMPDIR\"/orvaneconfig-* > " + tools_test::ShellQuoted(listing) +
                     "\nif [ \"$RAISE\" = 1 ]; then setpriv --reuid=0 --regid=0 --clear-groups sh -c \"$1\"; "
                     "else sh -c \"$1\"; fi");
  enum class Way { kDirect, kPrivileged, kRaised };
  const struct {
    const char* name;
    Way way;
    const char* tmpdir;  // TMPDIR, from dir_ when relative
    std::string target;
    bool backupIsFolder;
    bool written;
  } cases[] = {
      {"written directly", Way::kDirect, "tmp dir", own + "/xorg.conf", false, true},
      {"written directly, TMPDIR from the root", Way::kDirect, nullptr, own + "/xorg.conf", false, true},
      {"a direct write that fails", Way::kDirect, nullptr, own + "/xorg.conf", true, false},
      {"a helper that fails", Way::kPrivileged, "tmp dir", closed + "/xorg.conf", false, false},
      {"written by the helper as root", Way::kRaised, nullptr, closed + "/xorg.conf", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.way == Way::kRaised && !root) continue;
    fs::remove_all(own + "/xorg.conf.bak");
    WriteFile(own + "/xorg.conf", "old\n");
    if (root) ASSERT_EQ(chown((own + "/xorg.conf").c_str(), kNobody, kNobody), 0);
    if (c.backupIsFolder) fs::create_directory(own + "/xorg.conf.bak");
    for (const std::string& file : {listing, result, log_}) {
      WriteFile(file, "");
      chmod(file.c_str(), 0666);
    }
    SetOutputFilePathCtrl(c.target.c_str());
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (root) {
        if (c.way == Way::kRaised) {
          if (!BecomeUserWhoseCommandsHaveFileRights(kNobody)) _exit(kCannotBecomeUser);
        } else if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
          _exit(3);
        }
      }
      if (chdir(dir_.c_str()) != 0) _exit(3);
      setenv("TMPDIR", c.tmpdir != nullptr ? c.tmpdir : tmp.c_str(), 1);
      setenv("GNOME_DESKTOP_SESSION_ID", "1", 1);
      setenv("STUB_FOUND", "gksudo", 1);
      setenv("RAISE", c.way == Way::kRaised ? "1" : "0", 1);
      engine_.afterUpdate = [&](const std::string& temp) {
        std::ofstream out(listing);
        for (const std::string& name : Entries(fs::path(temp).parent_path().string())) out << name << "\n";
      };
      dialogs_.answers = {true, false};
      ApplyConfiguration();
      {
        std::ofstream out(result);
        out << (engine_.updates.empty() ? "" : engine_.updates.back().outputFile) << "\n";
        for (const auto& m : dialogs_.messages) out << m.second << "\n";
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotBecomeUser) GTEST_SKIP() << "cannot keep file rights for an ordinary user";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::istringstream lines(ReadFile(result));
    std::string temp, message;
    std::getline(lines, temp);
    std::getline(lines, message);
    ASSERT_NE(WorkFolderOf(temp, base), "") << temp;
    const std::string name = fs::path(temp).filename().string();
    std::vector<std::string> together{name, name + ".bak"};
    if (c.way != Way::kDirect) {
      // The report the tool got, the first path of a working folder in its
      // text (the temporary file follows), lies beside them.
      std::smatch report;
      const std::string log = Log();
      ASSERT_TRUE(std::regex_search(log, report, std::regex("'(/[^']*/orvaneconfig-[A-Za-z0-9]{6}/[^'/]*)'"))) << log;
      EXPECT_NE(report.str(1), temp);
      EXPECT_EQ(fs::path(report.str(1)).parent_path(), fs::path(temp).parent_path());
      together.push_back(fs::path(report.str(1)).filename().string());
    }
    std::sort(together.begin(), together.end());
    std::vector<std::string> listed;
    std::istringstream names(ReadFile(listing));
    for (std::string line; std::getline(names, line);) listed.push_back(line);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, together);
    EXPECT_EQ(message.empty(), c.written) << message;
    EXPECT_EQ(ReadFile(c.target).find("# rewritten") != std::string::npos, c.written);
    ExpectWorkFolderGone(temp, base);
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
  }
}

// Where the temporary folder takes no working folder, the apply ends
// without a word, as where no temporary file can be made: nothing is
// written and the library is not called.
TEST_F(ApplyTest, TemporaryFolderThatTakesNoWorkingFolderEndsTheApply) {
  const std::string target = dir_ + "/xorg.conf";
  WriteFile(target, "old\n");
  const std::string missing = dir_ + "/no such folder";
  const char* given = std::getenv("TMPDIR");
  const std::string before = given != nullptr ? given : "";
  setenv("TMPDIR", missing.c_str(), 1);
  SetOutputFilePathCtrl(target.c_str());
  dialogs_.answers = {true};
  ApplyConfiguration();
  if (given != nullptr) {
    setenv("TMPDIR", before.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_EQ(dialogs_.questions.size(), 1u) << "no restart offered";
  EXPECT_EQ(ReadFile(target), "old\n");
  EXPECT_FALSE(fs::exists(target + ".bak"));
  EXPECT_TRUE(engine_.updates.empty());
}

// Root's apply of a new output in a folder everyone may write, with the
// sticky bit (as /tmp): the write makes the file itself, never over a name
// that appeared meanwhile. Another user's link planted at the name while
// the write runs is not followed: the apply is refused naming the output,
// the file the link points at keeps its bytes, and no file of the apply's
// is left.
TEST_F(ApplyTest, NewOutputIsNeverMadeThroughALinkPlantedMeanwhile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  const std::string shared = dir_ + "/shared";
  fs::create_directories(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string roots = dir_ + "/roots-file";
  const std::string rootsText = "root:the text only root may change\n";
  WriteFile(roots, rootsText);
  ASSERT_EQ(chmod(roots.c_str(), 0600), 0);
  const std::string target = shared + "/xorg.conf";
  int planted = 0;
  struct Unhook {
    ~Unhook() { SetWriteStepHook({}); }
  } unhook;
  SetWriteStepHook([&](WriteStep step) {
    if (step != WriteStep::kWalked || fs::exists(fs::symlink_status(target))) return;
    if (symlink(roots.c_str(), target.c_str()) == 0 && lchown(target.c_str(), 65534, 65534) == 0) ++planted;
  });
  SetOutputFilePathCtrl(target.c_str());
  dialogs_.answers = {true};
  ApplyConfiguration();
  SetWriteStepHook({});
  EXPECT_EQ(planted, 1);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].first, "Error");
  EXPECT_EQ(dialogs_.messages[0].second.rfind("Error : cannot write the config file (" + target + ")", 0), 0u)
      << dialogs_.messages[0].second;
  EXPECT_EQ(ReadFile(roots), rootsText);
  struct stat st;
  ASSERT_EQ(stat(roots.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_EQ(Entries(shared), std::vector<std::string>{"xorg.conf"});
  EXPECT_EQ(Log().find("touch"), std::string::npos) << Log();
  ExpectNoTempLeft();
}

int s_exits = 0;

// Waits for the session command started without waiting to log itself.
std::string LogOnceItHas(const std::string& path, const std::string& text) {
  std::string log;
  for (int i = 0; i < 200; ++i) {
    log = ReadFile(path);
    if (log.find(text) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return log;
}

// In a desktop session a successful apply offers a restart; yes runs the
// session's own command and ends the program, no does neither.
TEST_F(ApplyTest, DesktopSessionRestartAfterApply) {
  const std::string target = dir_ + "/xorg.conf";
  SetExitHandler([] { ++s_exits; });
  const struct {
    const char* sessionVariable;
    bool restart;
    const char* command;  // as the stand-in logs it
  } cases[] = {
      {"GNOME_DESKTOP_SESSION_ID", true, "gnome-session-save\n  [--kill]\n"},
      {"KDE_FULL_SESSION", true, "kdeinit_shutdown\n"},
      {"GNOME_DESKTOP_SESSION_ID", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sessionVariable) + (c.restart ? " yes" : " no"));
    unsetenv("GNOME_DESKTOP_SESSION_ID");
    unsetenv("KDE_FULL_SESSION");
    setenv(c.sessionVariable, "1", 1);
    WriteFile(target, "old contents\n");
    WriteFile(log_, "");
    SetOutputFilePathCtrl(target.c_str());
    dialogs_ = ScriptedDialogs{};
    dialogs_.answers = {true, c.restart};
    s_exits = 0;
    ApplyConfiguration();
    ASSERT_EQ(dialogs_.questions.size(), 2u);
    EXPECT_EQ(dialogs_.questions[1],
              "Your config file was successfully modified.  A backup file can be found at (" + target +
                  ".bak).  You must restart your desktop environment for the changes to take effect.Make sure all "
                  "other programs are closed before your restart.  Would you like to restart your desktop "
                  "environment now ?");
    EXPECT_TRUE(dialogs_.messages.empty());
    EXPECT_EQ(ReadFile(target + ".bak"), "old contents\n");
    if (c.restart) {
      EXPECT_NE(LogOnceItHas(log_, c.command).find(c.command), std::string::npos) << Log();
      EXPECT_EQ(s_exits, 1);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(Log().find("gnome-session-save"), std::string::npos);
      EXPECT_EQ(Log().find("kdeinit_shutdown"), std::string::npos);
      EXPECT_EQ(s_exits, 0);
    }
  }
  unsetenv("KDE_FULL_SESSION");
  SetExitHandler(nullptr);
}

// A library call that ended the process is reported with what the library
// said, not with an empty message.
class AbortingEngine : public WritingEngine {
 public:
  int UpdateConfigFile(const UserSelection& s) override {
    WritingEngine::UpdateConfigFile(s);
    return -1;
  }
  std::string ErrorText(int code) override {
    return code == -1 ? "Parse error on line 3 of section Device in file /etc/X11/xorg.conf\n\tbad word"
                      : FakeEngine::ErrorText(code);
  }
};

TEST_F(ApplyTest, EndedLibraryCallIsReportedWithTheLibraryText) {
  AbortingEngine engine;
  engine.summary = engine_.summary;
  SetConfigEngine(&engine);
  const std::string target = dir_ + "/xorg.conf";
  WriteFile(target, "old\n");
  SetOutputFilePathCtrl(target.c_str());
  dialogs_.answers = {true};
  ApplyConfiguration();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].second,
            "Error : Parse error on line 3 of section Device in file /etc/X11/xorg.conf\n\tbad word");
  EXPECT_EQ(ReadFile(target), "old\n");
  ASSERT_FALSE(engine.updates.empty());
  EXPECT_FALSE(fs::exists(engine.updates.back().outputFile));
}

TEST(CommandTest, StatusAndErrorOutputDecide) {
  EXPECT_TRUE(ExecuteCommand({"true"}));
  EXPECT_FALSE(ExecuteCommand({"false"})) << "a failing status is a failure";
  EXPECT_FALSE(ExecuteCommand({"sh", "-c", "echo oops >&2"}));
  EXPECT_FALSE(ExecuteCommand({"/nonexistent/program"})) << "an exec failure is a failure";
  EXPECT_TRUE(ExecuteCommand({"test", "a b;c", "=", "a b;c"})) << "arguments reach the program unsplit";
  EXPECT_FALSE(ExecuteCommand({}));
}

// What a failed command said last is kept, however much it said before.
TEST(CommandTest, ErrorOutputKeepsItsEnd) {
  std::string output = "left over";
  EXPECT_TRUE(ExecuteCommand({"true"}, &output));
  EXPECT_EQ(output, "");
  EXPECT_FALSE(ExecuteCommand({"sh", "-c", "echo 'cp: error writing x: No space left on device' >&2"}, &output));
  EXPECT_EQ(output, "cp: error writing x: No space left on device\n");
  EXPECT_FALSE(ExecuteCommand({"sh", "-c", "head -c 100000 /dev/zero | tr '\\0' w >&2; echo last >&2"}, &output));
  ASSERT_EQ(output.size(), kMaxCommandErrorOutput);
  EXPECT_EQ(output.substr(output.size() - 6), "wlast\n");
}

}  // namespace
