// A main window without widgets: combos, radios and the board list keep
// their state, and a change of the active item calls the controller the
// way the widget's signal handler does.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/gui/ComboBoxUtils.h"
#include "tools/gui/ProbeUtils.h"
#include "tools/gui/UiController.h"

class FakeMainView : public MainView {
 public:
  // Holds one combo's state: active is an index into items, or -1 for no selection, in which case
  // Active() returns an empty string.
  struct Combo {
    std::vector<std::string> items;
    // Kept parallel to items only for the resolution combo, where AppendResolution inserts both at
    // the same position; AppendRefresh leaves it empty.
    std::vector<bool> starred;
    int active = -1;
    bool sensitive = true;
    std::string Active() const { return active >= 0 ? items[active] : std::string(); }
  };

  // Indexed by panel (0 or 1) and then by the PanelCombo value converted through Idx.
  Combo combos[2][4];
  std::string titles[2] = {"1 and 2", "3 and 4"};
  bool frameSensitive[2] = {true, true};
  std::vector<std::string> outputItems;
  int outputActive = -1;
  int cardRow = -1;
  uint32_t layoutActive = 1;  // the first radio of a group starts active
  uint32_t modeActive = 1;    // "Merge" is active at creation
  // Indexed directly by the radio number passed in, while the active setters accept only 1 to 3.
  bool layoutSensitive[4] = {true, true, true, true};
  bool modeSensitive[4] = {true, true, true, true};
  int redraws = 0;
  // Emit even when the item does not change, as a careless widget would.
  bool alwaysEmit = false;
  // depth counts Emit calls still running and maxDepth keeps its peak, so a value above 1 shows
  // that a controller callback caused another emission; emits counts every emission.
  int depth = 0;
  int maxDepth = 0;
  long emits = 0;

  // Only depth and rotation are filled here, with their first item active and nothing emitted;
  // resolution and refresh start empty until the controller appends to them.
  FakeMainView() {
    for (int p = 0; p < 2; ++p) {
      combos[p][Idx(PanelCombo::kDepth)].items = {"8", "16", "24"};
      combos[p][Idx(PanelCombo::kDepth)].active = 0;
      combos[p][Idx(PanelCombo::kRotation)].items = {"None", "Clockwise", "Counter clockwise"};
      combos[p][Idx(PanelCombo::kRotation)].active = 0;
    }
  }

  static int Idx(PanelCombo c) { return static_cast<int>(c); }
  Combo& Get(int panel, PanelCombo c) { return combos[panel][Idx(c)]; }
  std::vector<std::string> Items(int panel, PanelCombo c) { return Get(panel, c).items; }
  std::string Active(int panel, PanelCombo c) { return Get(panel, c).Active(); }

  // User actions.
  void ChooseOutputs(int n) { SelectOutputItem(std::to_string(n).c_str()); }
  void ClickLayout(uint32_t l) { SetLayoutRadioActive(l); }
  void ClickMode(uint32_t m) { SetModeRadioActive(m); }
  void Choose(int panel, PanelCombo c, const std::string& text) { SelectText(panel, c, text.c_str()); }

  void ClearCombo(int panel, PanelCombo c) override {
    Get(panel, c).items.clear();
    Get(panel, c).starred.clear();
    Get(panel, c).active = -1;
  }
  // Duplicates are ignored. A preferred entry goes at the end and any other at its sorted
  // position. active moves up when the insert lands at or before it, so the same text stays
  // selected: with items A, C and active 1, inserting B at 1 gives active 2, still C. Nothing is
  // emitted.
  void AppendResolution(int panel, const char* text, bool preferred) override {
    Combo& c = Get(panel, PanelCombo::kResolution);
    if (std::find(c.items.begin(), c.items.end(), text) != c.items.end()) return;
    size_t at = preferred ? c.items.size() : SortedInsertPosition(c.items, text);
    c.items.insert(c.items.begin() + at, text);
    c.starred.insert(c.starred.begin() + at, preferred);
    if (c.active >= static_cast<int>(at)) ++c.active;
  }
  // Uses the same duplicate check, sorted insert and active shift as AppendResolution, but keeps
  // no starred flag.
  void AppendRefresh(int panel, const char* text) override {
    Combo& c = Get(panel, PanelCombo::kRefresh);
    if (std::find(c.items.begin(), c.items.end(), text) != c.items.end()) return;
    size_t at = SortedInsertPosition(c.items, text);
    c.items.insert(c.items.begin() + at, text);
    if (c.active >= static_cast<int>(at)) ++c.active;
  }
  // An index outside items leaves the combo unchanged and emits nothing.
  void SelectText(int panel, PanelCombo c, const char* text) override {
    SetActive(panel, c, SelectionIndexFor(Get(panel, c).items, text));
  }
  void SetRotationItem(int panel, int item) override { SetActive(panel, PanelCombo::kRotation, item); }
  bool HasActive(int panel, PanelCombo c) override { return Get(panel, c).active >= 0; }
  std::string ActiveText(int panel, PanelCombo c) override { return Active(panel, c); }
  void SetComboSensitive(int panel, PanelCombo c, bool s) override { Get(panel, c).sensitive = s; }
  void SetPanelTitle(int panel, const char* title, bool sensitive) override {
    titles[panel] = title;
    frameSensitive[panel] = sensitive;
  }
  // Unlike the combos, there is no range check: any row is stored and passed on.
  void SelectCardRow(int row) override {
    if (row == cardRow && !alwaysEmit) return;
    cardRow = row;
    Emit([&] { SetSelectedCardCtrl(row); });
  }
  // Resets the selection without emitting, so the next SelectOutputItem of any listed count emits.
  void FillOutputCombo(const std::vector<int>& counts) override {
    outputItems.clear();
    for (int n : counts) outputItems.push_back(std::to_string(n));
    outputActive = -1;
  }
  // Text that is not in the list is ignored. index starts at 0, so SetNumOutputCtrl receives 0 if
  // GetOutputEnum does not write it.
  void SelectOutputItem(const char* text) override {
    auto it = std::find(outputItems.begin(), outputItems.end(), text);
    if (it == outputItems.end()) return;
    int idx = static_cast<int>(it - outputItems.begin());
    if (idx == outputActive && !alwaysEmit) return;
    outputActive = idx;
    Emit([&] {
      uint32_t index = 0;
      GetOutputEnum(std::atoi(text), &index);
      SetNumOutputCtrl(index);
    });
  }
  // Only radios 1 to 3 are accepted. Clicking the active one again emits only when alwaysEmit is
  // set.
  void SetLayoutRadioActive(uint32_t l) override {
    if (l < 1 || l > 3 || (l == layoutActive && !alwaysEmit)) return;
    layoutActive = l;
    Emit([&] { SetTopologyCtrl(l); });
  }
  void SetModeRadioActive(uint32_t m) override {
    if (m < 1 || m > 3 || (m == modeActive && !alwaysEmit)) return;
    modeActive = m;
    Emit([&] { SetAgglutinationCtrl(m); });
  }
  void SetLayoutRadioSensitive(uint32_t l, bool s) override { layoutSensitive[l] = s; }
  void SetModeRadioSensitive(uint32_t m, bool s) override { modeSensitive[m] = s; }
  // Counts redraw requests so a test can check whether a change repainted the preview.
  void RedrawPreview() override { ++redraws; }
  // Records the last call so a test can read both the flag and the reason text.
  void SetSettingsSensitive(bool sensitive, const char* reason) override {
    settingsSensitive = sensitive;
    settingsReason = reason;
  }
  bool settingsSensitive = true;
  std::string settingsReason;

 private:
  // Wraps every simulated signal. The lambda runs synchronously, so its by-reference captures of
  // the caller's arguments stay valid.
  template <typename F>
  void Emit(F f) {
    ++emits;
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    f();
    --depth;
  }

  void SetActive(int panel, PanelCombo which, int idx) {
    Combo& c = Get(panel, which);
    // Bounds are checked before alwaysEmit, so even a careless widget never emits for an invalid
    // index.
    if (idx < 0 || idx >= static_cast<int>(c.items.size())) return;
    if (idx == c.active && !alwaysEmit) return;
    c.active = idx;
    // Copied so the value passed on stays valid if the handler clears or refills this combo.
    std::string text = c.items[idx];
    Emit([&] {
      switch (which) {
        case PanelCombo::kResolution: SetResolutionCtrl(text.c_str(), panel); break;
        case PanelCombo::kRefresh: SetRefreshRateCtrl(text.c_str(), panel); break;
        case PanelCombo::kDepth: SetBppCtrl(text.c_str(), panel); break;
        // Maps items 1 and 2 to themselves and any other index to 0.
        case PanelCombo::kRotation: SetPivotCtrl(idx == 1 ? 1 : idx == 2 ? 2 : 0, panel); break;
      }
    });
  }
};

// The extension's answers, set per test.
class FakeQueries : public BoardQueries {
 public:
  // Per-output flags, read by index 0 to 3 with no range check.
  bool edid[4] = {false, false, false, false};
  bool dviLimited = false;
  int outputType0 = 0;
  // "WxH@rate" rejected by the monitor on output 0-3; mode-line names too.
  std::vector<std::string> rejected[4];

  bool IsMonitorWithEdid(int output) override { return edid[output]; }
  bool IsDviResolutionLimited() override { return dviLimited; }
  // Only output 0's type can be configured; every other output reports 0.
  int OutputType(int output) override { return output == 0 ? outputType0 : 0; }
  // Builds a key such as "1920x1080@60" for w=1920, h=1080, r=60 and accepts the mode unless that
  // key is listed for the output.
  bool IsModeAcceptedByEdid(int output, int w, int h, int r) override {
    std::string key = std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(r);
    return std::find(rejected[output].begin(), rejected[output].end(), key) == rejected[output].end();
  }
  // Matches the mode line's name against the same rejected list.
  bool IsModeLineAcceptedByEdid(int output, const UiModeLine& m) override {
    return std::find(rejected[output].begin(), rejected[output].end(), m.name) == rejected[output].end();
  }
};
