// The whole program in this process, as start-up builds it, on a private X
// server: the real configuration library on a fixture system with one
// two-output board and an X configuration that already holds two mode
// lines whose names differ only in case and underscores, which the file's
// reader takes for one mode line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tools/gui/ConfigEngine.h"
#include "tools/gui/FileGenerator.h"
#include "tools/gui/UiModeLineTabCtrl.h"
#include "tools/gui/tests/gui2_xvfb.h"
#include "tools/gui/tests/gui_fixtures.h"
#include "tools/gui/tests/window_driving.h"
#include "tools/lib/ConfigFileGenerator.h"
#include "tools/testsupport/files.h"

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace fs = std::filesystem;

namespace {

using tools_test::ReadFile;

// The board of the fixture bus: two outputs.
constexpr uint16_t kTwoOutputSubsysId = 0x0080;

// The two mode lines of the file, as written there.
const std::vector<std::string> kFirst = {"ModeLine", "\"pmA\"", "65.0", "1024", "1048", "1184", "1344",
                                         "768",      "771",     "777",  "806",  "+hsync", "+vsync"};
const std::vector<std::string> kSecond = {"ModeLine", "\"PM_A\"", "50.0", "800", "840", "968", "1056",
                                          "600",      "601",      "605",  "628", "+hsync", "+vsync"};

std::string Line(const std::vector<std::string>& words) {
  std::string line = "\t";
  for (const std::string& w : words) line += w + " ";
  return line + "\n";
}

using App = ProgramOnFixture;

// The fixture system's X configuration, the seed with one display as the
// wizard writes it, gets both mode lines in its Modes section.
bool AddTheTwoModeLines(const std::string& dir) {
  const std::string conf = dir + "/xorg.conf";
  std::string text = ReadFile(conf);
  const size_t modes = text.find("Section \"Modes\"");
  if (modes == std::string::npos) return false;
  const size_t body = text.find('\n', modes) + 1;
  text.insert(body, Line(kFirst) + Line(kSecond));
  tools_test::WriteFile(conf, text);
  return true;
}

// Builds the fixture system and starts the program once for all tests.
App* StartApp() { return StartProgramOnFixture("gui-names", kTwoOutputSubsysId, AddTheTwoModeLines); }

class NamesAppTest : public ProgramTest<App, StartApp> {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (SetUpWentThrough()) ShowPage(top_, 0);
  }
};

// Both mode lines are rows. Apply, and the write itself, name the two and
// write nothing, rather than leave one out of the file; the mode-line page
// comes forward. Once one is renamed, both are written.
TEST_F(NamesAppTest, ApplyWritesNoFileThatWouldLoseAModeLine) {
  GtkTreeIter row;
  ASSERT_TRUE(FindRow(top_, "pmA", &row));
  EXPECT_EQ(Cell(top_, &row, kMlHdisp), "1024");
  ASSERT_TRUE(FindRow(top_, "PM_A", &row));
  EXPECT_EQ(Cell(top_, &row, kMlHdisp), "800");

  const std::string target = app_->dir + "/twins/xorg.conf";
  fs::create_directories(app_->dir + "/twins");
  const bool written = ApplyThenWrite(target, app_->dialogs);
  const std::pair<std::string, std::string> refusal = {
      "Error", "The modelines pmA and PM_A name the same modeline in the config file, where case, blanks and "
               "underscores do not count: please rename one of them in the ModeLine Editor."};
  EXPECT_TRUE(app_->dialogs.questions.empty()) << app_->dialogs.questions[0];
  EXPECT_EQ(app_->dialogs.messages, (std::vector<std::pair<std::string, std::string>>{refusal, refusal}));
  EXPECT_FALSE(written);
  EXPECT_TRUE(fs::is_empty(app_->dir + "/twins"));
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(W(top_, "notebook1"))), 1);

  Edit(top_, "PM_A", kMlName, "pmB");
  const std::string renamed = ApplyTo(app_->dir, "renamed", app_->dialogs);
  ASSERT_EQ(app_->dialogs.messages.size(), 1u);
  EXPECT_EQ(app_->dialogs.messages[0].first, "Attention") << app_->dialogs.messages[0].second;
  EXPECT_EQ(ModeLineWords(renamed, "pmA"), kFirst) << ReadFile(renamed);
  std::vector<std::string> second = kSecond;
  second[1] = "\"pmB\"";
  EXPECT_EQ(ModeLineWords(renamed, "pmB"), second) << ReadFile(renamed);
}

}  // namespace
