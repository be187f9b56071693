#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/gui/AdvancedWindowCtrl.h"
#include "tools/gui/FileGenerator.h"
#include "tools/gui/ModeLineCollector.h"
#include "tools/gui/ProbeInfo.h"
#include "tools/gui/UiController.h"
#include "tools/gui/tests/fake_main_view.h"
#include "tools/gui/tests/gui_fixtures.h"

namespace {

using R = PanelCombo;
constexpr int H = 1, V = 2, S = 3;
constexpr int M = 1, I = 2, X = 3;

// A two-to-four output board outside the quad-display series. Output 0
// lists 1280x1024 before 1024x768; output 1 has no 1280x1024.
void MakeDualBoard(CardInfo* card) {
  MakeCard(card, "PCI:1:0:0", "Kestrion Dual", false, {1, 2, 3, 4},
           {{1, H, M, 1}, {2, H, M, 0}, {2, H, I, 1}, {2, V, I, 0}, {3, H, M, 0}, {4, H, M, 0}, {4, V, M, 0}},
           {{0, "1280x1024", {60, 75}},
            {0, "1024x768", {60, 75}},
            {0, "1600x1200", {60}},
            {1, "1024x768", {60, 75}},
            {1, "1280x960", {60}},
            {1, "1152x864", {75}}},
           {{kAllOutputs, "800x600", {60, 72, 75}}, {kAllOutputs, "640x480", {60}}});
}

// A board of the quad-display series.
void MakeQuadBoard(CardInfo* card) {
  MakeCard(card, "PCI:2:0:0", "Kestrion Quad", true, {2, 4},
           {{2, H, M, 0}, {2, H, I, 0}, {4, H, M, 0}, {4, H, I, 1}, {4, S, I, 1}},
           {{0, "1280x1024", {60}}, {2, "1024x768", {60}}},
           {{kAllOutputs, "800x600", {60}}});
}

// Only one output count has layout entries.
void MakeSparseBoard(CardInfo* card) {
  MakeCard(card, "PCI:3:0:0", "Kestrion Lite", false, {1, 2}, {{1, H, M, 0}}, {{0, "1024x768", {60}}}, {});
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitProbeInfo();
    RemoveAllModeLineCollector();
    engine_.summary.outputs = 1;
    engine_.summary.layout = H;
    engine_.summary.mode = M;
    SetConfigEngine(&engine_);
    AdvancedWindowCtrlInit();
    SetUsingEdidCtrl(0);
    SetMainView(&view_);
    SetBoardQueries(&queries_);
  }
  void TearDown() override {
    RemoveAllModeLineCollector();
    InitProbeInfo();
    SetMainView(nullptr);
    SetBoardQueries(nullptr);
    SetConfigEngine(nullptr);
  }

  // Starts the window on `make`'s board with `outputs` and `mode` as the
  // X configuration says.
  // The controller started on the board over a file of `outputs` displays
  // and, when given, the file's screens.
  void Start(void (*make)(CardInfo*), int outputs, int mode = M, int layout = H,
             std::vector<XConfigScreenEntry> screens = {}) {
    make(&GetCardInfo()[0]);
    XConfigSummary& cfg = *GetXConfigStruct();
    cfg = XConfigSummary{};
    cfg.outputs = outputs;
    cfg.mode = mode;
    cfg.layout = layout;
    cfg.screens = std::move(screens);
    UiControllerInit();
  }

  FakeEngine engine_;
  FakeMainView view_;
  FakeQueries queries_;
};

TEST_F(ControllerTest, PanelTitlesPerBoardOutputsAndMode) {
  struct Case {
    const char* name;
    void (*make)(CardInfo*);
    int outputs, mode;
    const char* title0;
    const char* title1;
    bool enabled1, frame1;
  };
  const Case cases[] = {
      {"one output", MakeDualBoard, 1, M, "1", "", false, false},
      {"two merged", MakeDualBoard, 2, M, "1 and 2", "", false, false},
      {"two independent", MakeDualBoard, 2, I, "1", "2", true, true},
      {"two xinerama", MakeDualBoard, 2, X, "1", "2", true, true},
      {"three merged", MakeDualBoard, 3, M, "1,2 and 3", "", false, false},
      {"four merged", MakeDualBoard, 4, M, "1,2,3 and 4", "", false, false},
      {"quad four independent", MakeQuadBoard, 4, I, "1 and 2", "3 and 4", true, true},
      {"quad four merged", MakeQuadBoard, 4, M, "1,2,3 and 4", "", false, false},
      {"quad two independent", MakeQuadBoard, 2, I, "1 and 2", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitProbeInfo();
    view_ = FakeMainView();
    Start(c.make, c.outputs, c.mode);
    EXPECT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(c.mode));
    EXPECT_EQ(view_.titles[0], c.title0);
    EXPECT_EQ(view_.titles[1], c.title1);
    EXPECT_TRUE(IsDisplayPanelEnableCtrl(0));
    EXPECT_EQ(IsDisplayPanelEnableCtrl(1), c.enabled1);
    EXPECT_EQ(view_.frameSensitive[1], c.frame1);
  }
}

TEST_F(ControllerTest, LayoutAndModePermissionsFollowTheBoardList) {
  Start(MakeDualBoard, 2, M);
  EXPECT_TRUE(view_.layoutSensitive[H]);
  EXPECT_TRUE(view_.layoutSensitive[V]);
  EXPECT_FALSE(view_.layoutSensitive[S]);
  EXPECT_TRUE(view_.modeSensitive[M]);
  EXPECT_TRUE(view_.modeSensitive[I]);
  EXPECT_TRUE(view_.modeSensitive[X]) << "Xinerama comes with independent";

  // Vertical has no merge entry: the first allowed mode takes over.
  view_.ClickLayout(V);
  EXPECT_EQ(GetTopologyCtrl(), static_cast<uint32_t>(V));
  EXPECT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(I));
  EXPECT_EQ(view_.modeActive, static_cast<uint32_t>(I));
  EXPECT_FALSE(view_.modeSensitive[M]);
  EXPECT_TRUE(view_.modeSensitive[X]);
  // No rotation there: both rotation combos are reset and locked.
  EXPECT_FALSE(view_.Get(0, R::kRotation).sensitive);
  EXPECT_FALSE(view_.Get(1, R::kRotation).sensitive);
  EXPECT_EQ(GetPivotCtrl(0), 0u);

  view_.ClickLayout(H);
  view_.ClickMode(X);
  EXPECT_TRUE(IsRotationAllowedCtrl()) << "Xinerama takes independent's rotation permission";
  EXPECT_TRUE(view_.Get(1, R::kRotation).sensitive);
  view_.Choose(1, R::kRotation, "Clockwise");
  EXPECT_EQ(GetPivotCtrl(1), 1u);
  EXPECT_EQ(GetPivotState(1), 1u);
  EXPECT_EQ(GetPivotState(0), 0u);

  // Going back to merge forbids rotation again.
  view_.ClickMode(M);
  EXPECT_FALSE(view_.Get(0, R::kRotation).sensitive);
  EXPECT_EQ(GetPivotState(1), 0u) << "merged outputs show panel 0's rotation";
}

TEST_F(ControllerTest, OutputCountWithoutLayoutEntriesLocksTheRadios) {
  Start(MakeSparseBoard, 1, M);
  ASSERT_EQ(GetTopologyCtrl(), static_cast<uint32_t>(H));
  view_.ChooseOutputs(2);
  EXPECT_EQ(GetNumOutputCtrl(), 1u);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_FALSE(view_.layoutSensitive[i]) << i;
    EXPECT_FALSE(view_.modeSensitive[i]) << i;
  }
  EXPECT_EQ(GetTopologyCtrl(), static_cast<uint32_t>(H));
  EXPECT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(M));
}

int MaxWidth(const std::vector<std::string>& items) {
  int max = 0;
  for (const std::string& s : items) max = std::max(max, std::atoi(s.c_str()));
  return max;
}

TEST_F(ControllerTest, WidthLimitsOfThreeAndFourOutputs) {
  Start(MakeDualBoard, 2, M);
  ASSERT_EQ(MaxWidth(view_.Items(0, R::kResolution)), 1600);
  view_.ChooseOutputs(3);
  EXPECT_EQ(MaxWidth(view_.Items(0, R::kResolution)), 1280);
  view_.ChooseOutputs(4);
  EXPECT_EQ(MaxWidth(view_.Items(0, R::kResolution)), 1024) << "four in a row, merged";
  view_.ClickLayout(V);
  EXPECT_EQ(MaxWidth(view_.Items(0, R::kResolution)), 1600);
  EXPECT_TRUE(IsResolutionValid("mymode")) << "a mode-line name counts as width 0";
}

// The limits hold for the resolutions every board offers when its monitors
// say nothing (the fallback list) as much as for the board's own list.
TEST_F(ControllerTest, WidthLimitsHoldForTheFallbackResolutions) {
  auto make = [](CardInfo* card) {
    MakeCard(card, "PCI:1:0:0", "Kestrion Dual", false, {1, 2, 3, 4},
             {{1, H, M, 1}, {3, H, M, 0}, {4, H, M, 0}, {4, V, M, 0}}, {},
             {{kAllOutputs, "640x480", {60, 72, 75, 85}},
              {kAllOutputs, "800x600", {60, 72, 75, 85}},
              {kAllOutputs, "1024x768", {60, 70, 75, 85}},
              {kAllOutputs, "1280x1024", {60, 75, 85}},
              {kAllOutputs, "1600x1200", {60, 65}}});
  };
  const struct {
    int outputs, layout;
    int maxWidth;
  } cases[] = {{1, H, 1600}, {3, H, 1280}, {4, H, 1024}, {4, V, 1600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.outputs) + (c.layout == H ? " in a row" : " in a column"));
    InitProbeInfo();
    view_ = FakeMainView();
    Start(make, c.outputs, M, c.layout);
    ASSERT_EQ(GetNumOutputCtrl() + 1, static_cast<uint32_t>(c.outputs));
    ASSERT_EQ(GetTopologyCtrl(), static_cast<uint32_t>(c.layout));
    EXPECT_EQ(MaxWidth(view_.Items(0, R::kResolution)), c.maxWidth);
  }
}

TEST_F(ControllerTest, RefreshListFollowsTheResolution) {
  Start(MakeDualBoard, 1, M);
  EXPECT_EQ(view_.Items(0, R::kResolution),
            (std::vector<std::string>{"640x480", "800x600", "1024x768", "1152x864", "1280x1024", "1280x960",
                                      "1600x1200"}));
  view_.Choose(0, R::kResolution, "800x600");
  EXPECT_EQ(view_.Items(0, R::kRefresh), (std::vector<std::string>{"60", "72", "75"}));
  view_.Choose(0, R::kRefresh, "72");
  EXPECT_STREQ(GetRefreshRateCtrl(0), "72");
  view_.Choose(0, R::kResolution, "1024x768");
  EXPECT_EQ(view_.Items(0, R::kRefresh), (std::vector<std::string>{"60", "75"}));
  // 72 is gone: the middle fallback picks the first of two.
  EXPECT_EQ(view_.Active(0, R::kRefresh), "60");
  EXPECT_STREQ(GetRefreshRateCtrl(0), "60");
  EXPECT_TRUE(view_.Get(0, R::kRefresh).sensitive);
}

TEST_F(ControllerTest, ModeLinesJoinTheListsAndPreferredOnesAreStarred) {
  UiModeLine custom{};
  std::strcpy(custom.name, "mymode");
  AddCustomModeLine(custom);
  UiModeLine preferred{};
  std::strcpy(preferred.name, "panel1920");
  AddPreferedModeLine(preferred, 0);
  Start(MakeDualBoard, 2, I);
  auto items0 = view_.Items(0, R::kResolution);
  auto items1 = view_.Items(1, R::kResolution);
  ASSERT_FALSE(items0.empty());
  EXPECT_EQ(items0.back(), "panel1920");
  EXPECT_TRUE(view_.Get(0, R::kResolution).starred.back());
  EXPECT_NE(std::find(items0.begin(), items0.end(), "mymode"), items0.end());
  EXPECT_NE(std::find(items1.begin(), items1.end(), "mymode"), items1.end()) << "custom lines serve all";
  EXPECT_EQ(std::find(items1.begin(), items1.end(), "panel1920"), items1.end());
  view_.Choose(0, R::kResolution, "mymode");
  EXPECT_TRUE(view_.Items(0, R::kRefresh).empty());
  EXPECT_FALSE(view_.Get(0, R::kRefresh).sensitive);
}

// A list rebuilt for another display count may lack what the user chose;
// the combo then shows another entry, but the choice comes back with the
// count that offers it again.
TEST_F(ControllerTest, ChosenResolutionComesBackWhenItIsOfferedAgain) {
  UiModeLine custom{};
  std::strcpy(custom.name, "mymode");
  AddCustomModeLine(custom);
  Start(MakeDualBoard, 2, I);
  view_.Choose(0, R::kResolution, "1024x768");
  view_.Choose(1, R::kResolution, "1280x960");
  view_.Choose(1, R::kRefresh, "60");
  view_.ChooseOutputs(3);
  view_.ChooseOutputs(2);
  view_.ClickMode(I);
  EXPECT_STREQ(GetResolutionCtrl(0), "1024x768");
  EXPECT_STREQ(GetResolutionCtrl(1), "1280x960");
  EXPECT_EQ(view_.Active(1, R::kResolution), "1280x960");
  EXPECT_STREQ(GetRefreshRateCtrl(1), "60");
  EXPECT_TRUE(view_.Get(1, R::kRefresh).sensitive);
}

// The same holds for what the file chose: two displays of different
// resolutions, through three displays (merged) and back to two, then
// independent again, still show the file's choices, rates included, and
// not a mode line that stood in for them meanwhile.
TEST_F(ControllerTest, FileResolutionsComeBackAfterThreeDisplays) {
  UiModeLine custom{};
  std::strcpy(custom.name, "mymode");
  AddCustomModeLine(custom);
  MakeDualBoard(&GetCardInfo()[0]);
  XConfigSummary& cfg = *GetXConfigStruct();
  cfg = XConfigSummary{};
  cfg.outputs = 2;
  cfg.layout = H;
  cfg.mode = I;
  cfg.screens = {{"1", "1280x1024", 60, 16, 0}, {"2", "1024x768", 75, 16, 0}};
  UiControllerInit();
  ASSERT_STREQ(GetResolutionCtrl(1), "1024x768");
  ASSERT_STREQ(GetRefreshRateCtrl(1), "75");
  view_.ChooseOutputs(3);
  ASSERT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(M));
  view_.ChooseOutputs(2);
  view_.ClickMode(I);
  EXPECT_STREQ(GetResolutionCtrl(0), "1280x1024");
  EXPECT_STREQ(GetRefreshRateCtrl(0), "60");
  EXPECT_STREQ(GetResolutionCtrl(1), "1024x768");
  EXPECT_EQ(view_.Active(1, R::kResolution), "1024x768");
  EXPECT_STREQ(GetRefreshRateCtrl(1), "75");
  EXPECT_EQ(view_.Active(1, R::kRefresh), "75");
  // And that is what Apply writes.
  const UserSelection written = SaveUserSelectionToFile("xorg.conf");
  EXPECT_STREQ(written.resolution[1], "1024x768");
  EXPECT_EQ(written.refresh[1], 75u);
}

// Xinerama gives display 2 the depth of display 1; another mode frees it,
// and it is back at the depth chosen for it (by the user or by the file),
// which is what Apply writes. A depth display 1 takes meanwhile is kept.
// The file's 8 is the item the depth combos show from the start, so
// selecting it calls no setter: it is a choice all the same.
TEST_F(ControllerTest, SecondDepthComesBackAfterXinerama) {
  auto fromFile = [this] {
    Start(MakeDualBoard, 2, I, H, {{"1", "1024x768", 60, 24, 0}, {"2", "1024x768", 60, 8, 0}});
  };
  auto byUser = [this] {
    Start(MakeDualBoard, 2, I);
    view_.Choose(0, R::kDepth, "24");
    view_.Choose(1, R::kDepth, "16");
  };
  const struct {
    const char* name;
    std::function<void()> start;
    int second;   // display 2's depth
    uint32_t back;  // the mode that frees display 2 again
    const char* firstInXinerama;  // chosen for display 1 under Xinerama
  } cases[] = {
      {"chosen, back to independent", byUser, 16, I, nullptr},
      {"from the file, back to independent", fromFile, 8, I, nullptr},
      {"chosen, through merge", byUser, 16, M, nullptr},
      {"display 1 changed under Xinerama", byUser, 16, I, "16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitProbeInfo();
    view_ = FakeMainView();
    c.start();
    ASSERT_EQ(GetBppCtrl(0), 24);
    ASSERT_EQ(GetBppCtrl(1), c.second);
    view_.ClickMode(X);
    ASSERT_EQ(GetBppCtrl(1), 24) << "Xinerama: one depth";
    EXPECT_FALSE(view_.Get(1, R::kDepth).sensitive);
    if (c.firstInXinerama != nullptr) {
      view_.Choose(0, R::kDepth, c.firstInXinerama);
      ASSERT_EQ(view_.Active(1, R::kDepth), c.firstInXinerama);
    }
    view_.ClickMode(c.back);
    if (c.back == M) view_.ClickMode(I);
    const int first = c.firstInXinerama != nullptr ? std::atoi(c.firstInXinerama) : 24;
    EXPECT_EQ(GetBppCtrl(0), first);
    EXPECT_EQ(GetBppCtrl(1), c.second);
    EXPECT_EQ(view_.Active(1, R::kDepth), std::to_string(c.second));
    EXPECT_TRUE(view_.Get(1, R::kDepth).sensitive);
    const UserSelection written = SaveUserSelectionToFile("xorg.conf");
    EXPECT_EQ(written.depth[0], static_cast<uint32_t>(first));
    EXPECT_EQ(written.depth[1], static_cast<uint32_t>(c.second));
  }
}

// A file whose depth is the item the depth combos show from the start
// selects it without a change, and so calls no setter: that depth is still
// the one the panels hold and Apply writes.
TEST_F(ControllerTest, FileDepthShownFromTheStartIsKept) {
  ASSERT_EQ(view_.Active(0, R::kDepth), "8");
  Start(MakeDualBoard, 2, I, H, {{"1", "1024x768", 60, 8, 0}, {"2", "1024x768", 60, 8, 0}});
  EXPECT_EQ(GetBppCtrl(0), 8);
  EXPECT_EQ(GetBppCtrl(1), 8);
  const UserSelection written = SaveUserSelectionToFile("xorg.conf");
  EXPECT_EQ(written.depth[0], 8u);
  EXPECT_EQ(written.depth[1], 8u);
}

// A board whose list shows 1152x864 at 60 Hz from the start (the middle
// item and its first rate); four displays in a row offer only 640x480,
// which has no 60 Hz.
void MakeNarrowBoard(CardInfo* card) {
  MakeCard(card, "PCI:4:0:0", "Kestrion Narrow", false, {1, 4}, {{1, H, M, 0}, {4, H, M, 0}},
           {{0, "640x480", {72, 75}}, {0, "1152x864", {60, 72, 75}}, {0, "1280x1024", {60}}, {0, "1600x1200", {60}}},
           {});
}

// A resolution that a layout lacks comes back with the rate it was chosen
// with, not the rate of the resolution that stood in for it: four displays
// in a row offer nothing wider than 1024.
TEST_F(ControllerTest, ChosenRateComesBackWithItsResolution) {
  const struct {
    const char* name;
    void (*make)(CardInfo*);
    bool fromFile;
    int outputs, mode;
    const char* resolution;
    const char* rate;
  } cases[] = {
      {"one display, chosen", MakeDualBoard, false, 1, M, "1280x1024", "75"},
      {"one display, from the file", MakeDualBoard, true, 1, M, "1280x1024", "75"},
      {"two independent displays, chosen", MakeDualBoard, false, 2, I, "1280x1024", "75"},
      {"two independent displays, from the file", MakeDualBoard, true, 2, I, "1280x1024", "75"},
      // Selecting what the combos already show calls no setter.
      {"from the file, as shown from the start", MakeNarrowBoard, true, 1, M, "1152x864", "60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitProbeInfo();
    view_ = FakeMainView();
    c.make(&GetCardInfo()[0]);
    XConfigSummary& cfg = *GetXConfigStruct();
    cfg = XConfigSummary{};
    cfg.outputs = c.outputs;
    cfg.layout = H;
    cfg.mode = c.mode;
    if (c.fromFile) cfg.screens = {{"1", c.resolution, std::atoi(c.rate), 24, 0}, {"2", "1024x768", 75, 24, 0}};
    UiControllerInit();
    if (!c.fromFile) {
      view_.Choose(0, R::kResolution, c.resolution);
      view_.Choose(0, R::kRefresh, c.rate);
    }
    ASSERT_STREQ(GetResolutionCtrl(0), c.resolution);
    ASSERT_STREQ(GetRefreshRateCtrl(0), c.rate);
    view_.ChooseOutputs(4);
    ASSERT_STRNE(GetResolutionCtrl(0), c.resolution);
    ASSERT_STRNE(GetRefreshRateCtrl(0), c.rate) << "the stand-in does not offer the rate";
    view_.ChooseOutputs(c.outputs);
    view_.ClickMode(c.mode);
    EXPECT_STREQ(GetResolutionCtrl(0), c.resolution);
    EXPECT_STREQ(GetRefreshRateCtrl(0), c.rate);
    EXPECT_EQ(view_.Active(0, R::kRefresh), c.rate);
    const UserSelection written = SaveUserSelectionToFile("xorg.conf");
    EXPECT_EQ(written.refresh[0], static_cast<uint32_t>(std::atoi(c.rate)));
  }
}

// A layout or mode that allows no rotation turns the displays back to none;
// where rotation is allowed again, each display has the rotation chosen for
// it (by the user or by the file) again. Two independent displays in a row
// may rotate; in a column, or merged, they may not.
TEST_F(ControllerTest, ChosenRotationComesBackWhereItIsAllowed) {
  const struct {
    const char* name;
    bool fromFile;
    std::function<void(FakeMainView&)> away;
  } cases[] = {
      {"through a column, chosen", false, [](FakeMainView& v) { v.ClickLayout(V); }},
      {"through a column, from the file", true, [](FakeMainView& v) { v.ClickLayout(V); }},
      {"through merge, chosen", false, [](FakeMainView& v) { v.ClickMode(M); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitProbeInfo();
    view_ = FakeMainView();
    MakeDualBoard(&GetCardInfo()[0]);
    XConfigSummary& cfg = *GetXConfigStruct();
    cfg = XConfigSummary{};
    cfg.outputs = 2;
    cfg.layout = H;
    cfg.mode = I;
    if (c.fromFile) cfg.screens = {{"1", "1024x768", 60, 24, 1}, {"2", "1024x768", 60, 24, 2}};
    UiControllerInit();
    if (!c.fromFile) {
      view_.Choose(0, R::kRotation, "Clockwise");
      view_.Choose(1, R::kRotation, "Counter clockwise");
    }
    ASSERT_EQ(GetPivotCtrl(0), 1u);
    ASSERT_EQ(GetPivotCtrl(1), 2u);
    c.away(view_);
    ASSERT_EQ(GetPivotCtrl(0), 0u) << "no rotation allowed here";
    EXPECT_FALSE(view_.Get(0, R::kRotation).sensitive);
    view_.ClickLayout(H);
    view_.ClickMode(I);
    EXPECT_EQ(GetPivotCtrl(0), 1u);
    EXPECT_EQ(GetPivotCtrl(1), 2u);
    EXPECT_EQ(view_.Active(0, R::kRotation), "Clockwise");
    EXPECT_EQ(view_.Active(1, R::kRotation), "Counter clockwise");
    EXPECT_TRUE(view_.Get(0, R::kRotation).sensitive);
    EXPECT_TRUE(view_.Get(1, R::kRotation).sensitive);
    const UserSelection written = SaveUserSelectionToFile("xorg.conf");
    EXPECT_EQ(written.rotation[0], 1);
    EXPECT_EQ(written.rotation[1], 2);
  }
}

// A reset makes the file's rotations the choices again, also where a panel
// already shows the file's rotation because a layout turned it back: a
// rotation chosen before the reset does not come back afterwards.
TEST_F(ControllerTest, ResetMakesTheFileRotationsTheChoices) {
  MakeDualBoard(&GetCardInfo()[0]);
  XConfigSummary& cfg = *GetXConfigStruct();
  cfg = XConfigSummary{};
  cfg.outputs = 2;
  cfg.layout = V;
  cfg.mode = I;
  cfg.screens = {{"1", "1024x768", 60, 24, 0}, {"2", "1024x768", 60, 24, 0}};
  UiControllerInit();
  view_.ClickLayout(H);
  view_.Choose(0, R::kRotation, "Clockwise");
  view_.ClickLayout(V);
  ASSERT_EQ(GetPivotCtrl(0), 0u);
  SetMainWindowXorgDefaultCfg();
  view_.ClickLayout(H);
  EXPECT_EQ(GetPivotCtrl(0), 0u);
  EXPECT_EQ(view_.Active(0, R::kRotation), "None");
}

// A display count or layout that does not allow the layout or the
// multi-display mode chosen (by the user or by the file) selects another
// while it lasts; where the choice is allowed again it comes back, and
// Apply writes it. A mode the user picks meanwhile is the new choice.
TEST_F(ControllerTest, ChosenLayoutAndModeComeBackWhereTheyAreAllowed) {
  auto outputs = [](int n) { return [n](FakeMainView& v) { v.ChooseOutputs(n); }; };
  auto layout = [](uint32_t l) { return [l](FakeMainView& v) { v.ClickLayout(l); }; };
  const struct {
    const char* name;
    bool fromFile;
    int outputs, layout, mode;
    std::function<void(FakeMainView&)> away, back;
    int awayLayout, awayMode;  // what stands while away
    int layoutAfter, modeAfter;
  } cases[] = {
      {"independent through one display, chosen", false, 2, H, I, outputs(1), outputs(2), H, M, H, I},
      {"independent through one display, from the file", true, 2, H, I, outputs(1), outputs(2), H, M, H, I},
      {"Xinerama through three displays", false, 2, H, X, outputs(3), outputs(2), H, M, H, X},
      {"vertical through three displays, chosen", false, 4, V, M, outputs(3), outputs(4), H, M, V, M},
      {"vertical through three displays, from the file", true, 4, V, M, outputs(3), outputs(4), H, M, V, M},
      {"merge through the vertical layout", false, 2, H, M, layout(V), layout(H), V, I, H, M},
      {"a mode picked meanwhile wins", false, 2, H, M,
       [](FakeMainView& v) {
         v.ClickLayout(V);
         v.ClickMode(X);
       },
       layout(H), V, X, H, X},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitProbeInfo();
    view_ = FakeMainView();
    if (c.fromFile) {
      Start(MakeDualBoard, c.outputs, c.mode, c.layout);
    } else {
      Start(MakeDualBoard, 1);
      view_.ChooseOutputs(c.outputs);
      view_.ClickLayout(c.layout);
      view_.ClickMode(c.mode);
    }
    ASSERT_EQ(GetTopologyCtrl(), static_cast<uint32_t>(c.layout));
    ASSERT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(c.mode));
    c.away(view_);
    ASSERT_EQ(GetTopologyCtrl(), static_cast<uint32_t>(c.awayLayout));
    ASSERT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(c.awayMode));
    c.back(view_);
    EXPECT_EQ(GetTopologyCtrl(), static_cast<uint32_t>(c.layoutAfter));
    EXPECT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(c.modeAfter));
    EXPECT_EQ(view_.layoutActive, static_cast<uint32_t>(c.layoutAfter));
    EXPECT_EQ(view_.modeActive, static_cast<uint32_t>(c.modeAfter));
    EXPECT_EQ(IsDisplayPanelEnableCtrl(1), c.modeAfter != M && c.outputs == 2) << "panel 1 follows the mode";
    const UserSelection written = SaveUserSelectionToFile("xorg.conf");
    EXPECT_EQ(written.layout, c.layoutAfter);
    EXPECT_EQ(written.mode, c.modeAfter);
  }
}

// The displays whose resolution a mode line is, as a refused deletion names
// them: only the displays whose settings Apply writes count.
TEST_F(ControllerTest, DisplaysUsingAModeLineAreNamed) {
  const struct {
    const char* name;
    void (*make)(CardInfo*);
    int outputs, mode;
    const char* resolution[2];  // chosen on each panel; null: left
    int outputsAfter;           // then chosen; 0: none
    const char* displays;
  } cases[] = {
      {"one display", MakeDualBoard, 1, M, {"mymode", nullptr}, 0, "display 1"},
      {"two merged", MakeDualBoard, 2, M, {"mymode", nullptr}, 0, "displays 1 and 2"},
      {"three merged", MakeDualBoard, 3, M, {"mymode", nullptr}, 0, "displays 1,2 and 3"},
      {"two independent, the second", MakeDualBoard, 2, I, {"1024x768", "mymode"}, 0, "display 2"},
      {"two independent, both", MakeDualBoard, 2, I, {"mymode", "mymode"}, 0, "displays 1 and 2"},
      {"quad board, the second pair", MakeQuadBoard, 4, I, {"800x600", "mymode"}, 0, "displays 3 and 4"},
      {"another resolution", MakeDualBoard, 1, M, {"1024x768", nullptr}, 0, ""},
      {"a second display no longer written", MakeDualBoard, 2, I, {"1024x768", "mymode"}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitProbeInfo();
    RemoveAllModeLineCollector();
    view_ = FakeMainView();
    UiModeLine custom{};
    std::strcpy(custom.name, "mymode");
    AddCustomModeLine(custom);
    Start(c.make, c.outputs, c.mode);
    for (int p = 0; p < 2; ++p)
      if (c.resolution[p] != nullptr) view_.Choose(p, R::kResolution, c.resolution[p]);
    for (int p = 0; p < 2; ++p)
      if (c.resolution[p] != nullptr) ASSERT_STREQ(GetResolutionCtrl(p), c.resolution[p]);
    if (c.outputsAfter != 0) view_.ChooseOutputs(c.outputsAfter);
    EXPECT_EQ(DisplaysUsingResolutionCtrl("mymode"), c.displays);
  }
}

// A renamed mode line stays the resolution of the displays that use it, in
// the panels and in the choices that come back after a round trip.
TEST_F(ControllerTest, RenamedModeLineStaysTheDisplaysResolution) {
  UiModeLine custom{};
  std::strcpy(custom.name, "mymode");
  AddCustomModeLine(custom);
  Start(MakeDualBoard, 2, I);
  view_.Choose(0, R::kResolution, "mymode");
  std::strcpy(FindMatchingModeLine("mymode")->name, "yourmode");
  RenameResolutionCtrl("mymode", "yourmode");
  EXPECT_STREQ(GetResolutionCtrl(0), "yourmode");
  EXPECT_EQ(view_.Active(0, R::kResolution), "yourmode");
  view_.ChooseOutputs(1);
  view_.ChooseOutputs(2);
  EXPECT_STREQ(GetResolutionCtrl(0), "yourmode");
  EXPECT_TRUE(IsBoardResolutionCtrl("1024x768"));
  EXPECT_TRUE(IsBoardResolutionCtrl("640x480")) << "a fallback mode";
  EXPECT_FALSE(IsBoardResolutionCtrl("yourmode"));
}

class PairedPanelsTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    queries_.dviLimited = true;
    queries_.outputType0 = 2;
    Start(MakeDualBoard, 2, I);
  }
};

TEST_F(PairedPanelsTest, SecondPanelFollowsAResolutionBothListsHave) {
  view_.Choose(0, R::kResolution, "1024x768");
  EXPECT_EQ(view_.Active(1, R::kResolution), "1024x768");
  EXPECT_STREQ(GetResolutionCtrl(1), "1024x768");
  EXPECT_FALSE(view_.Get(1, R::kResolution).sensitive);
  EXPECT_FALSE(view_.Get(1, R::kRefresh).sensitive);
  view_.Choose(0, R::kRefresh, "75");
  EXPECT_STREQ(GetRefreshRateCtrl(1), "75");
}

TEST_F(PairedPanelsTest, ResolutionOnlyTheFirstListHasMovesBothToTheNearestShared) {
  // 1280x1024 comes first in list 1 and is not in list 2: the nearest
  // width both lists share with a common rate is 1024x768.
  view_.Choose(0, R::kResolution, "1280x1024");
  EXPECT_STREQ(GetResolutionCtrl(0), "1024x768");
  EXPECT_STREQ(GetResolutionCtrl(1), "1024x768");
  EXPECT_EQ(view_.Active(0, R::kResolution), "1024x768");
  EXPECT_EQ(view_.Active(1, R::kResolution), "1024x768");
}

TEST_F(PairedPanelsTest, RefreshFallsBackToTheFirstCommonRate) {
  view_.Choose(0, R::kResolution, "800x600");
  view_.Choose(0, R::kRefresh, "72");
  EXPECT_STREQ(GetRefreshRateCtrl(1), "72") << "800x600 offers 72 on both outputs";
  view_.Choose(0, R::kResolution, "1024x768");
  view_.Choose(0, R::kRefresh, "75");
  EXPECT_STREQ(GetRefreshRateCtrl(0), "75");
  EXPECT_STREQ(GetRefreshRateCtrl(1), "75");
}

TEST_F(ControllerTest, NoPairingOnAnAnalogFirstOutput) {
  queries_.dviLimited = true;
  queries_.outputType0 = 1;
  Start(MakeDualBoard, 2, I);
  view_.Choose(1, R::kResolution, "1152x864");
  view_.Choose(0, R::kResolution, "1280x1024");
  EXPECT_STREQ(GetResolutionCtrl(0), "1280x1024");
  EXPECT_STREQ(GetResolutionCtrl(1), "1152x864");
  EXPECT_TRUE(view_.Get(1, R::kResolution).sensitive);
}

TEST_F(ControllerTest, EdidDropsRejectedRatesAndEmptiedResolutions) {
  queries_.edid[0] = true;
  queries_.rejected[0] = {"1280x1024@75", "1600x1200@60"};
  Start(MakeDualBoard, 1, M);
  SetUsingEdidCtrl(1);
  UpdateResolutionComboBox();
  auto items = view_.Items(0, R::kResolution);
  EXPECT_EQ(std::find(items.begin(), items.end(), "1600x1200"), items.end());
  EXPECT_EQ(std::find(items.begin(), items.end(), "800x600"), items.end())
      << "a monitor with EDID gets no fallback modes";
  view_.Choose(0, R::kResolution, "1280x1024");
  EXPECT_EQ(view_.Items(0, R::kRefresh), (std::vector<std::string>{"60"}));
}

TEST_F(ControllerTest, XineramaKeepsBothDepthsEqual) {
  Start(MakeDualBoard, 2, X);
  view_.Choose(0, R::kDepth, "24");
  EXPECT_EQ(GetBppCtrl(1), 24);
  EXPECT_FALSE(view_.Get(1, R::kDepth).sensitive);
  view_.ClickMode(I);
  EXPECT_TRUE(view_.Get(1, R::kDepth).sensitive);
  view_.Choose(1, R::kDepth, "16");
  EXPECT_EQ(GetBppCtrl(0), 24);
  EXPECT_EQ(GetBppCtrl(1), 16);
}

// The second panel's colour depth follows the panel whenever it is enabled
// or disabled, not only on a change of mode: from three displays (one
// panel) back to two independent ones, it can be set again.
TEST_F(ControllerTest, SecondDepthFollowsThePanelOnEveryChange) {
  Start(
      [](CardInfo* card) {
        MakeCard(card, "PCI:1:0:0", "Kestrion Quad", false, {2, 3},
                 {{2, H, M, 0}, {2, H, I, 0}, {2, V, I, 0}, {3, H, M, 0}, {3, V, I, 0}},
                 {{0, "1024x768", {60}}, {1, "1024x768", {60}}}, {});
      },
      2, I, V);
  ASSERT_TRUE(IsDisplayPanelEnableCtrl(1));
  EXPECT_TRUE(view_.Get(1, R::kDepth).sensitive);
  view_.ChooseOutputs(3);
  ASSERT_EQ(GetTopologyCtrl(), static_cast<uint32_t>(V));
  ASSERT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(I));
  EXPECT_FALSE(IsDisplayPanelEnableCtrl(1));
  EXPECT_FALSE(view_.Get(1, R::kDepth).sensitive);
  view_.ChooseOutputs(2);
  EXPECT_TRUE(IsDisplayPanelEnableCtrl(1));
  EXPECT_TRUE(view_.Get(1, R::kDepth).sensitive);
  view_.ClickLayout(H);
  EXPECT_TRUE(view_.Get(1, R::kDepth).sensitive);
}

// Without a board the settings wait, insensitive, and the window says why.
TEST_F(ControllerTest, WithoutABoardTheSettingsWait) {
  XConfigSummary& cfg = *GetXConfigStruct();
  cfg = XConfigSummary{};
  cfg.outputs = 2;
  cfg.layout = H;
  cfg.mode = I;
  UiControllerInit();
  EXPECT_FALSE(view_.settingsSensitive);
  EXPECT_EQ(view_.settingsReason, "Orvane card can't be found in system or in card database");
  EXPECT_EQ(GetSelectedCardCtrl(), nullptr);
  EXPECT_TRUE(view_.outputItems.empty());
}

// A file that asks for more displays than the board offers starts on the
// board's first count.
TEST_F(ControllerTest, UnofferedDisplayCountFallsBackToTheFirstOffered) {
  Start(MakeQuadBoard, 3, M);
  EXPECT_TRUE(view_.settingsSensitive);
  EXPECT_EQ(view_.outputActive, 0);
  EXPECT_EQ(GetNumOutputCtrl(), 1u);  // two displays
  EXPECT_EQ(view_.titles[0], "1 and 2");
}

TEST_F(ControllerTest, XConfigurationScreensFillThePanels) {
  MakeDualBoard(&GetCardInfo()[0]);
  XConfigSummary& cfg = *GetXConfigStruct();
  cfg = XConfigSummary{};
  cfg.outputs = 2;
  cfg.layout = H;
  cfg.mode = I;
  cfg.screens = {{"1", "1280x1024", 75, 24, 1}, {"2", "1152x864", 75, 16, 0}};
  UiControllerInit();
  EXPECT_EQ(view_.cardRow, 0);
  EXPECT_EQ(GetNumOutputCtrl(), 1u);
  EXPECT_STREQ(GetResolutionCtrl(0), "1280x1024");
  EXPECT_STREQ(GetRefreshRateCtrl(0), "75");
  EXPECT_EQ(GetBppCtrl(0), 24);
  EXPECT_EQ(GetPivotCtrl(0), 1u);
  EXPECT_STREQ(GetResolutionCtrl(1), "1152x864");
  EXPECT_STREQ(GetRefreshRateCtrl(1), "75");
  EXPECT_EQ(GetBppCtrl(1), 16);
  EXPECT_EQ(view_.Active(0, R::kRotation), "Clockwise");

  // A reset brings the file's values back after the user changed them.
  view_.Choose(0, R::kResolution, "800x600");
  view_.ClickMode(M);
  SetMainWindowXorgDefaultCfg();
  EXPECT_EQ(GetAgglutinationCtrl(), static_cast<uint32_t>(I));
  EXPECT_STREQ(GetResolutionCtrl(0), "1280x1024");
}

TEST_F(ControllerTest, SelectedBoardRefillsTheOutputCombo) {
  MakeDualBoard(&GetCardInfo()[0]);
  MakeQuadBoard(&GetCardInfo()[1]);
  SetSelectedCardCtrl(1);
  EXPECT_EQ(view_.outputItems, (std::vector<std::string>{"2", "4"}));
  EXPECT_TRUE(IsKvdBoardCtrl());
}

TEST_F(ControllerTest, QuadBoardRoutingAndRotation) {
  Start(MakeQuadBoard, 4, I);
  EXPECT_EQ(GetOutputPanel(0), 0);
  EXPECT_EQ(GetOutputPanel(1), 0);
  EXPECT_EQ(GetOutputPanel(2), 1);
  EXPECT_EQ(GetOutputPanel(3), 1);
  view_.Choose(1, R::kRotation, "Counter clockwise");
  EXPECT_EQ(GetPivotState(3), 2u);
  EXPECT_EQ(GetPivotState(2), 2u);
  EXPECT_EQ(GetPivotState(1), 0u);
  view_.ClickLayout(S);
  EXPECT_EQ(GetTopologyCtrl(), static_cast<uint32_t>(S));
  EXPECT_FALSE(view_.modeSensitive[M]) << "the square layout has no merge entry";
}

// Widgets that signal even when nothing changes must not send the setters
// round in circles.
TEST_F(ControllerTest, SignalsOnEverySelectionDoNotLoop) {
  view_.alwaysEmit = true;
  queries_.dviLimited = true;
  queries_.outputType0 = 2;
  Start(MakeDualBoard, 2, I);
  view_.Choose(0, R::kResolution, "1280x1024");
  view_.Choose(0, R::kRefresh, "75");
  view_.ClickMode(X);
  view_.ChooseOutputs(4);
  EXPECT_LE(view_.maxDepth, 30);
  EXPECT_LT(view_.emits, 20000);
  EXPECT_EQ(GetNumOutputCtrl(), 3u);
  EXPECT_STREQ(GetResolutionCtrl(0), view_.Active(0, R::kResolution).c_str());
}

}  // namespace
