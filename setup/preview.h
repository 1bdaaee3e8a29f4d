// KFSETUP's preview: the door's questionnaire screens from the door's
// directory, with every field at the place the forms hold now, drawn as
// the door draws them for a caller.
#pragma once

#include "doorcfg/doorcfg.h"

namespace kf {

// Shows, with the positions of lines (KERFAL.CFG as KFSETUP would write
// it now), the screen that holds field (1-17; 0: none, screen 1 then) with
// that field highlighted and a bottom line that says where it is and names
// the fields that lie outside the screen or over each other. F2 or Alt-P
// steps to the other screen, any other key ends the preview; the local
// screen, its cursor and colour are then as they were.
void PreviewScreens(const CfgLines& lines, int field);

}  // namespace kf
