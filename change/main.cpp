// KFCHANGE, the converter of an earlier KERFAL.CFG layout. Runs in the
// door's directory, without a caller and without a door start-up.
#include <cstdio>
#include <optional>
#include <string>

#include "change/kfchange.h"
#include "core/version.h"

namespace {

const char kHelp[] =
    "Usage: kfchange\n"
    "       kfchange --help | --version\n"
    "\n"
    "KFCHANGE converts a KERFAL.CFG of the earlier 30-line layout into the\n"
    "61-line layout the KERFAL door and KFSETUP use. Run it once in the door's\n"
    "directory: it reads kerfal.cfg from the current directory and writes it\n"
    "back under the same name. The field positions of the converted file are\n"
    "empty; set them with kfsetup afterwards. The report also goes to standard\n"
    "output.\n"
    "\n"
    "Options (each only as the sole argument; any other arguments are ignored):\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "Exit code: 0 converted; 2 the file is not in the 30-line layout (left\n"
    "unchanged); 3 there is no kerfal.cfg here (nothing is written); otherwise\n"
    "the DOS number of a run-time error.\n"
    "See kfchange(1) and the sysop's guide (SYSOP.md).\n";

}  // namespace

int main(int argc, char** argv) {
  // An empty optional means no information was asked for. The arguments are not passed on to
  // KfChangeProgram, so they cannot influence the conversion.
  if (std::optional<std::string> text = kf::InfoOptionText(argc, argv, "kfchange", kHelp)) {
    std::fputs(text->c_str(), stdout);
    return 0;
  }
  return kf::KfChangeProgram();
}
