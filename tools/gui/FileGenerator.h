// Writing the user's choices into the X configuration file.
#pragma once
#include <string>

#include "tools/gui/ConfigEngine.h"
#include "tools/lib/File.h"
#include "tools/lib/List.h"

// What the apply step needs of the mode-line page.
// Without the page, names are looked up in the mode-line collections and
// the custom collection is written.
struct ModeLineTabHooks {
  bool (*isEveryModeLineValid)() = nullptr;
  void (*bringToFront)() = nullptr;
  // True when a row of the page has this name.
  bool (*isModeLine)(const char* name) = nullptr;
  // The page's rows as mode lines, last row first.
  PrivateList* (*modeLines)() = nullptr;
};
void SetModeLineTabHooks(const ModeLineTabHooks& hooks);

void ApplyConfiguration();
void QuitApplication();
// The selection of the controller's state, for the file `outputFile` (which
// it points at, so the text must outlive it).
UserSelection SaveUserSelectionToFile(const std::string& outputFile);
bool GenerateOutputFile();
// Copies src over dest, keeping dest's old text as "<dest>.bak" first when
// keepBackup is set. Either way dest is replaced whole (a new file beside
// it, with its mode and owner, renamed over it), so a failure leaves it as
// it was and removes the new file; the backup's name is replaced the same
// way, never followed when it is a link. A dest that is not there yet is
// made new by the write, and removed again when the write fails. dest is
// followed as the user who runs the GUI may follow it (ResolveForWrite).
// When the user may not write dest (a new one: make files in its folder),
// in a KDE or GNOME session, kdesu or a gksu-like tool runs the write
// helper (kWriteHelperName, beside this program) once, as one shell command
// whose paths are all taken from the root; the helper writes as the GUI
// would and reports how that went into a file in `workFolder` (empty: a
// folder of its own in the temporary folder). A dest that is not a regular
// file is refused. `outcome`, when given, says why a copy failed: through a
// privilege tool, the helper's failure, else (the tool ran nothing) why the
// GUI could not write dest itself, with `denied` set.
bool FileCopy(const std::string& src, const std::string& dest, bool keepBackup = true,
              SafeWrite* outcome = nullptr, const std::string& workFolder = "");
