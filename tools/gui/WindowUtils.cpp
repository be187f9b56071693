/*
 * Runs external programs, asks the user questions, shows messages and inspects the desktop session
 * and window manager. Dialogs and program exit go through two module-wide hooks, s_dialogs and
 * s_exitHandler, which InitWindowUtil points at GTK modal dialogs and gtk_main_quit; before that,
 * ValidateWithUser answers false, OutputMsg prints to standard output and ExitProgram does
 * nothing. ExecuteCommand waits for its child and judges it by exit status and standard error,
 * while ExecuteCommandNoWait reports only whether the fork succeeded. The window-manager checks
 * read EWMH properties of the root's supporting check window over an X connection they open and
 * close themselves.
 */
#include "tools/gui/WindowUtils.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/gui/ConfigEngine.h"
#include "tools/gui/LogSystem.h"
#include "tools/lib/ErrorCodes.h"
#include "tools/lib/XCommInterface.h"

namespace {

UserDialogs* s_dialogs = nullptr;
void (*s_exitHandler)() = nullptr;

constexpr size_t kPipeBlock = 8192;
constexpr size_t kMaxDialogText = 1024;
constexpr long kMaxPropertyUnits = 64;

// The pointers point into the strings of `argv`, so the result stays valid only while `argv` lives
// unchanged; the trailing null ends the list for execvp.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// The window manager's check window, or None.
Window CheckWindow(Display* dpy) {
  // With only_if_exists set, an atom that no client has created comes back as None, meaning no
  // EWMH window manager has announced itself.
  Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return None;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  Window result = None;
  // Only a 32-bit window-typed value with at least one item is taken; anything else leaves None.
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, kMaxPropertyUnits, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && type == XA_WINDOW && format == 32 && count >= 1) {
    result = *reinterpret_cast<Window*>(data);
  }
  if (data != nullptr) XFree(data);
  return result;
}

}  // namespace

void SetUserDialogs(UserDialogs* dialogs) { s_dialogs = dialogs; }
void SetExitHandler(void (*handler)()) { s_exitHandler = handler; }

bool ExecuteCommand(const std::vector<std::string>& argv, std::string* errorOutput) {
  if (errorOutput != nullptr) errorOutput->clear();
  if (argv.empty()) return false;
  PrintCommand(argv);
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of programs started later; the child's dup2 copy onto
  // stderr does not carry the flag, so it survives execvp.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    PrintError("ERROR: cannot create a pipe\n");
    return false;
  }
  std::vector<char*> args = ArgvOf(argv);
  pid_t pid = fork();
  if (pid < 0) {
    PrintError("ERROR: forking child process failed\n");
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // Only the child's standard error goes to the pipe; its standard output stays the parent's.
    dup2(fds[1], STDERR_FILENO);
    execvp(args[0], args.data());
    // _exit, not exit, so the forked copy runs none of the parent's exit handlers and flushes none
    // of its stdio buffers; 127 marks a program that could not be started.
    _exit(127);
  }
  // The parent closes its write end so that read returns 0 once the child and anything it spawned
  // have closed theirs.
  close(fds[1]);
  char block[kPipeBlock];
  size_t written = 0;
  for (;;) {
    ssize_t n = read(fds[0], block, sizeof block);
    if (n > 0) {
      written += static_cast<size_t>(n);
      if (errorOutput != nullptr) {
        errorOutput->append(block, static_cast<size_t>(n));
        // Only the tail of standard error is kept: the oldest bytes are erased so the text never
        // exceeds kMaxCommandErrorOutput.
        if (errorOutput->size() > kMaxCommandErrorOutput)
          errorOutput->erase(0, errorOutput->size() - kMaxCommandErrorOutput);
      }
      continue;
    }
    // A read interrupted by a signal is retried; any other error ends reading like end of file.
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(fds[0]);
  int status = 0;
  // waitpid is retried on EINTR; any other failure returns false.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // Success needs exit status 0 and no byte at all on standard error, counted before any trimming,
  // so a program that exits 0 but prints a warning still fails.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && written == 0;
}

bool ExecuteCommandNoWait(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  PrintCommand(argv);
  std::vector<char*> args = ArgvOf(argv);
  pid_t pid = fork();
  if (pid < 0) {
    PrintError("ERROR: forking child process failed\n");
    return false;
  }
  if (pid == 0) {
    execvp(args[0], args.data());
    // An exec failure is seen only in the child; the caller has already got true from the fork.
    _exit(1);
  }
  return true;
}

bool ValidateWithUser(const std::string& question) {
  // Without dialogs, every question is answered no.
  if (s_dialogs == nullptr) return false;
  return s_dialogs->Ask(question);
}

void OutputMsg(const std::string& text, const std::string& title) {
  if (s_dialogs == nullptr) {
    std::printf("%s\n", text.c_str());
    return;
  }
  // A message longer than a dialog holds is cut, never dropped: the user
  // must still learn that something went wrong.
  if (text.size() > kMaxDialogText) {
    // The cut text plus "..." is exactly kMaxDialogText characters: a 1500-character text shows
    // its first 1021 and the dots.
    s_dialogs->Message(text.substr(0, kMaxDialogText - 3) + "...", title);
    return;
  }
  s_dialogs->Message(text, title);
}

void OutputErrorMsg(const std::string& text) { OutputMsg(text, "Error"); }

bool IsUsingKde() { return std::getenv("KDE_FULL_SESSION") != nullptr; }
bool IsUsingGnome() { return std::getenv("GNOME_DESKTOP_SESSION_ID") != nullptr; }

bool IsUsingIceWM() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  bool iceWm = false;
  Window wm = CheckWindow(dpy);
  Atom nameAtom = XInternAtom(dpy, "_NET_WM_NAME", True);
  if (wm != None && nameAtom != None) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // Only a name that can be read decides.
    if (XGetWindowProperty(dpy, wm, nameAtom, 0, kMaxPropertyUnits, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 8) {
      // The first five bytes must read IceWM; a shorter name does not match.
      iceWm = count >= 5 && std::strncmp(reinterpret_cast<const char*>(data), "IceWM", 5) == 0;
    }
    if (data != nullptr) XFree(data);
  }
  XCloseDisplay(dpy);
  return iceWm;
}

void KillIceWmSessionManager() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return;
  Window wm = CheckWindow(dpy);
  Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
  long pid = 0;
  if (wm != None && pidAtom != None) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // At most one 32-bit CARDINAL is read; Xlib returns 32-bit items as long, so it is read as
    // one.
    if (XGetWindowProperty(dpy, wm, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && format == 32 && count == 1) {
      pid = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
  }
  XCloseDisplay(dpy);
  // 0, 1 and negative numbers would reach init or whole process groups.
  if (pid > 1) kill(static_cast<pid_t>(pid), SIGKILL);
}

void RestartXSession() {
  // GNOME is checked before KDE; in neither session nothing is started and the program keeps
  // running.
  if (IsUsingGnome()) {
    ExecuteCommandNoWait({"gnome-session-save", "--kill"});
    ExitProgram();
  } else if (IsUsingKde()) {
    ExecuteCommandNoWait({"kdeinit_shutdown"});
    ExitProgram();
  }
}

std::string GetGtkSuCmd() {
  // The first tool that `which` finds with exit status 0 and silent standard error wins; when none
  // is found, gksu is still returned.
  for (const char* tool : {"gksu", "gnomesu", "gksudo"})
    if (ExecuteCommand({"which", tool})) return tool;
  return "gksu";
}

// access checks with the real user and group ids, not the effective ones.
bool HasPermission(const char* path) { return access(path, W_OK) == 0; }

void ExitProgram() {
  if (s_exitHandler != nullptr) s_exitHandler();
}

namespace {

// The texts of a message dialog wrap, also inside a word that has no room
// on a line (a long path): the dialog keeps a width that fits the screen,
// its buttons in view.
void WrapDialogText(GtkWidget* widget, gpointer) {
  if (GTK_IS_LABEL(widget)) {
    gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
  } else if (GTK_IS_CONTAINER(widget)) {
    // Recurses through containers so labels at any depth wrap.
    gtk_container_foreach(GTK_CONTAINER(widget), WrapDialogText, nullptr);
  }
}

GtkWidget* NewMessageDialog(GtkWidget* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& text) {
  // The text goes through a "%s" format, so % signs in it are shown rather than read as
  // conversions.
  GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(parent), GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
  WrapDialogText(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d)), nullptr);
  return d;
}

class GtkUserDialogs : public UserDialogs {
 public:
  GtkWidget* parent = nullptr;
  bool Ask(const std::string& question) override {
    GtkWidget* d = NewMessageDialog(parent, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, question);
    // Questions carry an empty title.
    gtk_window_set_title(GTK_WINDOW(d), "");
    // gtk_dialog_run blocks in a nested main loop until a button is pressed or the dialog is
    // closed; any response other than Yes counts as no.
    bool yes = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_YES;
    gtk_widget_destroy(d);
    return yes;
  }
  void Message(const std::string& text, const std::string& title) override {
    // A message titled as a warning or a note shows the warning icon, not
    // the error icon.
    const GtkMessageType type = title == "Warning" || title == "Attention" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_ERROR;
    GtkWidget* d = NewMessageDialog(parent, type, GTK_BUTTONS_CLOSE, text);
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
  }
};

GtkUserDialogs s_gtkDialogs;

}  // namespace

void InitWindowUtil(GtkWidget* parent) {
  s_gtkDialogs.parent = parent;
  SetUserDialogs(&s_gtkDialogs);
  // A lambda without captures converts to the plain function pointer the handler needs.
  SetExitHandler([] { gtk_main_quit(); });
}

void ShowStartupMessages(const std::string& failure, int probe) {
  // A given failure text is shown instead of the parse-error message, not in addition to it.
  if (!failure.empty()) OutputErrorMsg(failure);
  // A file that does not parse is said once, with where and what.
  else if (probe == kErrParseConfig) OutputErrorMsg(GetConfigEngine().ErrorText(probe));
  // These warnings follow the error, each as its own modal dialog, so they appear one after
  // another.
  if (!ORVCommIsORVCfgExtFound())
    OutputMsg("You are currently running this application without the ORVCFG X Server extension. No modeline "
              "validation will be possible.",
              "Warning");
  if (probe == kErrOneCardOnly) OutputMsg(ErrorCodeToString(kErrOneCardOnly), "Warning");
  // Without a board there is nothing to configure: say so rather than show
  // an empty list.
  if (probe == kErrNoCard) OutputMsg(ErrorCodeToString(kErrNoCard), "Warning");
}
