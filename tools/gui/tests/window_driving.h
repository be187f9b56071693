// What the whole-program window tests share: the fixture system the
// program starts on, and finding and driving its widgets as a user does.
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/gui/AdvancedWindowCtrl.h"
#include "tools/gui/CardsProbe.h"
#include "tools/gui/ConfigEngine.h"
#include "tools/gui/FileGenerator.h"
#include "tools/gui/ProbeInfo.h"
#include "tools/gui/UiModeLineTabCtrl.h"
#include "tools/gui/interface.h"
#include "tools/gui/tests/gui2_xvfb.h"
#include "tools/gui/tests/gui_fixtures.h"
#include "tools/lib/ConfigFileGenerator.h"
#include "tools/lib/File.h"
#include "tools/lib/carddb.h"
#include "tools/testsupport/fixture_root.h"

// Builds the fixture system under `dir`: the board database and one board
// of `subsysId` on the fixture bus of dir/root, and dir/xorg.conf, the
// shipped seed that the library rewrote for one display as the wizard
// does. XORGCONFIG names that file and HOME is `dir`. False when it cannot
// be built.
inline bool BuildFixtureSystem(const std::string& dir, uint16_t subsysId) {
  const std::string root = dir + "/root";
  const char* source = std::getenv("ORV_SOURCE_DIR");
  const std::string src = source != nullptr ? source : "../..";
  tools_test::InstallBoardDatabase(root, src);
  tools_test::WriteFixtureBoard(root, subsysId);
  SysRootSet(root.c_str());
  std::string conf = dir + "/xorg.conf";
  std::error_code ec;
  std::filesystem::copy_file(src + "/data/xorg.conf.seed", conf, ec);
  if (ec) return false;
  setenv("XORGCONFIG", conf.c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  InitCoreModule();
  UserSelection sel{};
  sel.outputFile = conf.data();
  sel.outputs = 1;
  sel.family = 1;
  sel.overwrite = 1;
  sel.useCapabilities = 1;
  sel.presentFlags = 0x1 | 0x2 | 0x400;
  return UpdateConfigFile(&sel) == 0;
}

// Starts the program on the fixture system as its start-up does, with the
// configuration engine and dialogs of the test, once the desktop session
// is none the privilege tools know: every window is built, none shown.
inline void StartProgram(ConfigEngine* engine, UserDialogs* dialogs) {
  unsetenv("GNOME_DESKTOP_SESSION_ID");
  unsetenv("KDE_FULL_SESSION");
  SetConfigEngine(engine);
  InitProbeInfo();
  ProbeHardwareNew();
  CreateAppWindows();
  SetUserDialogs(dialogs);
  DrainEvents();
}

// The fixture system and the program started on it, once for all the tests
// of a test program.
struct ProgramOnFixture {
  std::string dir;
  ScriptedDialogs dialogs;
  LibraryEngine engine;
};

// Builds the fixture system of a `subsysId` board in a new fixture folder
// `<prefix>-XXXXXX`, lets `prepare` change it (false: it cannot), and starts
// the program on it; later calls return the program started. Null when the
// fixture system cannot be built.
inline ProgramOnFixture* StartProgramOnFixture(const std::string& prefix, uint16_t subsysId,
                                               bool (*prepare)(const std::string& dir) = nullptr) {
  static ProgramOnFixture* s_started = nullptr;
  if (s_started != nullptr) return s_started;
  const std::string folder = MakeFixtureFolder(prefix);
  if (folder.empty()) return nullptr;
  auto started = std::make_unique<ProgramOnFixture>();
  started->dir = folder;
  if (!BuildFixtureSystem(started->dir, subsysId)) return nullptr;
  if (prepare != nullptr && !prepare(started->dir)) return nullptr;
  StartProgram(&started->engine, &started->dialogs);
  s_started = started.release();
  return s_started;
}

// The shown top-level window of that title; null when there is none.
inline GtkWidget* Toplevel(const char* title) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l != nullptr; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t != nullptr && std::string(t) == title) found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

// A test of the program that `start` starts once for all tests: each test
// begins with the main window found and the dialogs' answers and records
// afresh. A test that adds to SetUp goes on only when this one did.
template <class Program, Program* (*start)()>
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_XVFB();
    app_ = start();
    ASSERT_NE(app_, nullptr) << "the fixture system could not be built";
    top_ = Toplevel("OrvaneConfig");
    ASSERT_NE(top_, nullptr);
    app_->dialogs = ScriptedDialogs{};
  }
  bool SetUpWentThrough() const { return !IsSkipped() && !HasFatalFailure(); }

  Program* app_ = nullptr;
  GtkWidget* top_ = nullptr;
};

// The widget a window keeps under `name`.
inline GtkWidget* W(GtkWidget* top, const char* name) {
  return GTK_WIDGET(g_object_get_data(G_OBJECT(top), name));
}

// The text of a combo's active item; empty when none is active.
inline std::string ActiveItem(GtkWidget* combo) {
  GtkTreeIter it;
  if (!gtk_combo_box_get_active_iter(GTK_COMBO_BOX(combo), &it)) return "";
  gchar* text = nullptr;
  gtk_tree_model_get(gtk_combo_box_get_model(GTK_COMBO_BOX(combo)), &it, 0, &text, -1);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// Picks the item with `text` in a combo, as the user does; a failure of
// the test when the combo has none.
inline void PickItem(GtkWidget* combo, const std::string& text) {
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
  GtkTreeIter it;
  for (bool ok = gtk_tree_model_get_iter_first(model, &it); ok; ok = gtk_tree_model_iter_next(model, &it)) {
    gchar* item = nullptr;
    gtk_tree_model_get(model, &it, 0, &item, -1);
    const bool match = item != nullptr && text == item;
    g_free(item);
    if (match) {
      gtk_combo_box_set_active_iter(GTK_COMBO_BOX(combo), &it);
      DrainEvents();
      return;
    }
  }
  ADD_FAILURE() << "no item " << text;
}

// Applies the window's settings to <dir>/<name>/xorg.conf, answering yes to
// the question, with what the apply prints kept from the test's output;
// the file's path. `dialogs` then holds the messages shown.
inline std::string ApplyTo(const std::string& dir, const std::string& name, ScriptedDialogs& dialogs) {
  const std::string target = dir + "/" + name + "/xorg.conf";
  std::error_code ec;
  std::filesystem::create_directories(dir + "/" + name, ec);
  SetOutputFilePathCtrl(target.c_str());
  dialogs = ScriptedDialogs{};
  dialogs.answers = {true};
  testing::internal::CaptureStdout();
  ApplyConfiguration();
  testing::internal::GetCapturedStdout();
  return target;
}

// Applies to `target` as ApplyTo does, then asks for the write itself, as
// if the apply's own checks had let it by; whether the file was written.
inline bool ApplyThenWrite(const std::string& target, ScriptedDialogs& dialogs) {
  SetOutputFilePathCtrl(target.c_str());
  dialogs = ScriptedDialogs{};
  dialogs.answers = {true};
  testing::internal::CaptureStdout();
  ApplyConfiguration();
  const bool written = GenerateOutputFile();
  testing::internal::GetCapturedStdout();
  return written;
}

// Shows a page of the main window's notebook.
inline void ShowPage(GtkWidget* top, int page) {
  gtk_notebook_set_current_page(GTK_NOTEBOOK(W(top, "notebook1")), page);
  DrainEvents();
}

// ---- the mode-line page ----

inline GtkTreeModel* ModeLineModel(GtkWidget* top) {
  return gtk_tree_view_get_model(GTK_TREE_VIEW(W(top, "mwModeLineList")));
}

// The row called `name`; false when there is none.
inline bool FindRow(GtkWidget* top, const char* name, GtkTreeIter* row) {
  GtkTreeModel* model = ModeLineModel(top);
  for (bool ok = gtk_tree_model_get_iter_first(model, row); ok; ok = gtk_tree_model_iter_next(model, row)) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, row, kMlName, &text, -1);
    const bool match = text != nullptr && std::string(text) == name;
    g_free(text);
    if (match) return true;
  }
  return false;
}

inline std::string Cell(GtkWidget* top, GtkTreeIter* row, int column) {
  gchar* text = nullptr;
  gtk_tree_model_get(ModeLineModel(top), row, column, &text, -1);
  std::string s = text ? text : "";
  g_free(text);
  return s;
}

// Types into a cell as the user does: the column's cell renderer emits
// "edited".
inline void Edit(GtkWidget* top, const char* rowName, int column, const char* text) {
  GtkTreeIter row;
  ASSERT_TRUE(FindRow(top, rowName, &row)) << rowName;
  GtkTreePath* path = gtk_tree_model_get_path(ModeLineModel(top), &row);
  gchar* pathText = gtk_tree_path_to_string(path);
  gtk_tree_path_free(path);
  GtkTreeViewColumn* col = gtk_tree_view_get_column(GTK_TREE_VIEW(W(top, "mwModeLineList")), column);
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(col));
  ASSERT_NE(cells, nullptr);
  g_signal_emit_by_name(cells->data, "edited", pathText, text);
  g_list_free(cells);
  g_free(pathText);
}

// The words of the file's mode line called `name`; empty when none.
inline std::vector<std::string> ModeLineWords(const std::string& file, const std::string& name) {
  std::istringstream lines(tools_test::ReadFile(file));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> out;
    for (std::string w; words >> w;) out.push_back(w);
    if (out.size() > 2 && out[0] == "ModeLine" && out[1] == "\"" + name + "\"") return out;
  }
  return {};
}
