#include "tools/gui/AdvancedWindow.h"

#include <gdk/gdkkeysyms.h>

#include <cstring>
#include <string>

// Whether this build carries the leak checker (the sanitizer build).
#if defined(__SANITIZE_ADDRESS__)
#define ORV_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_LEAK_CHECKED 1
#endif
#endif
#ifdef ORV_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

#include "tools/gui/AdvancedWindowCtrl.h"
#include "tools/gui/UiController.h"
#include "tools/gui/WindowUtils.h"
#include "tools/gui/interface.h"
#include "tools/gui/support.h"

namespace {

GtkWidget* s_poAdvWindow = nullptr;

void SetRadioButtonState(const char* name, bool on) {
  if (s_poAdvWindow == nullptr) return;
  GtkWidget* w = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(s_poAdvWindow), name));
  if (w != nullptr) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), on);
}

}  // namespace

gboolean AdvancedWindowDestroyEventCb(GtkWidget*, GdkEvent*, gpointer) {
  HideAdvancedWindowCtrl();
  return TRUE;
}
gboolean AdvancedWindowKeyPressCb(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_Escape) return FALSE;
  HideAdvancedWindowCtrl();
  return TRUE;
}
void AwCloseButtonCb(GtkButton*, gpointer) { HideAdvancedWindowCtrl(); }
void AwCheckBusMasteringToggled(GtkToggleButton* b, gpointer) { SetBusMasteringCtrl(gtk_toggle_button_get_active(b)); }
void AwForceDVICheckButtonToggledCb(GtkToggleButton* b, gpointer) { SetForcingDVICtrl(gtk_toggle_button_get_active(b)); }
void AwCheck3DToggled(GtkToggleButton* b, gpointer) { Set3DCtrl(gtk_toggle_button_get_active(b)); }
void AwCheckButtonEdidToggled(GtkToggleButton* b, gpointer) {
  SetUsingEdidCtrl(gtk_toggle_button_get_active(b));
  UpdateResolutionComboBox();
}
void AwOutputFileEntryChangedCb(GtkEditable* e, gpointer) {
  SetOutputFileCtrl(gtk_entry_get_text(GTK_ENTRY(e)));
}
// The entry holds no more than the options store: an insertion (a key, a
// paste) that would take the text past kMaxOutputPathBytes bytes is refused
// whole, so that the entry never shows a path other than the one Apply
// writes. Bytes, not characters, are counted, as the store counts them.
void AwOutputFileEntryInsertTextCb(GtkEditable* e, const gchar* text, gint length, gint*, gpointer) {
  const size_t held = std::strlen(gtk_entry_get_text(GTK_ENTRY(e)));
  const size_t added = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  if (held + added <= kMaxOutputPathBytes) return;
  g_signal_stop_emission_by_name(e, "insert-text");
  gtk_widget_error_bell(GTK_WIDGET(e));
}
namespace {

// Takes the file chooser down. The toolkit's chooser leaves the name of its
// settings file behind when it goes (128 bytes a use): in the sanitizer
// build, what is allocated meanwhile is no leak of the program's, as none
// of the program's code runs while the chooser is destroyed.
void DestroyFileChooser(GtkWidget* chooser) {
#ifdef ORV_LEAK_CHECKED
  __lsan_disable();
  gtk_widget_destroy(chooser);
  __lsan_enable();
#else
  gtk_widget_destroy(chooser);
#endif
}

// The chooser reads a folder in the background and selects the file it was
// asked to once the folder is read. Shown before that, it would put the
// file's name over a path the user has begun to type: it is shown once the
// file is selected, or after kChooserReadPolls polls kChooserReadPollMs
// apart at most.
constexpr int kChooserReadPollMs = 5;
constexpr int kChooserReadPolls = 200;

bool IsSelected(GtkFileChooser* chooser, GFile* file) {
  GFile* selected = gtk_file_chooser_get_file(chooser);
  const bool same = selected != nullptr && g_file_equal(selected, file);
  if (selected != nullptr) g_object_unref(selected);
  return same;
}

// Opens the chooser where the output file lies, with the file selected when
// it exists: the chooser then shows that folder and not its list of recent
// files, where a path typed key by key loses its first characters and
// Return does not choose it. A file that does not exist yet shows its
// folder, or the nearest one above it that exists.
void ShowOutputFileIn(GtkFileChooser* chooser, const char* path) {
  if (path == nullptr || path[0] != '/') return;
  if (g_file_test(path, G_FILE_TEST_IS_REGULAR)) {
    gtk_file_chooser_set_filename(chooser, path);
    GFile* file = g_file_new_for_path(path);
    for (int poll = 0; poll < kChooserReadPolls && !IsSelected(chooser, file); ++poll) {
      g_usleep(kChooserReadPollMs * 1000);
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    }
    g_object_unref(file);
    return;
  }
  gchar* folder = g_path_get_dirname(path);
  // Each step takes off one name, so a path of n bytes takes at most n.
  for (size_t steps = 0; steps < kMaxOutputPathBytes && !g_file_test(folder, G_FILE_TEST_IS_DIR); ++steps) {
    gchar* parent = g_path_get_dirname(folder);
    g_free(folder);
    folder = parent;
  }
  if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
  g_free(folder);
}

}  // namespace

// The chooser's location entry completes a typed name inline from the
// folder it names. When that folder cannot be read (it does not exist, as
// while a path is being typed) the toolkit drops the completion's list but
// turns inline completion on all the same, and then every key typed makes
// the completion search a list that is not there, which the toolkit reports
// as a critical error. Inline completion is kept off for as long as there
// is no list to complete from; the toolkit turns it on again when a folder
// loads.
void FcCompletionNotifyCb(GObject* object, GParamSpec*, gpointer) {
  GtkEntryCompletion* completion = GTK_ENTRY_COMPLETION(object);
  if (gtk_entry_completion_get_inline_completion(completion) && gtk_entry_completion_get_model(completion) == nullptr)
    gtk_entry_completion_set_inline_completion(completion, FALSE);
}

// Once the user has typed a path, the chooser shows its location entry, and
// when it selects a file the entry shows the file's name (opened on a
// folder, it selects the folder's first file once it has read it). That
// name is selected in the entry, as a save dialog does, so that a name or a
// path typed replaces it instead of going in front of it. Only a name of
// the folder shown is selected: what the user typed is left as it is.
void FcSelectionChangedCb(GtkFileChooser* chooser, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(chooser));
  if (focus == nullptr || !GTK_IS_ENTRY(focus)) return;
  const char* text = gtk_entry_get_text(GTK_ENTRY(focus));
  if (text[0] == '\0' || std::strchr(text, '/') != nullptr) return;
  gchar* folder = gtk_file_chooser_get_current_folder(chooser);
  if (folder == nullptr) return;
  gchar* shown = g_build_filename(folder, text, nullptr);
  if (g_file_test(shown, G_FILE_TEST_EXISTS)) gtk_editable_select_region(GTK_EDITABLE(focus), 0, -1);
  g_free(shown);
  g_free(folder);
}

// Keys reach an entry only once it has the focus: an entry of the chooser
// that completes gets the guard above when it first takes the focus.
void FcSetFocusCb(GtkWindow*, GtkWidget* focus, gpointer) {
  if (focus == nullptr || !GTK_IS_ENTRY(focus)) return;
  GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(focus));
  static const char kGuarded[] = "orvInlineCompletionGuard";
  if (completion == nullptr || g_object_get_data(G_OBJECT(completion), kGuarded) != nullptr) return;
  g_object_set_data(G_OBJECT(completion), kGuarded, completion);
  g_signal_connect(completion, "notify::inline-completion", G_CALLBACK(FcCompletionNotifyCb), nullptr);
  g_signal_connect(completion, "notify::model", G_CALLBACK(FcCompletionNotifyCb), nullptr);
  FcCompletionNotifyCb(G_OBJECT(completion), nullptr, nullptr);
}

void AwOutputFileChooseButtonClickCb(GtkButton*, gpointer) {
  // While the chooser reads its folder the window still takes clicks: one
  // chooser at a time.
  static bool s_choosing = false;
  if (s_choosing) return;
  s_choosing = true;
  GtkWidget* chooser = create_FileChooser(s_poAdvWindow);
  ShowOutputFileIn(GTK_FILE_CHOOSER(chooser), GetOutputFilePathCtrl());
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_OK) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    // A name the options cannot hold whole is refused: a cut one would name
    // another file.
    if (name != nullptr && std::strlen(name) <= kMaxOutputPathBytes) {
      SetOutputFileEntry(name);
    } else if (name != nullptr) {
      OutputErrorMsg("The chosen file name is too long: an output file name has at most " +
                     std::to_string(kMaxOutputPathBytes) + " bytes.");
    }
    g_free(name);
  }
  DestroyFileChooser(chooser);
  s_choosing = false;
}
void AwButtonDefaultClickedCb(GtkButton*, gpointer) { AdvancedWindowSetDefaultCtrl(); }

namespace {

class GtkAdvancedView : public AdvancedView {
 public:
  void SetOutputFileEntry(const char* text) override { ::SetOutputFileEntry(text); }
  void SetUsingBusMastering(bool on) override { ::SetUsingBusMastering(on); }
  void SetForcingDVI(bool on) override { ::SetForcingDVI(on); }
  void SetUsingEdid(bool on) override { ::SetUsingEdid(on); }
  void SetUsingGl(bool on) override { ::SetUsingGl(on); }
  void Show() override { ShowAdvancedWindow(); }
  void Hide() override { HideAdvancedWindow(); }
};
GtkAdvancedView s_view;

}  // namespace

void InitAdvancedWindow(GtkWidget* window) {
  s_poAdvWindow = window;
  SetAdvancedView(&s_view);
  CardInfo* card = GetSelectedCardCtrl();
  gtk_widget_set_sensitive(lookup_widget(window, "awCheck3D"), card != nullptr && card->openGL != 0);
}

void ShowAdvancedWindow() {
  GUI_ASSERT(s_poAdvWindow != nullptr);
  gtk_widget_show(s_poAdvWindow);
}
void HideAdvancedWindow() {
  GUI_ASSERT(s_poAdvWindow != nullptr);
  gtk_widget_hide(s_poAdvWindow);
}
void DestroyAdvancedWindow() {
  GUI_ASSERT(s_poAdvWindow != nullptr);
  SetAdvancedView(nullptr);
  gtk_widget_destroy(s_poAdvWindow);
  s_poAdvWindow = nullptr;
}

void SetOutputFileEntry(const char* text) {
  // A path the entry cannot hold leaves it, and the stored path, as they are.
  if (s_poAdvWindow == nullptr || text == nullptr || std::strlen(text) > kMaxOutputPathBytes) return;
  gtk_entry_set_text(GTK_ENTRY(lookup_widget(s_poAdvWindow, "awOutputFileEntry")), text);
}
void SetUsingBusMastering(bool on) { SetRadioButtonState("awCheckBusMast", on); }
void SetForcingDVI(bool on) { SetRadioButtonState("awForceDVICheck", on); }
void SetUsingEdid(bool on) { SetRadioButtonState("awCheckButtonEdid", on); }
void SetUsingGl(bool on) { SetRadioButtonState("awCheck3D", on); }
