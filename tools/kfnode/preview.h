// kfnode preview: the door's screens as a caller receives them, from a
// sysop's own KERFAL.CFG and screens. The real door runs on a node made
// for the purpose in a temporary directory, for a remote caller on a
// socket pair who types what a new caller would; what arrives on the line
// goes to an independent terminal, whose screen is taken at every point
// where the door waits for the caller, and written as PNG pictures or
// listed as text. The sysop's directory is only read.
#pragma once

#include <ostream>
#include <string>

#include "tools/kfnode/nodetree.h"

namespace kfnode {

struct PreviewOptions {
  Caller caller;       // the new caller (name and password as for call)
  std::string outDir;  // where the pictures go; "" lists the screens as text
};

// The pictures in the order the caller sees them, and what each shows.
struct PreviewShot {
  const char* file;
  const char* what;
};
extern const PreviewShot kPreviewShots[5];

// Previews the door files in doorDir (KERFAL.CFG, kerfal-1.ans to
// kerfal-3.ans). Returns 0 when every screen was taken and the door ended
// well, 1 when a file was missing or could not be written or the door did
// not reach a screen (err says which and what the door said), 2 when
// doorDir is not a directory.
int Preview(const std::string& doorDir, const PreviewOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kfnode
