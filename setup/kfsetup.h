// KFSETUP: the sysop's full-screen editor of KERFAL.CFG in the current
// directory, on the sysop's terminal.
#pragma once

#include <array>
#include <string>

#include "doorcfg/doorcfg.h"

namespace kf {

// Every value as the sysop types it and as it stands on its line.
struct SetupValues {
  CfgLines lines;           // index 0 = line 1; line 26 unused (see admit)
  std::string admit = "Y";  // J N Y j n y; stored as 1 (admit) or 2 (refuse)
};

// Reads "kerfal.cfg" of the current directory (start values when it is
// missing). A letter on line 26 is run-time error 106.
SetupValues ReadSetupValues();
// The 61 lines as KFSETUP writes them.
CfgLines SetupLines(const SetupValues& v);
// Writes "kerfal.cfg" whole, replacing the old file only once the new one
// is complete. Run-time error on failure.
void WriteSetupValues(const SetupValues& v);
// The forms and the confirmation; returns once the file is written.
void RunSetupDialog(SetupValues* v);

}  // namespace kf
