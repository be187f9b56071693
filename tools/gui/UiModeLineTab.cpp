/*
 * Shows mode lines as rows of a GTK list store in the main window's mode-line tree view: one
 * editable text or polarity cell per field, plus a hidden colour column that paints a row black
 * when the validate service accepts it and red otherwise. InitUiModeLineTab must run first,
 * because it installs the services (filling in ValidateModeLineWithBoard when none is given),
 * builds the store and columns, then initialises the controller. Every cell edit arrives at
 * CellEditedCb, which checks the text, hands the change to EditModeLineCtrl, recolours the row and
 * reports a rename to the settings. Adding, removing and reading back rows all work on the one
 * module-wide store in s_tab, which FillCurrentModeLine turns back into UiModeLine records.
 */
#include "tools/gui/UiModeLineTab.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/gui/CellRendererComboBox.h"
#include "tools/lib/Probe.h"
#include "tools/lib/XCommInterface.h"
#include "tools/lib/XValidationInterface.h"
#include "tools/lib/parser/xconfig.h"

namespace {

// Index 0 is the word for a positive polarity; AddModeLine shows a stored 0 with index 0 and every
// other value with index 1.
constexpr const char* kPolarityWords[] = {"Up(+)", "Down(-)"};
// Placeholder put in every numeric cell of a new row; IsEveryModeLineValid treats a cell still
// holding it as a missing value, so a new row must be filled in before it passes.
constexpr const char* kEmptyValue = "0000";
// AddEmptyNewLine tries k = 0, 1, 2, ... and keeps the first name that no row already takes.
constexpr const char* kNewNameFormat = "new_modeline%d";
// Each cell renderer stores its column number under this key, so the one CellEditedCb shared by
// all columns knows which field was edited.
constexpr const char* kColumnKey = "my_column_num";
// The notebook page that SetFocusModeLineTab switches to.
constexpr int kModeLinePage = 1;

struct ColumnInfo {
  const char* header;
  const char* messageName;
};

// Indexed by store column 0-11: `header` titles the view column and `messageName` names the column
// in the missing-value message.
const ColumnInfo kColumns[kMlColor] = {
    {"   Name   ", "Name"},                 // 0
    {"Pixel clock\n   (MHz)", "Pixel clock"},  // 1
    {"Hdisp", "Hdisp"},                     // 2
    {"Hsync\n  start", "Hsync start"},      // 3
    {"Hsync\n  end", "Hsync end"},          // 4
    {"Htotal", "Hsync total"},              // 5
    {"Vdisp", "Vsync"},                     // 6
    {"Vsync\n  start", "VSync start"},      // 7
    {"Vsync\n  end", "Vsync end"},          // 8
    {"Vtotal", "VSync total"},              // 9
    {"HSync polarity", "HSync"},            // 10
    {"VSync polarity", "VSync"},            // 11
};

constexpr char kMsgNameExists[] = "A modeline with this name already exists, please use a different one.";
constexpr char kMsgInvalidNumber[] = "You entered an invalid number. Please use a positive value.";
constexpr char kMsgInvalidName[] =
    "A modeline name must have 1 to 103 characters and no double quote.";
constexpr char kMsgMissingValue[] = "Please enter a value in column %s for modeline name : %s";
constexpr char kMsgModeLineInUse[] =
    "The modeline %s is the resolution of %s, please choose another resolution in the Settings before deleting it.";

// Module-wide view state; `store` is only borrowed, since after InitUiModeLineTab the tree view
// holds the store's reference.
struct ModeLineTab {
  GtkWidget* window = nullptr;
  GtkTreeView* view = nullptr;
  GtkListStore* store = nullptr;
};

ModeLineTab s_tab;

void ShowError(const char* message) {
  if (GetModeLineTabServices().showError) GetModeLineTabServices().showError(message);
}

// Copies the cell's string out and frees GTK's copy; an unset cell reads as an empty string.
std::string CellText(GtkTreeIter* row, int column) {
  gchar* text = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(s_tab.store), row, column, &text, -1);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

void ScrollTo(GtkTreeIter* row) {
  GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(s_tab.store), row);
  gtk_tree_view_scroll_to_cell(s_tab.view, path, nullptr, FALSE, 0, 0);
  gtk_tree_path_free(path);
}

void ClearSelection() { gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(s_tab.view)); }

void TimingText(int32_t v, char* out, size_t size) { std::snprintf(out, size, "%d", v); }

// Exact, case-sensitive match on the name column, unlike IsModeLineAlreadyExist; false when there
// is no store or it has no rows.
bool HasRowNamed(const char* name) {
  GtkTreeIter row;
  GtkTreeModel* model = GTK_TREE_MODEL(s_tab.store);
  if (!model || !gtk_tree_model_get_iter_first(model, &row)) return false;
  do {
    if (CellText(&row, kMlName) == name) return true;
  } while (gtk_tree_model_iter_next(model, &row));
  return false;
}

// Every column binds its foreground to the colour column, so one colour set on a row paints all of
// its cells.
GtkTreeViewColumn* AddTextColumn(int column) {
  GtkCellRenderer* cell = gtk_cell_renderer_text_new();
  g_object_set(cell, "editable", TRUE, nullptr);
  g_object_set_data(G_OBJECT(cell), kColumnKey, GINT_TO_POINTER(column));
  g_signal_connect(cell, "edited", G_CALLBACK(CellEditedCb), nullptr);
  GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes(
      kColumns[column].header, cell, "text", column, "foreground-gdk", kMlColor, nullptr);
  gtk_tree_view_append_column(s_tab.view, col);
  return col;
}

// Polarity cells edit through a combo offering the two polarity words; the local reference to the
// word list is dropped right after it becomes the renderer's model.
void AddPolarityColumn(int column) {
  GtkListStore* words = gtk_list_store_new(1, G_TYPE_STRING);
  for (const char* word : kPolarityWords) {
    GtkTreeIter it;
    gtk_list_store_append(words, &it);
    gtk_list_store_set(words, &it, 0, word, -1);
  }
  GtkCellRenderer* cell = CellRendererComboBoxNew();
  g_object_set(cell, "model", words, "text-column", 0, "editable", TRUE, nullptr);
  g_object_unref(words);
  g_object_set_data(G_OBJECT(cell), kColumnKey, GINT_TO_POINTER(column));
  g_signal_connect(cell, "edited", G_CALLBACK(CellEditedCb), nullptr);
  GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes(
      kColumns[column].header, cell, "text", column, "foreground-gdk", kMlColor, nullptr);
  gtk_tree_view_append_column(s_tab.view, col);
}

}  // namespace

// With the configuration extension present, the board's answer is returned as is; without it, 1
// only when hdisplay < hsyncstart < hsyncend < htotal and the same holds vertically, so
// 640/656/752/800 passes while an all-zero line gives 0.
int ValidateModeLineWithBoard(const UiModeLine* m) {
  if (ORVCommIsORVCfgExtFound()) return XValidValidateModeLine(0, m);
  const bool ordered = m->hdisplay < m->hsyncstart && m->hsyncstart < m->hsyncend &&
                       m->hsyncend < m->htotal && m->vdisplay < m->vsyncstart &&
                       m->vsyncstart < m->vsyncend && m->vsyncend < m->vtotal;
  return ordered ? 1 : 0;
}

// Tries two decimals first and keeps them when they read back as the same double; otherwise it
// writes the shortest fixed form that does. 108.0 gives "108.00", 25.175 (whose two-decimal text
// reads back different) gives "25.175", and 5.0 gives "5.00", padded by %5s to " 5.00".
void FormatModeLineClock(double mhz, char* out, size_t size) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, mhz, std::chars_format::fixed, 2);
  double back = 0;
  std::from_chars(buf, r.ptr, back, std::chars_format::fixed);
  if (back != mhz) r = std::to_chars(buf, buf + sizeof buf, mhz, std::chars_format::fixed);
  *r.ptr = '\0';
  std::snprintf(out, size, "%5s", buf);
}

// Null and any text other than the positive word count as negative.
int ConvertToEnum(const char* text) {
  return text && std::strcmp(text, kPolarityWords[0]) == 0 ? kPolarityPositive : kPolarityNegative;
}

void InitUiModeLineTab(GtkWidget* window, const ModeLineTabServices& services,
                       const PrivateList* preferredModes, const PrivateList* fileModeLines) {
  assert(window != nullptr);
  s_tab.window = window;
  // The stored copy always has a validate function, so SetModeLineUiColor calls it without a null
  // check.
  ModeLineTabServices withCheck = services;
  if (!withCheck.validate) withCheck.validate = ValidateModeLineWithBoard;
  SetModeLineTabServices(withCheck);
  s_tab.view = GTK_TREE_VIEW(g_object_get_data(G_OBJECT(window), "mwModeLineList"));
  assert(s_tab.view != nullptr);

  // Columns 0-11 are strings and the last one a GdkColor.
  GType types[kMlColumnCount];
  for (int i = 0; i < kMlColor; ++i) types[i] = G_TYPE_STRING;
  types[kMlColor] = GDK_TYPE_COLOR;
  s_tab.store = gtk_list_store_newv(kMlColumnCount, types);
  gtk_tree_view_set_model(s_tab.view, GTK_TREE_MODEL(s_tab.store));
  g_object_unref(s_tab.store);  // the view holds it

  // Columns 0-9 get plain text cells and 10-11 the polarity combos; the loop relies on
  // kMlName..kMlVtotal being consecutive numbers.
  for (int column = kMlName; column <= kMlVtotal; ++column) AddTextColumn(column);
  AddPolarityColumn(kMlHPolarity);
  AddPolarityColumn(kMlVPolarity);

  // Runs last, once the services, store and columns exist for anything the controller does to this
  // view.
  InitUiModeLineTabCtrl(preferredModes, fileModeLines);
}

void SetFocusModeLineTab() {
  // Looked up by name on the main window; without a notebook widget this does nothing.
  GtkWidget* notebook = GTK_WIDGET(g_object_get_data(G_OBJECT(s_tab.window), "notebook1"));
  if (notebook) gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), kModeLinePage);
}

void SetModeLineUiColor(GtkListStore* store, GtkTreeIter* row, const UiModeLine* modeLine) {
  GdkColor color;
  // The colour comes from validating the given record, not the row's cells, so callers must pass
  // the record that matches the row.
  gdk_color_parse(GetModeLineTabServices().validate(modeLine) ? "Black" : "Red", &color);
  gtk_list_store_set(store, row, kMlColor, &color, -1);
}

void AddModeLine(const UiModeLine* m, int hPolarity, int vPolarity) {
  GtkTreeIter row;
  gtk_list_store_append(s_tab.store, &row);
  char clock[64];
  FormatModeLineClock(m->clock, clock, sizeof clock);
  gtk_list_store_set(s_tab.store, &row, kMlName, m->name, kMlClock, clock, -1);
  // A local copy is needed because ModeLineTimingField hands out a writable pointer into the
  // record.
  UiModeLine copy = *m;
  for (int column = kMlHdisp; column <= kMlVtotal; ++column) {
    char text[16];
    TimingText(*ModeLineTimingField(&copy, column), text, sizeof text);
    gtk_list_store_set(s_tab.store, &row, column, text, -1);
  }
  gtk_list_store_set(s_tab.store, &row, kMlHPolarity, kPolarityWords[hPolarity == 0 ? 0 : 1],
                     kMlVPolarity, kPolarityWords[vPolarity == 0 ? 0 : 1], -1);
  // The new row is scrolled into view without being selected.
  ClearSelection();
  ScrollTo(&row);
  SetModeLineUiColor(s_tab.store, &row, m);
}

void AddEmptyNewLine() {
  char name[sizeof(UiModeLine{}.name)];
  // Stops at the first k whose name no row matches as the configuration reader compares names:
  // with rows new_modeline0 and new_modeline1, k = 2 is used.
  for (int k = 0;; ++k) {
    std::snprintf(name, sizeof name, kNewNameFormat, k);
    if (!IsModeLineAlreadyExist(nullptr, name)) break;
  }
  GtkTreeIter row;
  // Prepended, so the new row appears at the top.
  gtk_list_store_prepend(s_tab.store, &row);
  gtk_list_store_set(s_tab.store, &row, kMlName, name, -1);
  for (int column = kMlClock; column <= kMlVtotal; ++column)
    gtk_list_store_set(s_tab.store, &row, column, kEmptyValue, -1);
  gtk_list_store_set(s_tab.store, &row, kMlHPolarity, kPolarityWords[0], kMlVPolarity,
                     kPolarityWords[0], -1);
  // The collector gets a record with only the name set and all timings zero; without the extension
  // such a line fails the ordering check, so the new row starts red.
  UiModeLine mode{};
  std::snprintf(mode.name, sizeof mode.name, "%s", name);
  AddModeLineToCollectorCtrl(&mode);
  SetModeLineUiColor(s_tab.store, &row, &mode);
  ScrollTo(&row);
}

void RemoveModeLine(GtkTreeIter* row) {
  // The name is read before removal, since afterwards the iterator no longer points at this row.
  const std::string name = CellText(row, kMlName);
  gtk_list_store_remove(s_tab.store, row);
  RemoveModeLineFromNameCtrl(name.c_str());
}

void RemoveSelectedModeLine() {
  GtkTreeSelection* selection = gtk_tree_view_get_selection(s_tab.view);
  GtkTreeModel* model = nullptr;
  GtkTreeIter row;
  // With nothing selected, nothing happens.
  if (!gtk_tree_selection_get_selected(selection, &model, &row)) return;
  // A mode line that a display uses stays: Apply would name it in the
  // display's Modes without writing it.
  if (const auto users = GetModeLineTabServices().displaysUsingModeLine) {
    const std::string name = CellText(&row, kMlName);
    const std::string displays = users(name.c_str());
    if (!displays.empty()) {
      char* message = g_strdup_printf(kMsgModeLineInUse, name.c_str(), displays.c_str());
      ShowError(message);
      g_free(message);
      return;
    }
  }
  // The position is taken before removal so the row that slides into it can be selected next.
  GtkTreePath* path = gtk_tree_model_get_path(model, &row);
  int index = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  RemoveModeLine(&row);

  const int remaining = gtk_tree_model_iter_n_children(model, nullptr);
  if (remaining == 0) return;
  // Removing the last row selects the new last one: of 3 rows, removing index 2 leaves 2 and
  // selects index 1; removing the only row selects nothing.
  if (index >= remaining) index = remaining - 1;
  GtkTreeIter next;
  if (gtk_tree_model_iter_nth_child(model, &next, nullptr, index)) {
    gtk_tree_selection_select_iter(selection, &next);
    ScrollTo(&next);
  }
}

// The reader of the configuration file compares mode-line names with
// case, blanks and underscores ignored and keeps only the first mode line
// of a name, so two rows it takes for one could not both be written.
bool IsModeLineAlreadyExist(const char* path, const char* name) {
  GtkTreeModel* model = GTK_TREE_MODEL(s_tab.store);
  GtkTreeIter row;
  if (!model || !gtk_tree_model_get_iter_first(model, &row)) return false;
  do {
    // `continue` in this do-while still evaluates the condition, so skipping the edited row also
    // advances to the next one.
    if (path != nullptr) {
      gchar* rowPath = gtk_tree_model_get_string_from_iter(model, &row);
      const bool self = std::strcmp(rowPath, path) == 0;
      g_free(rowPath);
      if (self) continue;
    }
    if (xf86nameCompare(CellText(&row, kMlName).c_str(), name) == 0) return true;
  } while (gtk_tree_model_iter_next(model, &row));
  return false;
}

bool IsEveryModeLineValid() {
  GtkTreeModel* model = GTK_TREE_MODEL(s_tab.store);
  GtkTreeIter row;
  // An empty list counts as valid.
  if (!gtk_tree_model_get_iter_first(model, &row)) return true;
  do {
    // Checks clock, timings and both polarities of each row from top to bottom, and reports only
    // the first missing value found before stopping.
    for (int column = kMlClock; column <= kMlVPolarity; ++column) {
      const std::string text = CellText(&row, column);
      // An emptied cell holds no value either.
      if (text == kEmptyValue || text.find_first_not_of(" \t") == std::string::npos) {
        const std::string name = CellText(&row, kMlName);
        char* message = g_strdup_printf(kMsgMissingValue, kColumns[column].messageName, name.c_str());
        ShowError(message);
        g_free(message);
        return false;
      }
    }
  } while (gtk_tree_model_iter_next(model, &row));
  return true;
}

void CellEditedCb(GtkCellRendererText* renderer, gchar* path, gchar* newText, gpointer) {
  // The column comes from the renderer data set in AddTextColumn or AddPolarityColumn.
  const int column = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(renderer), kColumnKey));
  GtkTreeIter row;
  // A path that is no longer in the store drops the edit.
  if (!gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(s_tab.store), &row, path)) return;
  const char* text = newText ? newText : "";

  // Rejected text leaves the cell and the collections unchanged once the error is shown.
  if (column == kMlName) {
    if (!IsModeLineNameValid(text)) {
      ShowError(kMsgInvalidName);
      return;
    }
    if (IsModeLineAlreadyExist(path, text)) {
      ShowError(kMsgNameExists);
      return;
    }
  } else if (column == kMlClock) {
    double clock = 0.0;
    // Empty text skips the number check and is stored; IsEveryModeLineValid reports it later as a
    // missing value.
    if (text[0] != '\0' && !ParseModeLineClock(text, &clock)) {
      ShowError(kMsgInvalidNumber);
      return;
    }
  } else if (column >= kMlHdisp && column <= kMlVtotal) {
    int32_t value = 0;
    if (text[0] != '\0' && !ParseModeLineTiming(text, &value)) {
      ShowError(kMsgInvalidNumber);
      return;
    }
  }

  // The old name is read before the cell changes, because the controller finds the mode line by
  // it.
  const std::string oldName = CellText(&row, kMlName);
  EditModeLineCtrl(oldName.c_str(), text, column);
  // After a rename the record is looked up by its new name; when none is found the row keeps its
  // colour.
  const UiModeLine* changed =
      GetModeLineTabServices().findMatchingModeLine(column == kMlName ? text : oldName.c_str());
  if (changed) SetModeLineUiColor(s_tab.store, &row, changed);
  gtk_list_store_set(s_tab.store, &row, column, text, -1);
  // Columns refit to the width of the new text.
  gtk_tree_view_columns_autosize(s_tab.view);
  ClearSelection();
  // A display whose resolution the mode line is keeps it under its new name.
  if (column == kMlName && oldName != text && GetModeLineTabServices().modeLineRenamed)
    GetModeLineTabServices().modeLineRenamed(oldName.c_str(), text);
}

void FillCurrentModeLine(PrivateList** list) {
  // The previous list is freed first; an empty store leaves *list null.
  PrivateDeleteList(*list);
  *list = nullptr;
  GtkTreeModel* model = GTK_TREE_MODEL(s_tab.store);
  GtkTreeIter row;
  if (!model || !gtk_tree_model_get_iter_first(model, &row)) return;
  do {
    UiModeLine m{};
    for (int column = kMlName; column <= kMlVPolarity; ++column)
      SetModeLineField(&m, CellText(&row, column).c_str(), column);
    *list = PrivateListInsertFirst(*list, &m, sizeof m, nullptr);
  } while (gtk_tree_model_iter_next(model, &row));
}

void ShutdownUiModeLineTab() {
  // The controller is released before the view pointers are cleared; the store is not unreferenced
  // here, as the view owns it.
  ShutdownUiModeLineTabCtrl();
  s_tab = ModeLineTab{};
}

GtkListStore* GetModeLineStore() { return s_tab.store; }
std::string GetModeLineCellText(GtkTreeIter* row, int column) { return CellText(row, column); }
// A null name gives false.
bool HasModeLineRow(const char* name) { return name != nullptr && HasRowNamed(name); }
