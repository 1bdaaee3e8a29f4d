// KERFAL, the registration door.
#include <cstdio>

#include "core/version.h"
#include "door/flow.h"
#include "doorstart/doorstart.h"
#include "doorstart/wiring.h"
#include "platform/exit.h"

namespace {

// Starts the door from the command line: a help or version request is answered on standard output,
// and anything else runs one whole pass under RunProgram. The exit codes in this text repeat those
// given to EndProgram in ReadDoorConfig (3) and CheckCompleteness (4), so they have to change
// together.
const char kHelp[] =
    "Usage: kerfal\n"
    "       kerfal --help | --version\n"
    "\n"
    "KERFAL, a registration door for Remote Access 2.x. The BBS starts it for a\n"
    "new caller, without arguments, in the node's directory (where EXITINFO.BBS\n"
    "and DORINFO1.DEF are). It asks the questionnaire, stores the answers in\n"
    "KERFAL.DAT and USERS.LST, sets the caller's level (the one KERFAL.CFG gives,\n"
    "lower ones too) and flags in EXITINFO.BBS and can leave the sysop a message.\n"
    "Its own files (KERFAL.CFG, kerfal-1.ans to kerfal-3.ans) are in the\n"
    "directory of the program file.\n"
    "\n"
    "Options (each only as the sole argument; any other arguments are ignored):\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "Environment: RA (the Remote Access directory), DOOR_COM<n> (the caller's\n"
    "line: a device, fd:N, tcp:HOST:PORT or stdio, telnet: in front for telnet),\n"
    "DOOR_DRIVE_<X> (the host directory of drive X:), DOOR_CONSOLE (the sysop's\n"
    "terminal, or none), DOOR_CHARSET (the caller's character set: cp437, utf8 or\n"
    "auto, the default), DOOR_DEL (what the caller's DEL is: delete or backspace;\n"
    "by default backspace on a UTF-8 line), COMSPEC and SHELL.\n"
    "\n"
    "Exit code: 0 normal end or an orderly stop, 3 no KERFAL.CFG, 4 an incomplete\n"
    "questionnaire refused, otherwise the DOS number of a run-time error.\n"
    "See kerfal(1) and the sysop's guide (SYSOP.md).\n";

}  // namespace

int main(int argc, char** argv) {
  // Comes before InitDoorRuntime, so asking for the help needs neither a caller's line nor the
  // node's files.
  if (std::optional<std::string> text = kf::InfoOptionText(argc, argv, "kerfal", kHelp)) {
    std::fputs(text->c_str(), stdout);
    return 0;
  }
  // What RunProgram returns becomes the exit code the BBS sees.
  return kf::RunProgram([] {
    kf::InitDoorRuntime();
    // Ends the program itself, on a normal pass with EndProgram(0), so a step added after it would
    // not be reached.
    kf::RunDoorFlow();
  });
}
