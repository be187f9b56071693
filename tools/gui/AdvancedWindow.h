#pragma once
#include <gtk/gtk.h>

void InitAdvancedWindow(GtkWidget* window);
void ShowAdvancedWindow();
void HideAdvancedWindow();
void DestroyAdvancedWindow();
void SetOutputFileEntry(const char* text);
void SetUsingBusMastering(bool on);
void SetForcingDVI(bool on);
void SetUsingEdid(bool on);
void SetUsingGl(bool on);

// Signal handlers (a handler that stops the event returns TRUE).
gboolean AdvancedWindowDestroyEventCb(GtkWidget* widget, GdkEvent* event, gpointer data);
// Escape closes (hides) the window, as it does a dialog of the toolkit.
gboolean AdvancedWindowKeyPressCb(GtkWidget* widget, GdkEventKey* event, gpointer data);
void AwCloseButtonCb(GtkButton* button, gpointer data);
void AwCheckBusMasteringToggled(GtkToggleButton* button, gpointer data);
void AwForceDVICheckButtonToggledCb(GtkToggleButton* button, gpointer data);
void AwCheck3DToggled(GtkToggleButton* button, gpointer data);
void AwCheckButtonEdidToggled(GtkToggleButton* button, gpointer data);
void AwOutputFileEntryChangedCb(GtkEditable* editable, gpointer data);
void AwOutputFileEntryInsertTextCb(GtkEditable* editable, const gchar* text, gint length, gint* position,
                                   gpointer data);
void AwOutputFileChooseButtonClickCb(GtkButton* button, gpointer data);
void AwButtonDefaultClickedCb(GtkButton* button, gpointer data);
// The file chooser: an entry taking the focus gets inline completion held
// off while it has nothing to complete from.
void FcSetFocusCb(GtkWindow* window, GtkWidget* focus, gpointer data);
// The name of the selected file, shown in the chooser's location entry, is
// selected there: typing replaces it.
void FcSelectionChangedCb(GtkFileChooser* chooser, gpointer data);
void FcCompletionNotifyCb(GObject* completion, GParamSpec* property, gpointer data);
