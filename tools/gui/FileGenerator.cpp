#include "tools/gui/FileGenerator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/gui/AdvancedWindowCtrl.h"
#include "tools/gui/ModeLineCollector.h"
#include "tools/gui/UiController.h"
#include "tools/gui/WindowUtils.h"
#include "tools/gui/WriteReport.h"
#include "tools/lib/ConfigFileGenerator.h"
#include "tools/lib/ErrorCodes.h"
#include "tools/lib/File.h"
#include "tools/lib/parser/name_index.h"

namespace {

ModeLineTabHooks s_modeLineTab;

std::string Format(const char* format, const std::string& a) {
  std::vector<char> buffer(std::strlen(format) + a.size() + 1);
  std::snprintf(buffer.data(), buffer.size(), format, a.c_str());
  return buffer.data();
}

// `path` from the root: a relative path is taken from the working folder.
// False with errno set when that folder has no name.
bool Absolute(const std::string& path, std::string* absolute) {
  if (!path.empty() && path[0] == '/') {
    *absolute = path;
    return true;
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return false;
  *absolute = std::string(cwd) + (cwd[1] == '\0' ? "" : "/") + path;
  return true;
}

// The apply's working files (the temporary configuration, what the
// library keeps beside it while it writes that, the write helper's report)
// in one folder of their own, made in the temporary folder (TMPDIR, else
// /tmp) and removed whole whatever way the apply ends.
class WorkFolder {
 public:
  WorkFolder() = default;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder() {
    if (path_.empty()) return;
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) EmptyFolder(fd, kMaxDepth);
    rmdir(path_.c_str());
  }

  // False with errno set when the folder cannot be made; Base() names
  // where it was to be.
  bool Create() {
    const char* given = std::getenv("TMPDIR");
    base_ = given != nullptr && given[0] != '\0' ? given : "/tmp";
    // The paths go to the write helper, which may run in another folder.
    if (!Absolute(base_, &base_)) return false;
    while (base_.size() > 1 && base_.back() == '/') base_.pop_back();
    std::string pattern = base_ + (base_ == "/" ? "" : "/") + "orvaneconfig-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    path_ = pattern;
    return true;
  }
  const std::string& Path() const { return path_; }
  const std::string& Base() const { return base_; }

 private:
  // Nothing of the apply's own nests deeper.
  static constexpr int kMaxDepth = 8;

  // Removes every entry of the folder open as `fd` (folders in it too, to
  // `depth` levels), and closes it.
  static void EmptyFolder(int fd, int depth) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      close(fd);
      return;
    }
    // Removing entries while the folder is read may hide others from that
    // read: it is read again while a pass removes anything.
    constexpr int kPasses = 4;
    bool removed = true;
    for (int pass = 0; pass < kPasses && removed; ++pass) {
      removed = false;
      rewinddir(dir);
      while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (unlinkat(dirfd(dir), name, 0) == 0) {
          removed = true;
          continue;
        }
        if ((errno != EISDIR && errno != EPERM) || depth <= 0) continue;
        const int inner = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner >= 0) EmptyFolder(inner, depth - 1);
        if (unlinkat(dirfd(dir), name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
    closedir(dir);
  }

  std::string base_;
  std::string path_;
};

// Makes the empty file `path`, never over a name that is there.
bool MakeEmptyFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  return close(fd) == 0;
}

// The names of the working files in the work folder.
constexpr char kConfigName[] = "config";
constexpr char kReportName[] = "report";

// What the output path names, through symbolic links.
enum class OutputKind { kAbsent, kRegular, kDirectory, kOther };

OutputKind KindOfOutput(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return OutputKind::kAbsent;
  if (S_ISREG(st.st_mode)) return OutputKind::kRegular;
  return S_ISDIR(st.st_mode) ? OutputKind::kDirectory : OutputKind::kOther;
}

// A device or a pipe as the output would be read without end, or would
// hold the window until something writes to it: it is named and refused
// before anything is read or written. True when refused.
bool RefusedAsNotRegular(const std::string& output) {
  if (KindOfOutput(output) != OutputKind::kOther) return false;
  OutputErrorMsg(Format("The output file %s is not a regular file: enter the X configuration file to write "
                        "under Advanced, Output file.",
                        output));
  return true;
}

// Writes src's text over dest for `user` the way the GUI may itself, with
// the write the helper makes for it otherwise (ReplaceFileFor): the new
// text goes into a file beside dest that is renamed over it, after dest's
// old text is kept as "<dest>.bak" when keepBackup is set. A failure leaves
// dest as it was and says why.
SafeWrite WriteDirectly(const std::string& src, const std::string& dest, uid_t user, bool keepBackup) {
  std::string text;
  if (!ReadWholeFile(src, &text)) {
    SafeWrite result;
    result.error = errno;
    result.failure = src + ": " + std::strerror(result.error);
    return result;
  }
  return ReplaceFileFor(dest.c_str(), text, user, keepBackup);
}

// The write helper, beside this program.
std::string WriteHelperPath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  const std::string program(self, static_cast<size_t>(n));
  const size_t slash = program.rfind('/');
  if (slash == std::string::npos) return "";
  return program.substr(0, slash + 1) + kWriteHelperName;
}

// The failure the apply names when it could not write the output.
std::string CannotWrite(const std::string& output, std::string cause) {
  // The cause, without the output's name a second time.
  if (cause.rfind(output + ": ", 0) == 0) cause.erase(0, output.size() + 2);
  return "Error : cannot write the config file (" + output + ")" + (cause.empty() ? "" : ": " + cause) + ".";
}

// `text` as one word of a shell command: in single quotes, each quote in
// it written as '\''.
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Whether the GUI's user may write `dest` itself: a file that is there when
// the user may write it, a new one when the user may make files in the
// folder it goes in. A folder that is not there is no matter of rights: the
// write names what is missing. Else false, with `error` saying why.
bool MayWriteItself(const std::string& dest, int* error) {
  errno = 0;
  if (KindOfOutput(dest) != OutputKind::kAbsent) {
    if (HasPermission(dest.c_str())) return true;
  } else {
    if (access(DirectoryOf(dest).c_str(), W_OK | X_OK) == 0 || errno == ENOENT || errno == ENOTDIR) return true;
  }
  *error = errno != 0 ? errno : EACCES;
  return false;
}

}  // namespace

void SetModeLineTabHooks(const ModeLineTabHooks& hooks) { s_modeLineTab = hooks; }

namespace {

bool IsModeLine(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (s_modeLineTab.isModeLine != nullptr) return s_modeLineTab.isModeLine(name);
  return FindMatchingModeLine(name) != nullptr;
}

// A display's Modes names a mode line written with the file or a mode the
// board offers: any other name leaves the server without the display's
// mode. Such a resolution is named and refused. True when refused.
bool RefusedForUndefinedResolution() {
  for (int p = 0; p < 2; ++p) {
    if (p == 1 && !IsDisplayPanelEnableCtrl(1)) break;
    const char* resolution = GetResolutionCtrl(p);
    if (resolution[0] == '\0' || IsModeLine(resolution) || IsBoardResolutionCtrl(resolution)) continue;
    const std::string displays = DisplaysUsingResolutionCtrl(resolution);
    OutputErrorMsg("The resolution " + std::string(resolution) + " of " + (displays.empty() ? "a display" : displays) +
                   " is neither a modeline nor a mode of the board, please choose another resolution in the "
                   "Settings.");
    return true;
  }
  return false;
}

// The mode lines to write, in the order the user sees them: both sources
// run newest (or last row) first.
class ModeLinesToWrite {
 public:
  ModeLinesToWrite() {
    PrivateList* source = s_modeLineTab.modeLines != nullptr ? s_modeLineTab.modeLines() : GetCustomModeLineList();
    for (PrivateList* n = source; n != nullptr; n = n->next)
      list_ = PrivateListInsertFirst(list_, n->Payload(), sizeof(UiModeLine), nullptr);
  }
  ~ModeLinesToWrite() { PrivateDeleteList(list_); }
  ModeLinesToWrite(const ModeLinesToWrite&) = delete;
  ModeLinesToWrite& operator=(const ModeLinesToWrite&) = delete;
  PrivateList* List() const { return list_; }

 private:
  PrivateList* list_ = nullptr;
};

// The configuration file's reader takes two mode-line names that differ
// only in case, blanks or underscores for one and keeps only the first of
// them, so the file would lose the other mode line. Such a pair is named
// and refused instead. True when refused.
bool RefusedForModeLinesTakenForOne(const ModeLinesToWrite& modeLines) {
  std::unordered_map<std::string, const char*> seen;
  for (PrivateList* n = modeLines.List(); n != nullptr; n = n->next) {
    const char* name = static_cast<const UiModeLine*>(n->Payload())->name;
    const auto [first, added] = seen.try_emplace(xconf::NameKey(name), name);
    if (added) continue;
    OutputErrorMsg("The modelines " + std::string(first->second) + " and " + name +
                   " name the same modeline in the config file, where case, blanks and underscores do not count: "
                   "please rename one of them in the ModeLine Editor.");
    if (s_modeLineTab.bringToFront != nullptr) s_modeLineTab.bringToFront();
    return true;
  }
  return false;
}

}  // namespace

UserSelection SaveUserSelectionToFile(const std::string& outputFile) {
  UserSelection s{};
  const bool second = IsDisplayPanelEnableCtrl(1);
  s.outputFile = outputFile.c_str();
  s.outputs = static_cast<int32_t>(GetNumOutputCtrl()) + 1;
  s.family = kDriverOrv;
  s.kvd = IsKvdBoardCtrl() ? 1 : 0;
  s.busMastering = IsBusMasteringEnableCtrl();
  s.openGL = Is3DEnableCtrl();
  s.edid = IsUsingEdidCtrl();
  s.forceDigital = IsForcingDVICtrl();
  s.mode = static_cast<int32_t>(GetAgglutinationCtrl());
  s.layout = static_cast<int32_t>(GetTopologyCtrl());
  s.overwrite = 1;
  s.useCapabilities = 1;
  const bool modeLine = IsModeLine(GetResolutionCtrl(0));
  for (int p = 0; p < 2; ++p) {
    if (p == 1 && !second) break;
    std::snprintf(s.resolution[p], sizeof s.resolution[p], "%s", GetResolutionCtrl(p));
    s.refresh[p] = modeLine ? kRefreshNoValue : static_cast<uint32_t>(std::atoi(GetRefreshRateCtrl(p)));
    s.depth[p] = static_cast<uint32_t>(GetBppCtrl(p));
    s.rotation[p] = static_cast<int32_t>(GetPivotCtrl(p));
  }
  s.presentFlags = kSelOutputFile | kSelOutputs | kSelKvd | kSelBusMastering | kSelOpenGL | kSelEdid |
                   kSelForceDigital | kSelMode | kSelLayout | kSelOverwrite | kSelResolution |
                   kSelRefresh | kSelDepth | kSelRotation;
  return s;
}

bool FileCopy(const std::string& src, const std::string& dest, bool keepBackup, SafeWrite* outcome,
              const std::string& workFolder) {
  SafeWrite ignored;
  SafeWrite& result = outcome != nullptr ? *outcome : ignored;
  result = SafeWrite{};
  if (KindOfOutput(dest) == OutputKind::kOther) {
    result.failure = dest + ": not a regular file";
    return false;
  }
  // The user who runs the GUI chose the path, whoever writes it. Where the
  // user may write it, the library's write walks it once and makes a file
  // that is not there yet itself.
  const uid_t user = getuid();
  int denial = 0;
  if (MayWriteItself(dest, &denial)) {
    result = WriteDirectly(src, dest, user, keepBackup);
    return result.ok;
  }
  // A link that may not be followed is refused before a tool asks for a
  // password.
  std::string target;
  if (SafeWrite refused = ResolveForWrite(dest.c_str(), user, &target); !refused.ok) {
    result = refused;
    return false;
  }
  // Why the GUI may not write it itself, should no tool write it either.
  auto deny = [&] {
    result = SafeWrite{};
    result.error = denial;
    result.failure = dest + ": " + std::strerror(denial);
    result.denied = true;
    return false;
  };
  // A failure before the tool runs, named after `name`.
  auto failed = [&](const std::string& name, int error) {
    result = SafeWrite{};
    result.error = error;
    result.failure = name + ": " + std::strerror(error);
    return false;
  };
  if (!IsUsingKde() && !IsUsingGnome()) return deny();
  std::string tool;
  if (IsUsingKde() && ExecuteCommand({"which", "kdesu"})) {
    tool = "kdesu";
  } else if (IsUsingGnome()) {
    std::string candidate = GetGtkSuCmd();
    if (ExecuteCommand({"which", candidate})) tool = candidate;
  }
  if (tool.empty()) return deny();
  // A helper missing is named before the user is asked for a password; one
  // the user cannot reach (the program in a folder closed to the user) may
  // still be run by the tool.
  const std::string helper = WriteHelperPath();
  struct stat st;
  if (helper.empty() || (stat(helper.c_str(), &st) != 0 && errno != EACCES)) {
    const int error = helper.empty() || errno == 0 ? ENOENT : errno;
    return failed(helper.empty() ? std::string(kWriteHelperName) : helper, error);
  }
  // The tool may run its command in another folder (a login shell's): every
  // path it gets is taken from the root.
  std::string source, output;
  if (!Absolute(src, &source) || !Absolute(dest, &output)) {
    const int error = errno;
    return failed(dest, error);
  }
  WorkFolder own;
  std::string folder = workFolder;
  if (folder.empty()) {
    if (!own.Create()) {
      const int error = errno;
      return failed(own.Base(), error);
    }
    folder = own.Path();
  }
  std::string report;
  if (!Absolute(folder + "/" + kReportName, &report) || !MakeEmptyFile(report)) {
    const int error = errno;
    return failed(folder, error);
  }
  // One run of the tool, so the user is asked once: the write helper makes
  // the backup and the new file the way the GUI's own write does, and
  // removes its new files when it fails. The tools run one command text
  // through a shell, and some read options anywhere among their words: the
  // command is one word, each of its own words quoted, and it starts with
  // a quote, never a '-'.
  std::string command = ShellWord(helper) + (keepBackup ? " --backup" : "");
  for (const std::string& word : {report, std::to_string(user), source, output}) command += " " + ShellWord(word);
  std::vector<std::string> argv{tool};
  if (tool == "gnomesu") argv.push_back("-c");
  argv.push_back(command);
  // Only the helper's report tells how the write went: a tool may warn on
  // its error output and run the command all the same, or end with a
  // failure after the command went through. Without a report the tool ran
  // nothing, and the cause stays that the GUI may not write dest.
  ExecuteCommand(argv);
  constexpr size_t kReportBound = 64 * 1024;
  std::string said;
  SafeWrite reported;
  const bool read = ReadRegularFile(report.c_str(), kReportBound, &said) == RegularFile::kOk &&
                    ParseWriteReport(said, &reported);
  if (!read) return deny();
  // The helper named the output from the root: the user knows it as typed.
  if (output != dest && reported.failure.rfind(output + ": ", 0) == 0)
    reported.failure.replace(0, output.size(), dest);
  result = reported;
  return result.ok;
}

namespace {

// The library writes only the temporary file: its announcements would name
// that file, so they are off while an apply runs.
class QuietLibraryWrites {
 public:
  QuietLibraryWrites() { SetWriteAnnouncement(false); }
  ~QuietLibraryWrites() { SetWriteAnnouncement(true); }
  QuietLibraryWrites(const QuietLibraryWrites&) = delete;
  QuietLibraryWrites& operator=(const QuietLibraryWrites&) = delete;
};

}  // namespace

bool GenerateOutputFile() {
  QuietLibraryWrites quiet;
  ConfigEngine& engine = GetConfigEngine();
  engine.InitCore();
  const std::string output = GetOutputFilePathCtrl();
  if (output.empty() || IsDir(output.c_str())) {
    OutputErrorMsg("No file name specified");
    return false;
  }
  ModeLinesToWrite modeLines;
  if (RefusedAsNotRegular(output) || RefusedForUndefinedResolution() || RefusedForModeLinesTakenForOne(modeLines))
    return false;
  // Without its working files the apply ends without a word, as it always
  // has where no temporary file could be made.
  WorkFolder work;
  if (!work.Create()) return false;
  const std::string temp = work.Path() + "/" + kConfigName;
  if (!MakeEmptyFile(temp)) return false;
  UserSelection selection = SaveUserSelectionToFile(temp);
  XConfigSummary current;
  int probe = engine.ProbeXConfig(&current);
  if (probe != kErrNone && probe != kErrOneCardOnly && probe != kErrNoCard) {
    OutputErrorMsg(Format("Error : %s", engine.ErrorText(probe)));
    return false;
  }
  if (!current.fileName.empty() && !ExecuteCommand({"cp", current.fileName, temp})) {
    OutputErrorMsg(Format("Error : cannot copy %s", current.fileName));
    return false;
  }
  int result = engine.UpdateConfigFile(selection);
  if (result != kErrNone) {
    OutputErrorMsg(Format("Error : %s", engine.ErrorText(result)));
    return false;
  }
  int modeLineResult = engine.ClearModelines(temp.c_str());
  if (modeLineResult == kErrNone) modeLineResult = engine.AddModelines(modeLines.List(), temp.c_str());
  if (modeLineResult != kErrNone) {
    OutputErrorMsg(Format("Error : %s", engine.ErrorText(modeLineResult)));
    return false;
  }
  // A file that is not there yet has nothing to keep a backup of: the
  // write makes it, and removes it again when it fails.
  const bool existed = KindOfOutput(output) != OutputKind::kAbsent;
  SafeWrite copy;
  if (FileCopy(temp, output, existed, &copy, work.Path())) {
    std::printf("Writing config file to `%s'\n", output.c_str());
    std::fflush(stdout);
    return true;
  }
  if (geteuid() == 0 || !copy.denied) {
    OutputErrorMsg(CannotWrite(output, copy.failure));
  } else {
    OutputErrorMsg(Format("You need root privileges to modify the config file (%s). If you have kdesu or gksu "
                          "installed on your system, you can modify the config file with OrvaneConfig without "
                          "root privileges.",
                          output));
  }
  return false;
}

void ApplyConfiguration() {
  // Without a board there is nothing the file could be written for.
  if (GetSelectedCardCtrl() == nullptr) {
    OutputErrorMsg(ErrorCodeToString(kErrNoCard));
    return;
  }
  if (s_modeLineTab.isEveryModeLineValid != nullptr && !s_modeLineTab.isEveryModeLineValid()) {
    if (s_modeLineTab.bringToFront != nullptr) s_modeLineTab.bringToFront();
    return;
  }
  if (RefusedForModeLinesTakenForOne(ModeLinesToWrite())) return;
  const std::string output = GetOutputFilePathCtrl();
  // A question about an empty path or a directory could only end in "No
  // file name specified" after the user said yes: say what is wrong first.
  if (output.empty()) {
    OutputErrorMsg("No output file is set: enter the X configuration file to write under Advanced, Output file.");
    return;
  }
  if (IsDir(output.c_str())) {
    OutputErrorMsg(Format("The output file %s is a directory: enter the X configuration file to write under "
                          "Advanced, Output file.",
                          output));
    return;
  }
  if (RefusedAsNotRegular(output) || RefusedForUndefinedResolution()) return;
  if (!ValidateWithUser("Are you sure you want to write new X Server config to " + output + " ?")) return;
  const bool backedUp = KindOfOutput(output) == OutputKind::kRegular;
  if (!GenerateOutputFile()) return;
  if (IsUsingGnome() || IsUsingKde()) {
    // A file written where there was none has no backup to point at.
    const std::string backup = backedUp ? Format("  A backup file can be found at (%s.bak).", output) : "";
    if (ValidateWithUser("Your config file was successfully modified." + backup +
                         "  You must restart your desktop environment for the changes to take effect.Make sure "
                         "all other programs are closed before your restart.  Would you like to restart your "
                         "desktop environment now ?"))
      RestartXSession();
  } else if (IsUsingIceWM()) {
    if (ValidateWithUser("To use immediately your new settings, you must restart your desktopenvironment. Please "
                         "save and close any other running applications. Would you like to restart now ? "))
      KillIceWmSessionManager();
  } else {
    OutputMsg("Please restart manually your X server for new config file to apply\n", "Attention");
  }
}

void QuitApplication() {
  if (ValidateWithUser("Are you sure you want to quit ?")) ExitProgram();
}
