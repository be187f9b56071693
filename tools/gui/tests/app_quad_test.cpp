// The whole program in this process, as start-up builds it, on a private X
// server: the real configuration library on a fixture system with one
// four-output board. What a display count or a layout forces away (a rate,
// a rotation, the multi-display mode) comes back when it is left, and
// Apply writes it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/gui/AdvancedWindowCtrl.h"
#include "tools/gui/CardsProbe.h"
#include "tools/gui/ConfigEngine.h"
#include "tools/gui/FileGenerator.h"
#include "tools/gui/ProbeInfo.h"
#include "tools/gui/WindowUtils.h"
#include "tools/gui/interface.h"
#include "tools/gui/tests/gui2_xvfb.h"
#include "tools/gui/tests/gui_fixtures.h"
#include "tools/gui/tests/window_driving.h"
#include "tools/gui/tests/written_screens.h"
#include "tools/lib/ConfigFileGenerator.h"
#include "tools/lib/File.h"
#include "tools/testsupport/files.h"
#include "tools/testsupport/fixture_root.h"

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace fs = std::filesystem;

namespace {

using tools_test::ReadFile;

// The board of the fixture bus: four outputs, not of the quad-display
// series.
constexpr uint16_t kFourOutputSubsysId = 0x0202;

using App = ProgramOnFixture;

// Builds the fixture system and starts the program once for all tests: the
// X configuration is the seed with one display, as the wizard writes it.
App* StartApp() { return StartProgramOnFixture("gui-quad", kFourOutputSubsysId); }

class QuadAppTest : public ProgramTest<App, StartApp> {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (SetUpWentThrough()) ShowPage(top_, 0);
  }
  GtkWidget* Main(const char* name) { return W(top_, name); }
  void Click(const char* radio) {
    gtk_button_clicked(GTK_BUTTON(Main(radio)));
    DrainEvents();
  }
  void Outputs(int count) { PickItem(Main("mwComboOutput"), std::to_string(count)); }
  // Applies to a file of its own under the fixture folder; answers its path.
  std::string Apply(const std::string& name) {
    const std::string target = ApplyTo(app_->dir, name, app_->dialogs);
    EXPECT_EQ(app_->dialogs.messages.size(), 1u);
    if (!app_->dialogs.messages.empty())
      EXPECT_EQ(app_->dialogs.messages[0].first, "Attention") << app_->dialogs.messages[0].second;
    return target;
  }
};

// What the Settings page shows: the active layout and mode, and each
// panel's resolution, rate and rotation.
std::string Shown(GtkWidget* top) {
  auto w = [top](const char* name) { return W(top, name); };
  std::string out;
  for (const char* radio : {"mwTopoRadioRow", "mwTopoRadioVerti", "mwTopoRadioSqr", "mwAggRadioMerge",
                            "mwAggRadioInd", "mwAggRadioXine"})
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w(radio)))) out += std::string(radio + 2) + " ";
  for (const char* panel : {"12", "34"}) {
    const std::string p = panel;
    out += "| " + p + ": " + ActiveItem(w(("mwCombo" + p + "Res").c_str())) + " at " +
           ActiveItem(w(("mwCombo" + p + "RefRate").c_str())) + " Hz, turned " +
           ActiveItem(w(("mwCombo" + p + "Pivot").c_str())) + " ";
  }
  return out;
}

// A display count that forces a choice away (a rate its resolutions lack,
// no rotation, another multi-display mode) holds while it is chosen; back
// at the count the choice was made for, the window shows the choice again
// and Apply writes it.
TEST_F(QuadAppTest, ChoicesComeBackAfterADisplayCountThatForcesThemAway) {
  const struct {
    const char* name;
    int outputs;
    const char* layout;  // the radios clicked; null: left as the count has them
    const char* mode;
    const char* resolution[2];  // picked on each panel; null: left
    const char* rate;           // picked on the first panel
    int rotation[2];            // the rotation items picked; -1: left
    int away;                   // the count that forces the choice away
    std::vector<WrittenScreen> written;
    const char* vertRefresh;  // the first monitor's range; null: not checked
  } cases[] = {
      {"one display at 1600x1200 and 65 Hz, through four", 1, nullptr, nullptr, {"1600x1200", nullptr}, "65",
       {0, -1}, 4, {{"1600x1200", "", false, ""}}, "65.0-65.0"},
      {"one display counter-clockwise, through three", 1, nullptr, nullptr, {"1024x768", nullptr}, "75", {2, -1},
       3, {{"1024x768", "ccw", false, ""}}, "75.0-75.0"},
      {"two displays clockwise and counter-clockwise, through four", 2, "mwTopoRadioRow", "mwAggRadioInd",
       {"1280x1024", "1024x768"}, "75", {1, 2}, 4, {{"1280x1024", "cw", false, ""}, {"1024x768", "ccw", false, ""}},
       nullptr},
      {"two displays vertical and merged, through four", 2, "mwTopoRadioVerti", "mwAggRadioMerge",
       {"1280x1024", nullptr}, "60", {0, -1}, 4, {{"1280x1024", "", true, "Below"}}, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outputs(c.outputs);
    if (c.layout != nullptr) Click(c.layout);
    if (c.mode != nullptr) Click(c.mode);
    for (int p = 0; p < 2; ++p) {
      const std::string panel = p == 0 ? "12" : "34";
      if (c.resolution[p] != nullptr) PickItem(Main(("mwCombo" + panel + "Res").c_str()), c.resolution[p]);
      if (c.rotation[p] >= 0) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(Main(("mwCombo" + panel + "Pivot").c_str())), c.rotation[p]);
        DrainEvents();
      }
    }
    PickItem(Main("mwCombo12RefRate"), c.rate);
    const std::string chosen = Shown(top_);

    Outputs(c.away);
    ASSERT_NE(Shown(top_), chosen) << "the count forces nothing away";
    Outputs(c.outputs);
    EXPECT_EQ(Shown(top_), chosen);

    const std::string written = Apply("choices" + std::to_string(n++));
    EXPECT_EQ(ReadWrittenScreens(written), c.written) << ReadFile(written);
    if (c.vertRefresh != nullptr) {
      const std::vector<std::string> ranges = ReadVertRefresh(written);
      ASSERT_FALSE(ranges.empty()) << ReadFile(written);
      EXPECT_EQ(ranges[0], c.vertRefresh);
    }
  }
}

}  // namespace
