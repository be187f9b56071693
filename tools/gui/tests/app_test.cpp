// The whole program in this process, as start-up builds it, on a private X
// server: the real configuration library on a fixture system with one
// two-output board and an X configuration holding a mode line.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/gui/AdvancedWindow.h"
#include "tools/gui/AdvancedWindowCtrl.h"
#include "tools/gui/CardsProbe.h"
#include "tools/gui/ConfigEngine.h"
#include "tools/gui/FileGenerator.h"
#include "tools/gui/ProbeInfo.h"
#include "tools/gui/UiController.h"
#include "tools/gui/UiModeLineTab.h"
#include "tools/gui/WindowUtils.h"
#include "tools/gui/interface.h"
#include "tools/gui/support.h"
#include "tools/gui/tests/gui2_xvfb.h"
#include "tools/gui/tests/gui_fixtures.h"
#include "tools/gui/tests/window_driving.h"
#include "tools/gui/tests/written_screens.h"
#include "tools/lib/ConfigFileGenerator.h"
#include "tools/lib/ErrorCodes.h"
#include "tools/lib/File.h"
#include "tools/testsupport/files.h"
#include "tools/testsupport/fixture_root.h"
#include "tools/testsupport/stand_ins.h"

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace fs = std::filesystem;

namespace {

// The apply's temporary file `temp` lay in a working folder of its own,
// "orvaneconfig-" and six letters in the temporary folder, and that folder
// is gone with everything in it.
void ExpectWorkFolderGone(const std::string& temp) {
  const fs::path folder = fs::path(temp).parent_path();
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(folder.parent_path(), fs::temp_directory_path(ec), ec)) << temp;
  const std::string name = folder.filename().string();
  EXPECT_TRUE(name.size() == 19 && name.rfind("orvaneconfig-", 0) == 0) << temp;
  EXPECT_FALSE(fs::exists(folder)) << temp;
}

using tools_test::ReadFile;
using tools_test::WriteFile;

// The board of the fixture bus: two outputs.
constexpr uint16_t kTwoOutputSubsysId = 0x0080;

// The mode line the X configuration holds at start: a clock with three
// decimals and mixed polarities.
const std::vector<std::string> kFileModeLine = {"ModeLine", "\"filemode\"", "74.176", "1280", "1328", "1440",
                                                "1688",     "1024",         "1025",   "1028", "1066", "-hsync",
                                                "+vsync"};

// The real library, noting the temporary file each rewrite was given.
class RecordingEngine : public LibraryEngine {
 public:
  std::vector<std::string> rewritten;
  // When not 0, the process may write no file larger than this once the
  // temporary file is complete: the disk of the output fills up.
  rlim_t fileSizeLimit = 0;
  int UpdateConfigFile(const UserSelection& selection) override {
    rewritten.push_back(selection.outputFile);
    return LibraryEngine::UpdateConfigFile(selection);
  }
  int AddModelines(PrivateList* modeLines, const char* path) override {
    const int result = LibraryEngine::AddModelines(modeLines, path);
    struct rlimit limit;
    if (fileSizeLimit != 0 && getrlimit(RLIMIT_FSIZE, &limit) == 0) {
      signal(SIGXFSZ, SIG_IGN);
      limit.rlim_cur = fileSizeLimit;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    return result;
  }
};

struct App {
  std::string dir, bin, conf, out;
  ScriptedDialogs dialogs;
  RecordingEngine engine;
};

App* s_app = nullptr;

// Builds the fixture system and starts the program once for all tests.
App* StartApp() {
  if (s_app != nullptr) return s_app;
  auto* app = new App;
  app->dir = MakeFixtureFolder("gui-app");
  if (app->dir.empty()) return nullptr;
  // The starting configuration: the seed with one display, then the mode
  // line, both written by the library as the wizard does.
  if (!BuildFixtureSystem(app->dir, kTwoOutputSubsysId)) return nullptr;
  app->conf = app->dir + "/xorg.conf";
  app->out = app->dir + "/out/xorg.conf";
  fs::create_directories(app->dir + "/out");
  UiModeLine line{};
  std::strcpy(line.name, "filemode");
  line.clock = 74.176;
  line.hdisplay = 1280, line.hsyncstart = 1328, line.hsyncend = 1440, line.htotal = 1688;
  line.vdisplay = 1024, line.vsyncstart = 1025, line.vsyncend = 1028, line.vtotal = 1066;
  line.hpolarity = kPolarityNegative;
  line.vpolarity = kPolarityPositive;
  PrivateList* lines = PrivateListAppend(nullptr, &line, sizeof line, nullptr);
  const int added = AddModelineToConfig(lines, app->conf.c_str());
  PrivateDeleteList(lines);
  if (added != 0 || ModeLineWords(app->conf, "filemode") != kFileModeLine) return nullptr;

  // Recording stand-ins for the commands the apply step runs; their log is
  // written even while a test holds the disk full, so that only the
  // commands themselves meet the full disk.
  app->bin = app->dir + "/bin";
  fs::create_directories(app->bin);
  const std::string log = app->dir + "/commands.log";
  const std::pair<const char*, const char*> standIns[] = {
      {"cp", "exec /bin/cp \"$@\""},
      {"touch", "exec /usr/bin/touch \"$@\""},
      {"which", "exit 1"},
      {"gksu", "exit 1"},
      {"gnome-session-save", "exit 0"},
  };
  for (const auto& [name, body] : standIns)
    WriteStandInOutsideTheLimit(app->bin, name, log, tools_test::CallLog::kOneLine, body);
  tools_test::PrependToPath(app->bin);
  StartProgram(&app->engine, &app->dialogs);
  s_app = app;
  return app;
}

void SendDelete(GtkWidget* window) {
  GdkEvent* e = gdk_event_new(GDK_DELETE);
  e->any.window = GDK_WINDOW(g_object_ref(window->window));
  e->any.send_event = TRUE;
  gtk_main_do_event(e);
  gdk_event_free(e);
  DrainEvents();
}

bool Visible(GtkWidget* w) { return GTK_WIDGET_VISIBLE(w) && GTK_WIDGET_MAPPED(w); }

// Keeps a picture of a shown window beside the build files.
void Photograph(GtkWidget* window, const std::string& file) {
  DrainEvents();
  GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, window->window, nullptr, 0, 0, 0, 0,
                                                 window->allocation.width, window->allocation.height);
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, (std::string(ORV_ARTIFACT_DIR "/") + file).c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
}

class AppTest : public ProgramTest<App, StartApp> {
 protected:
  GtkWidget* Main(const char* name) { return W(top_, name); }
  // The Advanced window, opened from the main window's button.
  GtkWidget* OpenAdvanced() {
    gtk_button_clicked(GTK_BUTTON(Main("mwButtonAdv")));
    DrainEvents();
    return Toplevel("OrvaneConfig - Advanced");
  }
};

// ---- secondary windows ----

TEST_F(AppTest, AdvancedWindowHidesOnCloseAndKeepsItsState) {
  GtkWidget* adv = OpenAdvanced();
  ASSERT_NE(adv, nullptr);
  EXPECT_TRUE(Visible(adv));
  const struct {
    const char* name;
    const char* label;
  } checks[] = {{"awCheckBusMast", "Enable bus mastering"},
                {"awForceDVICheck", "Force digital output"},
                {"awCheck3D", "Enable OpenGL hardware acceleration"},
                {"awCheckButtonEdid", "Filter with monitor EDID"}};
  for (const auto& c : checks) {
    ASSERT_NE(W(adv, c.name), nullptr) << c.name;
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(W(adv, c.name))), c.label) << c.name;
  }
  GtkToggleButton* bus = GTK_TOGGLE_BUTTON(W(adv, "awCheckBusMast"));
  const bool before = gtk_toggle_button_get_active(bus);
  gtk_toggle_button_set_active(bus, !before);
  gtk_entry_set_text(GTK_ENTRY(W(adv, "awOutputFileEntry")), "/tmp/kept.conf");
  Photograph(adv, "orvaneconfig-advanced.png");

  SendDelete(adv);
  EXPECT_FALSE(Visible(adv)) << "closing hides";
  EXPECT_EQ(Toplevel("OrvaneConfig - Advanced"), adv) << "closing does not destroy";
  EXPECT_EQ(IsBusMasteringEnableCtrl(), !before);

  gtk_button_clicked(GTK_BUTTON(Main("mwButtonAdv")));
  DrainEvents();
  EXPECT_TRUE(Visible(adv));
  EXPECT_EQ(gtk_toggle_button_get_active(bus), !before);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W(adv, "awOutputFileEntry"))), "/tmp/kept.conf");
  gtk_button_clicked(GTK_BUTTON(W(adv, "awButtonClose")));
  DrainEvents();
  EXPECT_FALSE(Visible(adv));
  gtk_toggle_button_set_active(bus, before);
}

TEST_F(AppTest, InfoWindowListsTheBoardAndHidesOnClose) {
  gtk_button_clicked(GTK_BUTTON(Main("mwButtonInfo")));
  DrainEvents();
  GtkWidget* info = Toplevel("OrvaneConfig - Info");
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(Visible(info));
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(W(info, "treeview2")));
  std::vector<std::pair<std::string, std::string>> rows;
  GtkTreeIter it;
  for (bool ok = gtk_tree_model_get_iter_first(model, &it); ok; ok = gtk_tree_model_iter_next(model, &it)) {
    gchar *key = nullptr, *value = nullptr;
    gtk_tree_model_get(model, &it, 0, &key, 1, &value, -1);
    rows.emplace_back(key ? key : "", value ? value : "");
    g_free(key);
    g_free(value);
  }
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].first, "Qlb driver version");
  EXPECT_EQ(rows[1].first, "Orv driver version");
  EXPECT_EQ(rows[2].first, "Kernel module installed");
  EXPECT_EQ(rows[3], (std::pair<std::string, std::string>{"KVD graphics card", "false"}));
  EXPECT_EQ(rows[4], (std::pair<std::string, std::string>{"Number of displays", "1,2"}));
  Photograph(info, "orvaneconfig-info.png");

  SendDelete(info);
  EXPECT_FALSE(Visible(info));
  gtk_button_clicked(GTK_BUTTON(Main("mwButtonInfo")));
  DrainEvents();
  EXPECT_TRUE(Visible(info));
  EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 5) << "rows are filled once";
  gtk_button_clicked(GTK_BUTTON(W(info, "infoButtonClose")));
  DrainEvents();
  EXPECT_FALSE(Visible(info));
}

TEST_F(AppTest, AboutWindowShowsTheVersionAndHidesOnClose) {
  gtk_menu_item_activate(GTK_MENU_ITEM(Main("aboutMenuItem")));
  DrainEvents();
  GtkWidget* about = Toplevel("OrvaneConfig - About");
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(Visible(about));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(W(about, "AbwLabelVersion"))), "OrvaneConfig Version 1.1.1");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(W(about, "button1"))), "Close");
  Photograph(about, "orvaneconfig-about.png");
  SendDelete(about);
  EXPECT_FALSE(Visible(about));
  gtk_menu_item_activate(GTK_MENU_ITEM(Main("aboutMenuItem")));
  DrainEvents();
  EXPECT_TRUE(Visible(about));
  gtk_button_clicked(GTK_BUTTON(W(about, "button1")));
  DrainEvents();
  EXPECT_FALSE(Visible(about));
}

// ---- main window layout ----

void CollectLabels(GtkWidget* w, std::vector<GtkWidget*>* out) {
  if (GTK_IS_LABEL(w)) out->push_back(w);
  if (GTK_IS_CONTAINER(w))
    gtk_container_forall(
        GTK_CONTAINER(w), [](GtkWidget* child, gpointer data) {
          CollectLabels(child, static_cast<std::vector<GtkWidget*>*>(data));
        },
        out);
}

// Every label shown at the default size gets at least the room its text
// asks for and lies inside the window; the board name column is as wide as
// the name. A photograph is kept beside the build files.
// The mode-line page keeps the same distance from the notebook's edges as
// the settings page, so its warning text never touches the edge.
TEST_F(AppTest, ModeLinePageHasTheBorderOfTheOtherPages) {
  GtkNotebook* notebook = GTK_NOTEBOOK(Main("notebook1"));
  GtkWidget* settings = gtk_notebook_get_nth_page(notebook, 0);
  GtkWidget* modeLines = gtk_notebook_get_nth_page(notebook, 1);
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(modeLines, nullptr);
  EXPECT_GT(gtk_container_get_border_width(GTK_CONTAINER(modeLines)), 0u);
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(modeLines)),
            gtk_container_get_border_width(GTK_CONTAINER(settings)));
}

TEST_F(AppTest, MainWindowLabelsAreNotCutOff) {
  gtk_notebook_set_current_page(GTK_NOTEBOOK(Main("notebook1")), 0);
  DrainEvents();
  std::vector<GtkWidget*> labels;
  CollectLabels(top_, &labels);
  int checked = 0;
  for (GtkWidget* l : labels) {
    if (!GTK_WIDGET_MAPPED(l)) continue;
    const char* text = gtk_label_get_text(GTK_LABEL(l));
    if (text == nullptr || text[0] == '\0') continue;
    GtkRequisition req;
    gtk_widget_size_request(l, &req);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(l, top_, 0, 0, &x, &y);
    EXPECT_GE(l->allocation.width, req.width) << text;
    EXPECT_GE(l->allocation.height, req.height) << text;
    EXPECT_LE(x + l->allocation.width, top_->allocation.width) << text;
    EXPECT_LE(y + l->allocation.height, top_->allocation.height) << text;
    ++checked;
  }
  EXPECT_GT(checked, 20);

  GtkTreeView* cards = GTK_TREE_VIEW(Main("mwCardList"));
  GtkTreeViewColumn* name = gtk_tree_view_get_column(cards, 1);
  PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(cards), GetCardInfo()[0].name);
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  g_object_unref(layout);
  ASSERT_NE(GetCardInfo()[0].name[0], '\0');
  EXPECT_GE(gtk_tree_view_column_get_width(name), textWidth) << GetCardInfo()[0].name;
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(cards), top_, 0, 0, &x, &y);
  GtkWidget* scroller = gtk_widget_get_parent(GTK_WIDGET(cards));
  EXPECT_GE(scroller->allocation.width, GTK_WIDGET(cards)->requisition.width) << "no column is scrolled away";

  GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, top_->window, nullptr, 0, 0, 0, 0,
                                                 top_->allocation.width, top_->allocation.height);
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, ORV_ARTIFACT_DIR "/orvaneconfig-layout.png", "png", nullptr, nullptr));
  g_object_unref(shot);
}

// ---- preview in the main window ----

class PreviewShot {
 public:
  explicit PreviewShot(GtkWidget* area) : area_(area) {
    shot_ = gdk_pixbuf_get_from_drawable(nullptr, area->window, nullptr, 0, 0, 0, 0, area->allocation.width,
                                         area->allocation.height);
  }
  ~PreviewShot() {
    if (shot_) g_object_unref(shot_);
  }
  PreviewShot(const PreviewShot&) = delete;
  PreviewShot& operator=(const PreviewShot&) = delete;
  bool Dark(int x, int y) const {
    const guchar* p = Px(x, y);
    return p[0] < 0x40 && p[1] < 0x40 && p[2] < 0x40;
  }
  bool White(int x, int y) const {
    const guchar* p = Px(x, y);
    return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF;
  }
  int Width() const { return area_->allocation.width; }
  int Height() const { return area_->allocation.height; }
  GdkPixbuf* Pixbuf() const { return shot_; }

 private:
  const guchar* Px(int x, int y) const {
    return gdk_pixbuf_get_pixels(shot_) + y * gdk_pixbuf_get_rowstride(shot_) + x * gdk_pixbuf_get_n_channels(shot_);
  }
  GtkWidget* area_;
  GdkPixbuf* shot_ = nullptr;
};

void SelectOutputs(GtkWidget* top, const char* count) {
  GtkComboBox* combo = GTK_COMBO_BOX(W(top, "mwComboOutput"));
  GtkTreeModel* model = gtk_combo_box_get_model(combo);
  GtkTreeIter it;
  for (bool ok = gtk_tree_model_get_iter_first(model, &it); ok; ok = gtk_tree_model_iter_next(model, &it)) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, &it, 0, &text, -1);
    const bool match = text != nullptr && std::string(text) == count;
    g_free(text);
    if (match) {
      gtk_combo_box_set_active_iter(combo, &it);
      return;
    }
  }
  ADD_FAILURE() << "no output count " << count;
}

// Two displays side by side: independent gives two 26-pixel outlines 6
// pixels apart with nothing between or inside them; merge gives one 52-pixel
// outline split by a dashed line. Each display's digit is drawn in its
// corner.
TEST_F(AppTest, PreviewDrawsTheChosenLayout) {
  gtk_notebook_set_current_page(GTK_NOTEBOOK(Main("notebook1")), 0);
  SelectOutputs(top_, "2");
  gtk_button_clicked(GTK_BUTTON(Main("mwTopoRadioRow")));
  gtk_button_clicked(GTK_BUTTON(Main("mwAggRadioInd")));
  DrainEvents();
  ASSERT_EQ(GetNumOutputCtrl(), 1u);
  ASSERT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(kAggIndependent)) << "independent not allowed";
  GtkWidget* area = Main("mwDrawArea");
  {
    PreviewShot shot(area);
    gdk_pixbuf_save(shot.Pixbuf(), ORV_ARTIFACT_DIR "/orvaneconfig-preview-independent.png", "png", nullptr,
                    nullptr);
    const int x0 = (shot.Width() - 2 * 26 - 6 * 2) / 2 + 3, y0 = (shot.Height() - 26) / 2;
    for (int i = 0; i < 2; ++i) {
      const int x = x0 + i * 32;
      for (int d = 0; d <= 26; ++d) {
        EXPECT_TRUE(shot.Dark(x + d, y0)) << "top edge of display " << i + 1 << " at " << x + d;
        EXPECT_TRUE(shot.Dark(x + d, y0 + 26)) << "bottom edge of display " << i + 1;
        EXPECT_TRUE(shot.Dark(x, y0 + d)) << "left edge of display " << i + 1;
        EXPECT_TRUE(shot.Dark(x + 26, y0 + d)) << "right edge of display " << i + 1;
      }
      // Below the digit, the inside is empty: no separator.
      for (int dx = 1; dx < 26; ++dx) EXPECT_TRUE(shot.White(x + dx, y0 + 22)) << "inside display " << i + 1;
      int digit = 0;
      for (int dy = 1; dy < 18; ++dy)
        for (int dx = 1; dx < 18; ++dx) digit += shot.Dark(x + dx, y0 + dy);
      EXPECT_GT(digit, 8) << "digit " << i + 1;
    }
    for (int gx = x0 + 27; gx < x0 + 32; ++gx) EXPECT_TRUE(shot.White(gx, y0 + 13)) << "gap at " << gx;
  }

  gtk_button_clicked(GTK_BUTTON(Main("mwAggRadioMerge")));
  DrainEvents();
  ASSERT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(kAggMerge));
  PreviewShot shot(area);
  gdk_pixbuf_save(shot.Pixbuf(), ORV_ARTIFACT_DIR "/orvaneconfig-preview-merge.png", "png", nullptr, nullptr);
  const int x0 = (shot.Width() - 52) / 2, y0 = (shot.Height() - 26) / 2;
  for (int d = 0; d <= 52; ++d) EXPECT_TRUE(shot.Dark(x0 + d, y0)) << "top edge at " << x0 + d;
  EXPECT_TRUE(shot.Dark(x0, y0 + 13));
  EXPECT_TRUE(shot.Dark(x0 + 52, y0 + 13));
  EXPECT_TRUE(shot.White(x0 - 3, y0 + 13));
  EXPECT_TRUE(shot.White(x0 + 55, y0 + 13));
  int dashes = 0;
  for (int y = y0 + 1; y < y0 + 26; ++y) dashes += shot.Dark(x0 + 26, y) || shot.Dark(x0 + 25, y);
  EXPECT_GT(dashes, 6) << "dashed separator";
  EXPECT_LT(dashes, 20) << "the separator is dashed, not solid";
}

// ---- mode lines through the real library ----

TEST_F(AppTest, ModeLinesReachTheWrittenFileIntact) {
  // The file's mode line is a row at start, its clock as the file has it.
  GtkTreeIter row;
  ASSERT_TRUE(FindRow(top_, "filemode", &row));
  EXPECT_EQ(Cell(top_, &row, kMlClock), "74.176");
  EXPECT_EQ(Cell(top_, &row, kMlHdisp), "1280");
  EXPECT_EQ(Cell(top_, &row, kMlHPolarity), "Down(-)");
  EXPECT_EQ(Cell(top_, &row, kMlVPolarity), "Up(+)");

  gtk_notebook_set_current_page(GTK_NOTEBOOK(Main("notebook1")), 1);
  gtk_button_clicked(GTK_BUTTON(Main("mtAddButton")));
  DrainEvents();
  ASSERT_TRUE(FindRow(top_, "new_modeline0", &row));

  // An unfinished row keeps Apply from writing and brings its page forward.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(Main("notebook1")), 0);
  ApplyConfiguration();
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(Main("notebook1"))), 1);
  ASSERT_EQ(app_->dialogs.messages.size(), 1u);
  EXPECT_EQ(app_->dialogs.messages[0].second, "Please enter a value in column Pixel clock for modeline name : new_modeline0");
  EXPECT_TRUE(app_->dialogs.questions.empty());
  app_->dialogs.messages.clear();

  const char* values[] = {"65.43", "1024", "1048", "1184", "1344", "768", "771", "777", "806"};
  Edit(top_, "new_modeline0", kMlName, "added");
  for (int c = kMlClock; c <= kMlVtotal; ++c) Edit(top_, "added", c, values[c - kMlClock]);
  Edit(top_, "added", kMlHPolarity, "Up(+)");
  Edit(top_, "added", kMlVPolarity, "Down(-)");
  ASSERT_TRUE(app_->dialogs.messages.empty()) << app_->dialogs.messages[0].second;

  SetOutputFilePathCtrl(app_->out.c_str());
  app_->dialogs.answers = {true};
  ApplyConfiguration();
  ASSERT_EQ(app_->dialogs.questions.size(), 1u);
  ASSERT_EQ(app_->dialogs.messages.size(), 1u);
  EXPECT_EQ(app_->dialogs.messages[0].first, "Attention") << app_->dialogs.messages[0].second;

  EXPECT_EQ(ModeLineWords(app_->out, "filemode"), kFileModeLine) << ReadFile(app_->out);
  EXPECT_EQ(ModeLineWords(app_->out, "added"),
            (std::vector<std::string>{"ModeLine", "\"added\"", "65.43", "1024", "1048", "1184", "1344", "768", "771",
                                      "777", "806", "+hsync", "-vsync"}))
      << ReadFile(app_->out);
  // The file the program started from is untouched.
  EXPECT_EQ(ModeLineWords(app_->conf, "filemode"), kFileModeLine);
  EXPECT_TRUE(ModeLineWords(app_->conf, "added").empty());

  // Nothing else: the list was cleared before the rows were written, in
  // the rows' order.
  std::vector<std::string> names;
  std::istringstream lines(ReadFile(app_->out));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first, name;
    if (words >> first >> name && first == "ModeLine") names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"\"added\"", "\"filemode\""}));
}

// A mode line whose timings are out of order (the display wider than where
// its sync starts) is typed in whole: the apply refuses it with the
// library's message and writes no file.
TEST_F(AppTest, ModeLineWithTimingsOutOfOrderIsNotWritten) {
  gtk_notebook_set_current_page(GTK_NOTEBOOK(Main("notebook1")), 1);
  gtk_button_clicked(GTK_BUTTON(Main("mtAddButton")));
  DrainEvents();
  const char* values[] = {"148.5", "2000", "1048", "2052", "2200", "1080", "1084", "1089", "1125"};
  Edit(top_, "new_modeline0", kMlName, "disordered");
  for (int c = kMlClock; c <= kMlVtotal; ++c) Edit(top_, "disordered", c, values[c - kMlClock]);
  ASSERT_TRUE(app_->dialogs.messages.empty()) << app_->dialogs.messages[0].second;

  const std::string before = ReadFile(app_->conf);
  const std::string target = app_->dir + "/disordered/xorg.conf";
  fs::create_directories(app_->dir + "/disordered");
  SetOutputFilePathCtrl(target.c_str());
  app_->dialogs.answers = {true};
  ApplyConfiguration();
  ASSERT_EQ(app_->dialogs.messages.size(), 1u);
  EXPECT_EQ(app_->dialogs.messages[0].second,
            "Error : A modeline's timings are out of order: the display, sync start, sync end and total must not "
            "decrease, horizontally and vertically.");
  EXPECT_TRUE(fs::is_empty(app_->dir + "/disordered"));
  EXPECT_EQ(ReadFile(app_->conf), before);

  // The row goes again, for the tests that apply after this one.
  GtkTreeIter row;
  ASSERT_TRUE(FindRow(top_, "disordered", &row));
  gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(Main("mwModeLineList"))), &row);
  gtk_button_clicked(GTK_BUTTON(Main("mtDeleteButton")));
  DrainEvents();
  EXPECT_FALSE(FindRow(top_, "disordered", &row));
}

// A key as the X server delivers it to the main window.
void PressKey(GtkWidget* top, guint keyval, guint state) {
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n));
  ASSERT_GT(n, 0);
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(top->window));
  e->key.send_event = TRUE;
  e->key.time = GDK_CURRENT_TIME;
  e->key.state = state;
  e->key.keyval = keyval;
  e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  e->key.group = static_cast<guint8>(keys[0].group);
  g_free(keys);
  gtk_main_do_event(e);
  gdk_event_free(e);
  DrainEvents();
}

// Ctrl+A applies, but not while a cell of the mode-line list is being
// edited: the editor gets the key (it selects the cell's text).
TEST_F(AppTest, AcceleratorsWaitWhileACellIsEdited) {
  gtk_notebook_set_current_page(GTK_NOTEBOOK(Main("notebook1")), 1);
  DrainEvents();
  GtkTreeIter row;
  ASSERT_TRUE(FindRow(top_, "filemode", &row));
  GtkTreeView* list = GTK_TREE_VIEW(Main("mwModeLineList"));
  GtkTreePath* path = gtk_tree_model_get_path(ModeLineModel(top_), &row);
  gtk_tree_view_set_cursor(list, path, gtk_tree_view_get_column(list, kMlClock), TRUE);
  gtk_tree_path_free(path);
  DrainEvents();
  GtkWidget* editor = gtk_window_get_focus(GTK_WINDOW(top_));
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(GTK_IS_ENTRY(editor));
  ASSERT_STREQ(gtk_entry_get_text(GTK_ENTRY(editor)), "74.176");

  PressKey(top_, GDK_a, GDK_CONTROL_MASK);
  EXPECT_TRUE(app_->dialogs.questions.empty()) << app_->dialogs.questions[0];
  PressKey(top_, GDK_9, 0);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(editor)), "9") << "the text was selected, then replaced";

  // Escape ends the edit and leaves the cell; then Ctrl+A applies.
  PressKey(top_, GDK_Escape, 0);
  EXPECT_EQ(Cell(top_, &row, kMlClock), "74.176");
  ASSERT_FALSE(GTK_IS_ENTRY(gtk_window_get_focus(GTK_WINDOW(top_))));
  PressKey(top_, GDK_a, GDK_CONTROL_MASK);
  ASSERT_EQ(app_->dialogs.questions.size(), 1u);
  EXPECT_EQ(app_->dialogs.questions[0].rfind("Are you sure you want to write new X Server config to ", 0), 0u);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(Main("notebook1")), 0);
}

// Escape closes (hides) the Advanced and Info windows, as it closes a
// dialog of the toolkit; other keys leave them open.
TEST_F(AppTest, EscapeHidesTheAdvancedAndInfoWindows) {
  const struct {
    const char* button;
    const char* title;
  } windows[] = {{"mwButtonAdv", "OrvaneConfig - Advanced"}, {"mwButtonInfo", "OrvaneConfig - Info"}};
  for (const auto& w : windows) {
    SCOPED_TRACE(w.title);
    gtk_button_clicked(GTK_BUTTON(Main(w.button)));
    DrainEvents();
    GtkWidget* window = Toplevel(w.title);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(Visible(window));
    PressKey(window, GDK_Tab, 0);
    EXPECT_TRUE(Visible(window));
    PressKey(window, GDK_Escape, 0);
    EXPECT_FALSE(Visible(window));
    EXPECT_EQ(Toplevel(w.title), window) << "hidden, not destroyed";
  }
}

// ---- the output file ----

// A key as the keyboard sends it to `window`, with the text it types; the
// events it causes are handled before it returns.
void TypeKey(GtkWidget* window, guint keyval) {
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n)) << keyval;
  ASSERT_GT(n, 0);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    e->key.window = GDK_WINDOW(g_object_ref(window->window));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.state = keys[0].level != 0 ? GDK_SHIFT_MASK : 0;
    e->key.keyval = keyval;
    e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    e->key.group = static_cast<guint8>(keys[0].group);
    char utf8[8] = {};
    e->key.length = g_unichar_to_utf8(gdk_keyval_to_unicode(keyval), utf8);
    e->key.string = g_strndup(utf8, static_cast<gsize>(e->key.length));
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  g_free(keys);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The output-file entry never shows more than the options hold: the user
// sees the path Apply writes. Typed keys past the limit are refused, a
// text inserted whole (a paste) that does not fit is refused whole, bytes
// are counted where a character takes more than one, and a path given to
// the entry that the options cannot hold leaves both as they were.
TEST_F(AppTest, OutputFileEntryShowsThePathThatIsWritten) {
  GtkWidget* adv = OpenAdvanced();
  ASSERT_NE(adv, nullptr);
  GtkEntry* entry = GTK_ENTRY(W(adv, "awOutputFileEntry"));
  const std::string before = GetOutputFilePathCtrl();
  gtk_widget_grab_focus(GTK_WIDGET(entry));

  // 300 keys typed into an empty entry: the first 255 are taken.
  gtk_entry_set_text(entry, "");
  const std::string typed = "/" + Repeat("abcdefghij", 30);
  for (char c : typed) TypeKey(adv, gdk_unicode_to_keyval(static_cast<guchar>(c)));
  EXPECT_EQ(std::string(gtk_entry_get_text(entry)), typed.substr(0, kMaxOutputPathBytes));
  EXPECT_EQ(std::string(GetOutputFilePathCtrl()), gtk_entry_get_text(entry));

  const struct {
    const char* name;
    std::string start;
    std::vector<std::string> inserts;  // each inserted at the end as one text
    std::string shown;
  } cases[] = {
      {"a paste that does not fit is refused", "/etc/X11/", {Repeat("x", 250)}, "/etc/X11/"},
      {"a paste that fits is taken", "/etc/X11/", {Repeat("x", 246)}, "/etc/X11/" + Repeat("x", 246)},
      // 127 two-byte characters fill 254 bytes; the 128th would make 256.
      {"two-byte characters", "/", std::vector<std::string>(200, "\xc3\xa9"), "/" + Repeat("\xc3\xa9", 127)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gtk_entry_set_text(entry, c.start.c_str());
    for (const std::string& text : c.inserts) {
      gint at = gtk_entry_get_text_length(entry);
      gtk_editable_insert_text(GTK_EDITABLE(entry), text.c_str(), static_cast<gint>(text.size()), &at);
    }
    EXPECT_EQ(std::string(gtk_entry_get_text(entry)), c.shown);
    EXPECT_EQ(std::string(GetOutputFilePathCtrl()), c.shown);
  }

  gtk_entry_set_text(entry, "/etc/X11/xorg.conf");
  SetOutputFileEntry(("/" + Repeat("y", 299)).c_str());
  EXPECT_STREQ(gtk_entry_get_text(entry), "/etc/X11/xorg.conf");
  EXPECT_STREQ(GetOutputFilePathCtrl(), "/etc/X11/xorg.conf");

  gtk_entry_set_text(entry, before.c_str());
  gtk_button_clicked(GTK_BUTTON(W(adv, "awButtonClose")));
  DrainEvents();
}

// The dialog on screen once its size is settled, or null.
GtkWidget* ShownDialog() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* l = all; l != nullptr; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && GTK_WIDGET_MAPPED(GTK_WIDGET(l->data))) dialog = GTK_WIDGET(l->data);
  g_list_free(all);
  return dialog;
}

struct DialogSize {
  int width = 0;
  int requested = 0;
  std::vector<int> buttonRightEdges;
};

// Notes the size of the dialog on screen and of its buttons, then answers it.
gboolean MeasureAndAnswer(gpointer data) {
  GtkWidget* dialog = ShownDialog();
  if (dialog == nullptr) return TRUE;
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  auto* size = static_cast<DialogSize*>(data);
  GtkRequisition req;
  gtk_widget_size_request(dialog, &req);
  size->requested = req.width;
  size->width = dialog->allocation.width;
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(GTK_DIALOG(dialog)->action_area));
  for (GList* b = buttons; b != nullptr; b = b->next) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(b->data), dialog, 0, 0, &x, &y);
    size->buttonRightEdges.push_back(x + GTK_WIDGET(b->data)->allocation.width);
  }
  g_list_free(buttons);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  return FALSE;
}

// A long path without a space in a question or a message wraps: the dialog
// fits the 1024-pixel screen and its buttons lie inside it.
TEST_F(AppTest, DialogsWithALongPathFitTheScreen) {
  InitWindowUtil(top_);  // the toolkit's dialogs instead of the scripted ones
  const std::string path = "/" + Repeat("abcdefghijklmnopqrstuvwxy", 9) + "z.conf";
  ASSERT_LE(path.size(), kMaxOutputPathBytes);
  const struct {
    const char* name;
    std::function<void()> show;
  } cases[] = {
      {"question", [&] { ValidateWithUser("Are you sure you want to write new X Server config to " + path + " ?"); }},
      {"error", [&] { OutputErrorMsg("Error : cannot create " + path); }},
      {"message", [&] { OutputMsg("Please restart manually your X server for new config file to apply\n" + path,
                                  "Attention"); }},
  };
  int screenWidth = gdk_screen_get_width(gdk_screen_get_default());
  ASSERT_EQ(screenWidth, 1024);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogSize size;
    g_timeout_add(20, MeasureAndAnswer, &size);
    c.show();
    ASSERT_GT(size.width, 0);
    EXPECT_LE(size.requested, screenWidth);
    EXPECT_LE(size.width, screenWidth);
    ASSERT_FALSE(size.buttonRightEdges.empty());
    for (int edge : size.buttonRightEdges) EXPECT_LE(edge, size.width);
  }
  SetUserDialogs(&app_->dialogs);
}

// Works the file chooser from the main loop while it runs. Typing: a key at
// a time, as a user types a path: "/" opens the location entry with the
// "/" in it, the rest goes into it; then Cancel. Choosing: the path is
// selected and Open pressed once the chooser has it.
struct ChooserSession {
  std::string path;
  bool typing = true;
  size_t next = 0;
  // Ticks spent in each phase, each with its own bound: waiting for the
  // chooser (or for it to take the path), opening the location entry, and
  // letting the typed folders load. A chooser slow to appear must not use
  // up the later phases' ticks.
  int waits = 0;
  int slashWaits = 0;
  int settleWaits = 0;
  bool done = false;
  std::string shown;  // the location entry's text once typed
};

gboolean WorkTheChooser(gpointer data) {
  auto* t = static_cast<ChooserSession*>(data);
  GtkWidget* chooser = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && GTK_WIDGET_MAPPED(GTK_WIDGET(l->data))) chooser = GTK_WIDGET(l->data);
  g_list_free(all);
  if (chooser == nullptr) return ++t->waits < 2000;
  if (!t->typing) {
    if (t->next == 0) {
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), t->path.c_str());
      t->next = 1;
    }
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool has = name != nullptr && t->path == name;
    g_free(name);
    if (!has && ++t->waits < 2000) return TRUE;
    t->done = has;
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_OK);
    return FALSE;
  }
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(chooser));
  const bool inEntry = focus != nullptr && GTK_IS_ENTRY(focus);
  if (t->next == 0) {
    // A chooser that shows the recent files first takes the first "/" to
    // show the folders.
    if (!inEntry && ++t->slashWaits < 20) {
      TypeKey(chooser, GDK_slash);
      return TRUE;
    }
    t->next = 1;
  }
  if (inEntry && t->next < t->path.size()) {
    TypeKey(chooser, gdk_unicode_to_keyval(static_cast<guchar>(t->path[t->next++])));
    return TRUE;
  }
  // The folders named so far are read in the background: give them time.
  if (++t->settleWaits < 120) return TRUE;
  t->shown = inEntry ? gtk_entry_get_text(GTK_ENTRY(focus)) : "";
  t->done = true;
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  return FALSE;
}

// Counts what the libraries report as critical or as warnings.
class ToolkitMessages {
 public:
  ToolkitMessages() {
    for (const char* domain : kDomains)
      ids_.push_back(g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                       Note, this));
  }
  ~ToolkitMessages() {
    for (size_t i = 0; i < ids_.size(); ++i) g_log_remove_handler(kDomains[i], ids_[i]);
  }
  ToolkitMessages(const ToolkitMessages&) = delete;
  ToolkitMessages& operator=(const ToolkitMessages&) = delete;
  std::vector<std::string> messages;

 private:
  static constexpr const char* kDomains[] = {"Gtk", "Gdk", "GLib", "GLib-GObject", "GLib-GIO", "Pango"};
  static void Note(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer self) {
    static_cast<ToolkitMessages*>(self)->messages.push_back(std::string(domain) + ": " + message);
  }
  std::vector<guint> ids_;
};

// Typing a long path into the file chooser, through folders that do not
// exist, brings no report from the toolkit; Cancel then leaves the entry as
// it was. A chosen file is taken on Open; one whose name is too long for
// the options is refused with a message, the entry left as it was.
TEST_F(AppTest, TypingAndChoosingInTheFileChooser) {
  GtkWidget* adv = OpenAdvanced();
  ASSERT_NE(adv, nullptr);
  GtkEntry* entry = GTK_ENTRY(W(adv, "awOutputFileEntry"));
  const std::string before = gtk_entry_get_text(entry);
  // A home as a desktop user has it: the chooser notes the files chosen.
  fs::create_directories(app_->dir + "/.local/share");

  const std::string existing = app_->dir + "/chosen/xorg.conf";
  fs::create_directories(app_->dir + "/chosen");
  WriteFile(existing, "");
  const std::string longDir = app_->dir + "/" + Repeat("d", 200);
  const std::string tooLong = longDir + "/" + Repeat("f", 60) + ".conf";
  fs::create_directories(longDir);
  WriteFile(tooLong, "");
  ASSERT_GT(tooLong.size(), kMaxOutputPathBytes);
  const struct {
    const char* name;
    std::string path;
    bool typing;
    std::string entry;  // what the output-file entry shows afterwards
    size_t messages;
  } cases[] = {
      {"typed through missing folders, cancelled",
       app_->dir + "/no-such-folder-" + Repeat("a", 40) + "/nor-this-one-" + Repeat("b", 40) + "/xorg.conf", true,
       before, 0},
      {"an existing file, opened", existing, false, existing, 0},
      {"a name too long for the options", tooLong, false, existing, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->dialogs = ScriptedDialogs{};
    ChooserSession session;
    session.path = c.path;
    session.typing = c.typing;
    ToolkitMessages reports;
    g_timeout_add(5, WorkTheChooser, &session);
    gtk_button_clicked(GTK_BUTTON(W(adv, "awButtonOutputChoose")));
    DrainEvents();
    ASSERT_TRUE(session.done);
    if (c.typing) EXPECT_EQ(session.shown, c.path) << "the path typed is the path shown";
    EXPECT_TRUE(reports.messages.empty()) << reports.messages.size() << " reports, the first: "
                                          << reports.messages.front();
    EXPECT_EQ(std::string(gtk_entry_get_text(entry)), c.entry);
    EXPECT_EQ(std::string(GetOutputFilePathCtrl()), c.entry);
    EXPECT_EQ(app_->dialogs.messages.size(), c.messages);
  }
  gtk_entry_set_text(entry, before.c_str());
  gtk_button_clicked(GTK_BUTTON(W(adv, "awButtonClose")));
  DrainEvents();
}

// What a message dialog of the toolkit showed before it was answered.
struct ShownMessage {
  std::string title;
  GtkMessageType type = GTK_MESSAGE_OTHER;
};

// Answers the message dialog on screen once there is one.
gboolean CloseShownMessage(gpointer data) {
  auto* shown = static_cast<ShownMessage*>(data);
  GList* all = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* l = all; l != nullptr; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && GTK_WIDGET_VISIBLE(GTK_WIDGET(l->data))) dialog = GTK_WIDGET(l->data);
  g_list_free(all);
  if (dialog == nullptr) return TRUE;
  shown->title = gtk_window_get_title(GTK_WINDOW(dialog));
  g_object_get(dialog, "message-type", &shown->type, nullptr);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  return FALSE;
}

// Messages titled "Warning" or "Attention" show the warning icon; errors
// keep the error icon.
TEST_F(AppTest, WarningsShowTheWarningIcon) {
  InitWindowUtil(top_);  // the toolkit's dialogs instead of the scripted ones
  const struct {
    const char* title;
    GtkMessageType type;
  } cases[] = {{"Warning", GTK_MESSAGE_WARNING}, {"Attention", GTK_MESSAGE_WARNING}, {"Error", GTK_MESSAGE_ERROR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ShownMessage shown;
    g_timeout_add(20, CloseShownMessage, &shown);
    OutputMsg("Something to say", c.title);
    EXPECT_EQ(shown.title, c.title);
    EXPECT_EQ(shown.type, c.type);
  }
  SetUserDialogs(&app_->dialogs);
}

// ---- start-up messages ----

// The warnings start-up gives for what the probe found; the tests run
// without the configuration extension, so its warning always comes.
TEST_F(AppTest, StartupMessagesFollowTheProbe) {
  const std::pair<std::string, std::string> extension = {
      "Warning",
      "You are currently running this application without the ORVCFG X Server extension. No modeline validation "
      "will be possible."};
  const struct {
    const char* name;
    std::string failure;
    int probe;
    std::vector<std::pair<std::string, std::string>> messages;
  } cases[] = {
      {"one board", "", 0, {extension}},
      {"more than one board", "", 3, {extension, {"Warning", ErrorCodeToString(3)}}},
      {"no board", "", 26, {extension, {"Warning", "Orvane card can't be found in system or in card database"}}},
      {"library stopped", "Parse error on line 2", kLibraryAborted, {{"Error", "Parse error on line 2"}, extension}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->dialogs = ScriptedDialogs{};
    ShowStartupMessages(c.failure, c.probe);
    EXPECT_EQ(app_->dialogs.messages, c.messages);
  }
}

// ---- apply through the library ----

int s_exits = 0;

// Apply in a GNOME session onto an existing file: the library rewrites it,
// the backup holds the old file, the temporary file is gone and a restart
// is offered; yes runs the session command.
// Xinerama gives display 2 the depth of display 1; back in independent
// mode display 2 has its own depth again, and Apply writes both.
TEST_F(AppTest, SecondDisplaysDepthComesBackAfterXinerama) {
  gtk_notebook_set_current_page(GTK_NOTEBOOK(Main("notebook1")), 0);
  SelectOutputs(top_, "2");
  gtk_button_clicked(GTK_BUTTON(Main("mwTopoRadioRow")));
  gtk_button_clicked(GTK_BUTTON(Main("mwAggRadioInd")));
  DrainEvents();
  ASSERT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(kAggIndependent));
  gtk_combo_box_set_active(GTK_COMBO_BOX(Main("mwCombo12Bpp")), 2);  // 24
  gtk_combo_box_set_active(GTK_COMBO_BOX(Main("mwCombo34Bpp")), 1);  // 16
  DrainEvents();
  ASSERT_EQ(GetBppCtrl(0), 24);
  ASSERT_EQ(GetBppCtrl(1), 16);

  gtk_button_clicked(GTK_BUTTON(Main("mwAggRadioXine")));
  DrainEvents();
  ASSERT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(kAggXinerama)) << "Xinerama not allowed";
  EXPECT_EQ(GetBppCtrl(1), 24);
  gtk_button_clicked(GTK_BUTTON(Main("mwAggRadioInd")));
  DrainEvents();
  ASSERT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(kAggIndependent));
  EXPECT_EQ(GetBppCtrl(0), 24);
  EXPECT_EQ(GetBppCtrl(1), 16);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(Main("mwCombo34Bpp"))), 1);

  const std::string target = ApplyTo(app_->dir, "depths", app_->dialogs);
  ASSERT_EQ(app_->dialogs.messages.size(), 1u);
  EXPECT_EQ(app_->dialogs.messages[0].first, "Attention") << app_->dialogs.messages[0].second;
  std::vector<std::string> depths;
  std::istringstream lines(ReadFile(target));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key, value;
    if (words >> key >> value && key == "DefaultDepth") depths.push_back(value);
  }
  EXPECT_EQ(depths, (std::vector<std::string>{"24", "16"})) << ReadFile(target);
}

TEST_F(AppTest, ApplyKeepsABackupAndOffersARestart) {
  const std::string target = app_->dir + "/target/xorg.conf";
  fs::create_directories(app_->dir + "/target");
  const std::string old = ReadFile(app_->conf);
  WriteFile(target, old);
  std::remove((app_->dir + "/commands.log").c_str());
  gtk_notebook_set_current_page(GTK_NOTEBOOK(Main("notebook1")), 0);
  SelectOutputs(top_, "1");
  DrainEvents();
  gtk_combo_box_set_active(GTK_COMBO_BOX(Main("mwCombo12Bpp")), 2);  // 24
  ASSERT_EQ(GetBppCtrl(0), 24);
  ASSERT_NE(old.find("DefaultDepth     16"), std::string::npos) << "the file starts at depth 16";

  SetOutputFilePathCtrl(target.c_str());
  SetExitHandler([] { ++s_exits; });
  setenv("GNOME_DESKTOP_SESSION_ID", "1", 1);
  app_->dialogs.answers = {true, true};
  const size_t rewrites = app_->engine.rewritten.size();
  testing::internal::CaptureStdout();
  ApplyConfiguration();
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("GNOME_DESKTOP_SESSION_ID");
  // The file the user named is the one said to be written, once; the
  // library's own writes of the temporary file go unannounced.
  EXPECT_EQ(out, "Writing config file to `" + target + "'\n");

  ASSERT_EQ(app_->dialogs.messages.size(), 0u) << app_->dialogs.messages[0].second;
  ASSERT_EQ(app_->dialogs.questions.size(), 2u);
  EXPECT_EQ(app_->dialogs.questions[1].rfind("Your config file was successfully modified.  A backup file can be "
                                             "found at (" + target + ".bak).",
                                             0),
            0u);
  EXPECT_EQ(ReadFile(target + ".bak"), old);
  const std::string written = ReadFile(target);
  EXPECT_NE(written, old);
  EXPECT_NE(written.find("DefaultDepth     24"), std::string::npos) << written;
  EXPECT_EQ(ModeLineWords(target, "filemode"), kFileModeLine);
  ASSERT_EQ(app_->engine.rewritten.size(), rewrites + 1);
  const std::string temp = app_->engine.rewritten.back();
  ExpectWorkFolderGone(temp);

  std::string log;
  for (int i = 0; i < 200 && log.find("gnome-session-save --kill") == std::string::npos; ++i) {
    g_usleep(10000);
    log = ReadFile(app_->dir + "/commands.log");
  }
  EXPECT_NE(log.find("gnome-session-save --kill"), std::string::npos) << log;
  EXPECT_EQ(s_exits, 1);
}

// A configuration the library refuses to work on ends its call; apply
// reports the library's own message and leaves the target alone. (The library reads
// XORGCONFIG once, so the file itself is spoilt for the test.)
TEST_F(AppTest, ApplyReportsTheLibraryMessageForABadConfiguration) {
  struct Restore {
    std::string path, bytes;
    ~Restore() { WriteFile(path, bytes); }
  } restore{app_->conf, ReadFile(app_->conf)};
  WriteFile(app_->conf, restore.bytes +
                       "Section \"ServerLayout\"\n\tIdentifier \"Second\"\n\tScreen \"orvwizard_screen_0\"\n"
                       "\tInputDevice \"Keyboard0\" \"CoreKeyboard\"\n\tInputDevice \"Mouse0\" \"CorePointer\"\n"
                       "EndSection\n");
  const std::string target = app_->dir + "/untouched.conf";
  WriteFile(target, "old\n");
  SetOutputFilePathCtrl(target.c_str());
  app_->dialogs.answers = {true};
  ApplyConfiguration();
  ASSERT_EQ(app_->dialogs.messages.size(), 1u);
  EXPECT_EQ(app_->dialogs.messages[0].first, "Error");
  const std::string& text = app_->dialogs.messages[0].second;
  EXPECT_EQ(text.rfind("Error : You can only have one server layout section with this tool.", 0), 0u) << text;
  EXPECT_EQ(ReadFile(target), "old\n");
}

// ---- apply failures ----

// What an apply run in a child process showed.
struct ChildRun {
  bool ended = false;      // false: it had not ended within the bound and was stopped
  bool answer = false;     // what the body answered
  std::string temp;        // the temporary file of the last rewrite
  std::vector<std::string> questions;
  std::vector<std::pair<std::string, std::string>> messages;  // title, text
};

// Runs `body` in a child process of its own group (its file-size limit and
// anything it blocks on stay there) and collects what the user was shown.
// A child that has not ended after some 30 seconds is killed with its
// commands.
ChildRun RunInChild(App* app, const std::function<bool()>& body) {
  constexpr char kField = '\x1f', kRecord = '\x1e';
  const std::string result = app->dir + "/child.result";
  std::remove(result.c_str());
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const bool answer = body();
    // The disk has room again for the report.
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string out = std::string(answer ? "1" : "0") + kField +
                      (app->engine.rewritten.empty() ? "" : app->engine.rewritten.back()) + kRecord;
    for (const std::string& q : app->dialogs.questions) out += std::string("Q") + kField + q + kRecord;
    for (const auto& [title, text] : app->dialogs.messages)
      out += std::string("M") + kField + title + kField + text + kRecord;
    WriteFile(result, out);
    _exit(0);
  }
  setpgid(pid, pid);
  ChildRun run;
  int status = 0;
  for (int i = 0; i < 3000 && !run.ended; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.ended = true;
    } else {
      g_usleep(10000);
    }
  }
  if (!run.ended) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return run;
  }
  std::istringstream records(ReadFile(result));
  bool first = true;
  for (std::string record; std::getline(records, record, kRecord); first = false) {
    std::vector<std::string> fields;
    std::istringstream parts(record);
    for (std::string f; std::getline(parts, f, kField);) fields.push_back(f);
    if (first && fields.size() >= 1) {
      run.answer = fields[0] == "1";
      run.temp = fields.size() > 1 ? fields[1] : "";
    } else if (fields.size() == 2 && fields[0] == "Q") {
      run.questions.push_back(fields[1]);
    } else if (fields.size() == 3 && fields[0] == "M") {
      run.messages.emplace_back(fields[1], fields[2]);
    }
  }
  return run;
}

// The names in a directory, sorted.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An apply whose write onto the output fails leaves the output as it was
// (where there was none, no file at all), names the cause, and leaves
// nothing of its own beside the output or in /tmp.
TEST_F(AppTest, FailedWriteLeavesTheOutputAsItWas) {
  const std::string old = "# the file before the apply\n";
  const struct {
    const char* name;
    bool exists;
    bool backupIsDirectory;
    rlim_t sizeLimit;  // the disk is full after so many bytes of one file
    int cause;         // the system error named, in the user's language
    std::vector<std::string> after;
  } cases[] = {
      {"full disk", true, false, 256, EFBIG, {"xorg.conf", "xorg.conf.bak"}},
      {"full disk where no file was", false, false, 256, EFBIG, {}},
      {"the backup path is a directory", true, true, 0, EISDIR, {"xorg.conf", "xorg.conf.bak"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = app_->dir + "/failing" + std::to_string(n++);
    const std::string target = dir + "/xorg.conf";
    fs::create_directories(dir);
    if (c.exists) WriteFile(target, old);
    if (c.backupIsDirectory) fs::create_directories(target + ".bak");
    const ChildRun run = RunInChild(app_, [&] {
      SetOutputFilePathCtrl(target.c_str());
      app_->engine.fileSizeLimit = c.sizeLimit;
      app_->dialogs.answers = {true};
      ApplyConfiguration();
      return true;
    });
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.questions,
              std::vector<std::string>{"Are you sure you want to write new X Server config to " + target + " ?"});
    const std::string cause =
        (c.backupIsDirectory ? "cannot make the backup " + target + ".bak: " : "") + std::strerror(c.cause);
    EXPECT_EQ(run.messages, (std::vector<std::pair<std::string, std::string>>{
                                {"Error", "Error : cannot write the config file (" + target + "): " + cause + "."}}));
    if (c.exists) {
      EXPECT_EQ(ReadFile(target), old);
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    if (c.sizeLimit != 0 && c.exists) EXPECT_EQ(ReadFile(target + ".bak"), old);
    EXPECT_EQ(Entries(dir), c.after);
    ExpectWorkFolderGone(run.temp);
  }
}

// A pipe or a device as the output is named and refused before the
// question: nothing is read from it or written to it, no command runs, and
// the window does not wait on it. The write itself refuses it too.
TEST_F(AppTest, OutputThatIsNotARegularFileIsRefusedBeforeTheQuestion) {
  const std::string dir = app_->dir + "/special";
  fs::create_directories(dir);
  const std::string pipe = dir + "/pipe", device = dir + "/null", link = dir + "/link";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  // A device node of the test's own: a mistaken write replaces no system file.
  const bool haveDevice = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  if (haveDevice) {
    ASSERT_EQ(symlink("null", link.c_str()), 0);
  } else {
    std::printf("[   NOTE   ] no device node can be made here: only the pipe is tried\n");
  }
  const std::string log = app_->dir + "/commands.log";
  for (const std::string& path : {pipe, device, link}) {
    if (path != pipe && !haveDevice) continue;
    SCOPED_TRACE(path);
    const std::vector<std::string> before = Entries(dir);
    std::remove(log.c_str());
    const ChildRun run = RunInChild(app_, [&] {
      SetOutputFilePathCtrl(path.c_str());
      app_->dialogs.answers = {true, false};
      ApplyConfiguration();
      return GenerateOutputFile();
    });
    ASSERT_TRUE(run.ended) << "the apply waited on " << path;
    EXPECT_TRUE(run.questions.empty());
    const std::pair<std::string, std::string> refusal = {
        "Error", "The output file " + path +
                     " is not a regular file: enter the X configuration file to write under Advanced, Output file."};
    EXPECT_EQ(run.messages, (std::vector<std::pair<std::string, std::string>>{refusal, refusal}));
    EXPECT_FALSE(run.answer);
    EXPECT_EQ(ReadFile(log), "");
    EXPECT_EQ(Entries(dir), before);
  }
  EXPECT_TRUE(fs::is_fifo(pipe));
  if (haveDevice) {
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(device)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  }
}

// The window manager's close button asks first; No keeps the window, Yes
// ends the program.
TEST_F(AppTest, ClosingTheMainWindowAsksFirst) {
  SetExitHandler([] { ++s_exits; });
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    app_->dialogs = ScriptedDialogs{};
    app_->dialogs.answers = {yes};
    s_exits = 0;
    SendDelete(top_);
    EXPECT_EQ(app_->dialogs.questions, std::vector<std::string>{"Are you sure you want to quit ?"});
    EXPECT_TRUE(Visible(top_)) << "the delete event is stopped";
    EXPECT_EQ(s_exits, yes ? 1 : 0);
  }
}

}  // namespace

// ---- choices kept, mode lines in use, a typed output path ----

namespace {

// Types `path` into the file chooser a key at a time, as the user does,
// then Return. What the chooser's focused entry showed before the Return
// is noted; a chooser still open long after it is cancelled.
struct TypedPath {
  std::string path;
  size_t next = 0;
  // Ticks spent in each phase, each with its own bound: waiting for the
  // chooser, letting it read its folder before the first key, letting the
  // typed folders load before Return, and waiting for it to close.
  int waits = 0;
  int readWaits = 0;
  int settleWaits = 0;
  int afterReturn = 0;
  bool returned = false;
  bool cancelled = false;
  std::string shown;
  std::vector<std::string> errors;  // the chooser's own error dialogs, answered
};

gboolean TypeAPathIntoTheChooser(gpointer data) {
  auto* t = static_cast<TypedPath*>(data);
  GtkWidget* chooser = nullptr;
  GtkWidget* error = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    if (!GTK_WIDGET_MAPPED(GTK_WIDGET(l->data))) continue;
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data)) chooser = GTK_WIDGET(l->data);
    if (GTK_IS_MESSAGE_DIALOG(l->data)) error = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  if (error != nullptr) {
    gchar* text = nullptr;
    g_object_get(error, "text", &text, nullptr);
    t->errors.push_back(text != nullptr ? text : "");
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(error), GTK_RESPONSE_CLOSE);
    return TRUE;
  }
  if (chooser == nullptr) return !t->returned && ++t->waits < 2000;
  if (!t->returned && t->next < t->path.size()) {
    // The user looks at the chooser before typing.
    if (t->next == 0 && ++t->readWaits < 40) return TRUE;
    TypeKey(chooser, gdk_unicode_to_keyval(static_cast<guchar>(t->path[t->next++])));
    return TRUE;
  }
  if (!t->returned) {
    if (++t->settleWaits < 120) return TRUE;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(chooser));
    t->shown = focus != nullptr && GTK_IS_ENTRY(focus) ? gtk_entry_get_text(GTK_ENTRY(focus)) : "";
    TypeKey(chooser, GDK_Return);
    t->returned = true;
    return TRUE;
  }
  if (++t->afterReturn < 400) return TRUE;
  t->cancelled = true;
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  return FALSE;
}

// The chooser opens on the output file: a full path typed into it and
// Return give exactly that path, as does a name typed alone (in the folder
// of the output file), opening after opening.
TEST_F(AppTest, TypedPathInTheFileChooserBecomesTheOutputFile) {
  GtkWidget* adv = OpenAdvanced();
  ASSERT_NE(adv, nullptr);
  GtkEntry* entry = GTK_ENTRY(W(adv, "awOutputFileEntry"));
  const std::string before = gtk_entry_get_text(entry);
  fs::create_directories(app_->dir + "/.local/share");
  const std::string folder = app_->dir + "/typed";
  fs::create_directories(folder);
  WriteFile(folder + "/other.conf", "");
  const struct {
    const char* name;
    std::string typed;
    std::string taken;
  } cases[] = {
      {"a full path to an existing file", folder + "/other.conf", folder + "/other.conf"},
      {"a full path to a new file", folder + "/new.conf", folder + "/new.conf"},
      {"a name in the output file's folder", "named.conf", folder + "/named.conf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->dialogs = ScriptedDialogs{};
    TypedPath session;
    session.path = c.typed;
    g_timeout_add(5, TypeAPathIntoTheChooser, &session);
    gtk_button_clicked(GTK_BUTTON(W(adv, "awButtonOutputChoose")));
    DrainEvents();
    ASSERT_TRUE(session.returned) << "the chooser took no keys";
    EXPECT_EQ(session.shown, c.typed) << "the keys typed are the text shown";
    EXPECT_FALSE(session.cancelled) << "Return did not close the chooser";
    EXPECT_TRUE(session.errors.empty()) << session.errors.size() << " errors, the first: " << session.errors.front();
    EXPECT_EQ(std::string(gtk_entry_get_text(entry)), c.taken);
    EXPECT_EQ(std::string(GetOutputFilePathCtrl()), c.taken);
    EXPECT_TRUE(app_->dialogs.messages.empty()) << app_->dialogs.messages[0].second;
  }
  gtk_entry_set_text(entry, before.c_str());
  gtk_button_clicked(GTK_BUTTON(W(adv, "awButtonClose")));
  DrainEvents();
}

// One display allows only merge: two independent displays, through one,
// come back independent (not merged), and Apply writes a screen for each.
TEST_F(AppTest, IndependentDisplaysComeBackAfterOneDisplay) {
  gtk_notebook_set_current_page(GTK_NOTEBOOK(Main("notebook1")), 0);
  SelectOutputs(top_, "2");
  gtk_button_clicked(GTK_BUTTON(Main("mwTopoRadioRow")));
  gtk_button_clicked(GTK_BUTTON(Main("mwAggRadioInd")));
  DrainEvents();
  ASSERT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(kAggIndependent)) << "independent not allowed";
  SelectOutputs(top_, "1");
  DrainEvents();
  ASSERT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Main("mwAggRadioMerge")))) << "one display is merged";
  SelectOutputs(top_, "2");
  DrainEvents();
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Main("mwAggRadioInd"))));
  EXPECT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(kAggIndependent));
  EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(Main("mwFrameDisplay34"))) << "display 2 has its own settings again";

  const std::string target = ApplyTo(app_->dir, "independent", app_->dialogs);
  ASSERT_EQ(app_->dialogs.messages.size(), 1u);
  EXPECT_EQ(app_->dialogs.messages[0].first, "Attention") << app_->dialogs.messages[0].second;
  const std::vector<WrittenScreen> screens = ReadWrittenScreens(target);
  ASSERT_EQ(screens.size(), 2u) << ReadFile(target);
  for (const WrittenScreen& screen : screens) EXPECT_FALSE(screen.merged) << ReadFile(target);
}

// A mode line's clock and eight timings as they are typed.
using Timings = std::array<const char*, kMlVtotal - kMlClock + 1>;
constexpr Timings k1024x768 = {"65", "1024", "1048", "1184", "1344", "768", "771", "777", "806"};

// Adds a complete mode line called `name` on the mode-line page, then shows
// the settings, whose resolution lists then offer it.
void AddModeLineRow(GtkWidget* top, const char* name, const Timings& values = k1024x768) {
  ShowPage(top, 1);
  gtk_button_clicked(GTK_BUTTON(W(top, "mtAddButton")));
  DrainEvents();
  // The new row is the first one.
  GtkTreeIter row;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(ModeLineModel(top), &row));
  const std::string added = Cell(top, &row, kMlName);
  Edit(top, added.c_str(), kMlName, name);
  for (int c = kMlClock; c <= kMlVtotal; ++c) Edit(top, name, c, values[c - kMlClock]);
  ShowPage(top, 0);
}

// Selects the row called `name` and presses Delete.
void DeleteRow(GtkWidget* top, const char* name) {
  ShowPage(top, 1);
  GtkTreeIter row;
  ASSERT_TRUE(FindRow(top, name, &row)) << name;
  gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(W(top, "mwModeLineList"))), &row);
  gtk_button_clicked(GTK_BUTTON(W(top, "mtDeleteButton")));
  DrainEvents();
}

// A mode line that a display uses is not deleted: the user is told which
// display uses it. Renamed, it stays the display's resolution under its
// new name, and Apply (straight from the mode-line page) writes the name in
// the display's Modes and the mode line beside it. Once the display has
// another resolution, the mode line goes.
TEST_F(AppTest, ModeLineADisplayUsesIsKeptAndFollowsARename) {
  AddModeLineRow(top_, "inuse");
  SelectOutputs(top_, "1");
  DrainEvents();
  PickItem(Main("mwCombo12Res"), "inuse");
  ASSERT_STREQ(GetResolutionCtrl(0), "inuse");

  DeleteRow(top_, "inuse");
  GtkTreeIter row;
  EXPECT_TRUE(FindRow(top_, "inuse", &row)) << "deleted while display 1 uses it";
  EXPECT_EQ(app_->dialogs.messages,
            (std::vector<std::pair<std::string, std::string>>{
                {"Error", "The modeline inuse is the resolution of display 1, please choose another resolution in "
                          "the Settings before deleting it."}}));
  app_->dialogs = ScriptedDialogs{};

  Edit(top_, "inuse", kMlName, "renamed");
  EXPECT_STREQ(GetResolutionCtrl(0), "renamed");
  const std::string renamed = ApplyTo(app_->dir, "renamed", app_->dialogs);
  ASSERT_EQ(app_->dialogs.messages.size(), 1u);
  EXPECT_EQ(app_->dialogs.messages[0].first, "Attention") << app_->dialogs.messages[0].second;
  std::vector<WrittenScreen> screens = ReadWrittenScreens(renamed);
  ASSERT_EQ(screens.size(), 1u) << ReadFile(renamed);
  EXPECT_EQ(screens[0].modes, "renamed");
  EXPECT_FALSE(ModeLineWords(renamed, "renamed").empty()) << ReadFile(renamed);
  EXPECT_TRUE(ModeLineWords(renamed, "inuse").empty()) << ReadFile(renamed);
  ShowPage(top_, 0);
  EXPECT_EQ(ActiveItem(Main("mwCombo12Res")), "renamed");

  PickItem(Main("mwCombo12Res"), "1024x768");
  app_->dialogs = ScriptedDialogs{};
  DeleteRow(top_, "renamed");
  EXPECT_FALSE(FindRow(top_, "renamed", &row));
  EXPECT_TRUE(app_->dialogs.messages.empty()) << app_->dialogs.messages[0].second;
  ShowPage(top_, 0);
}

// The configuration file's reader takes two mode-line names that differ
// only in case, blanks or underscores for one, and keeps the first: a row
// is not named so beside another, and Add passes over such names too. Its
// own name, spelt another way, stays the row's. Both rows then reach the
// file with their own timings, and the display's Modes names its own.
TEST_F(AppTest, ModeLineNamesTheFileTakesForOneAreRefused) {
  const Timings k800x600 = {"50", "800", "840", "968", "1056", "600", "601", "605", "628"};
  AddModeLineRow(top_, "pmA");
  AddModeLineRow(top_, "pmB", k800x600);
  SelectOutputs(top_, "1");
  DrainEvents();
  PickItem(Main("mwCombo12Res"), "pmA");
  ASSERT_STREQ(GetResolutionCtrl(0), "pmA");
  ShowPage(top_, 1);
  const std::pair<std::string, std::string> exists = {
      "Error", "A modeline with this name already exists, please use a different one."};
  GtkTreeIter row;
  for (const char* name : {"pmB", "PMB", "pm_b", "pm B", "_P  M_B_", "File Mode"}) {
    SCOPED_TRACE(name);
    app_->dialogs = ScriptedDialogs{};
    Edit(top_, "pmA", kMlName, name);
    EXPECT_EQ(app_->dialogs.messages, (std::vector<std::pair<std::string, std::string>>{exists}));
    EXPECT_TRUE(FindRow(top_, "pmA", &row));
  }
  app_->dialogs = ScriptedDialogs{};
  Edit(top_, "pmA", kMlName, "PM_A");
  EXPECT_TRUE(app_->dialogs.messages.empty()) << app_->dialogs.messages[0].second;
  EXPECT_STREQ(GetResolutionCtrl(0), "PM_A");

  // A row named as Add would name the next one, spelt another way: Add
  // names its row otherwise.
  gtk_button_clicked(GTK_BUTTON(Main("mtAddButton")));
  DrainEvents();
  ASSERT_TRUE(gtk_tree_model_get_iter_first(ModeLineModel(top_), &row));
  const std::string first = Cell(top_, &row, kMlName);
  std::string respelt = first;
  for (char& c : respelt) c = c == '_' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Edit(top_, first.c_str(), kMlName, respelt.c_str());
  gtk_button_clicked(GTK_BUTTON(Main("mtAddButton")));
  DrainEvents();
  ASSERT_TRUE(gtk_tree_model_get_iter_first(ModeLineModel(top_), &row));
  const std::string second = Cell(top_, &row, kMlName);
  EXPECT_NE(second, first);
  EXPECT_EQ(second.rfind("new_modeline", 0), 0u) << second;
  for (const std::string& name : {second, respelt}) DeleteRow(top_, name.c_str());
  EXPECT_TRUE(app_->dialogs.messages.empty()) << app_->dialogs.messages[0].second;

  const std::string target = ApplyTo(app_->dir, "names", app_->dialogs);
  ASSERT_EQ(app_->dialogs.messages.size(), 1u);
  EXPECT_EQ(app_->dialogs.messages[0].first, "Attention") << app_->dialogs.messages[0].second;
  const std::vector<WrittenScreen> screens = ReadWrittenScreens(target);
  ASSERT_EQ(screens.size(), 1u) << ReadFile(target);
  EXPECT_EQ(screens[0].modes, "PM_A");
  EXPECT_EQ(ModeLineWords(target, "PM_A"),
            (std::vector<std::string>{"ModeLine", "\"PM_A\"", "65.0", "1024", "1048", "1184", "1344", "768", "771",
                                      "777", "806", "+hsync", "+vsync"}))
      << ReadFile(target);
  EXPECT_EQ(ModeLineWords(target, "pmB"),
            (std::vector<std::string>{"ModeLine", "\"pmB\"", "50.0", "800", "840", "968", "1056", "600", "601", "605",
                                      "628", "+hsync", "+vsync"}))
      << ReadFile(target);

  // The rows go again, for the tests that apply after this one.
  PickItem(Main("mwCombo12Res"), "1024x768");
  for (const char* name : {"PM_A", "pmB"}) DeleteRow(top_, name);
  ShowPage(top_, 0);
}

// The last guard: a display whose resolution names a mode line that is no
// longer there (here the page's own removal of a row, which asks no one)
// is not written. Apply names the resolution before its question, and the
// write itself refuses it too; no file is made.
TEST_F(AppTest, ApplyRefusesAResolutionNothingDefines) {
  AddModeLineRow(top_, "vanishing");
  SelectOutputs(top_, "1");
  DrainEvents();
  PickItem(Main("mwCombo12Res"), "vanishing");
  ASSERT_STREQ(GetResolutionCtrl(0), "vanishing");
  GtkTreeIter row;
  ASSERT_TRUE(FindRow(top_, "vanishing", &row));
  RemoveModeLine(&row);

  const std::string target = app_->dir + "/undefined/xorg.conf";
  fs::create_directories(app_->dir + "/undefined");
  const bool written = ApplyThenWrite(target, app_->dialogs);
  const std::pair<std::string, std::string> refusal = {
      "Error", "The resolution vanishing of display 1 is neither a modeline nor a mode of the board, please choose "
               "another resolution in the Settings."};
  EXPECT_TRUE(app_->dialogs.questions.empty()) << app_->dialogs.questions[0];
  EXPECT_EQ(app_->dialogs.messages, (std::vector<std::pair<std::string, std::string>>{refusal, refusal}));
  EXPECT_FALSE(written);
  EXPECT_FALSE(fs::exists(target)) << ReadFile(target);
  // Back on the settings, the display shows a resolution that is there.
  ShowPage(top_, 1);
  ShowPage(top_, 0);
  EXPECT_STRNE(GetResolutionCtrl(0), "vanishing");
  EXPECT_EQ(ActiveItem(Main("mwCombo12Res")), GetResolutionCtrl(0));
}

}  // namespace
