// KFSETUP, the sysop's editor of KERFAL.CFG. Runs in the door's directory on
// the sysop's terminal, without a caller and without a door start-up.
#include <cstdio>

#include "core/frame.h"
#include "core/version.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "runtime/init.h"
#include "setup/kfsetup.h"

namespace {

// The keys, forms and exit codes told here are carried out in setup/kfsetup.cpp (TakeLocalKey,
// RunSetupDialog, ReadSetupValues), so a change there needs one here too.
const char kHelp[] =
    "Usage: kfsetup\n"
    "       kfsetup --help | --version\n"
    "\n"
    "KFSETUP, the full-screen editor of the KERFAL door's KERFAL.CFG. Run it on a\n"
    "terminal in the door's directory: it reads kerfal.cfg from the current\n"
    "directory, leads through three forms (general options and flags to set;\n"
    "flags to clear, extra questions and admission; the positions of the\n"
    "questionnaire's fields) and writes the file back when you confirm.\n"
    "\n"
    "Options (each only as the sole argument; any other arguments are ignored):\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "Esc or Ctrl-C asks whether to leave without saving. F2 or Alt-P previews the\n"
    "questionnaire screens (kerfal-1.ans to kerfal-3.ans) with the fields where the\n"
    "forms put them now; F2 again shows the other screen, any other key goes back.\n"
    "\n"
    "Environment: DOOR_CONSOLE (the terminal to use instead of /dev/tty), RA (the\n"
    "Remote Access directory, whose LIMITS.RA the two levels are checked against).\n"
    "Exit code: 0; 1 when no terminal is available; a run-time error number\n"
    "otherwise (5: kerfal.cfg is there but cannot be read, and is left alone).\n"
    "See kfsetup(1) and the sysop's guide (SYSOP.md).\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before the runtime starts, so --help and --version need neither a terminal nor a
  // kerfal.cfg.
  if (std::optional<std::string> text = kf::InfoOptionText(argc, argv, "kfsetup", kHelp)) {
    std::fputs(text->c_str(), stdout);
    return 0;
  }
  return kf::RunProgram([] {
    kf::RuntimeInit();
    // Comes before kerfal.cfg is read, since the forms can't run without a terminal. The message
    // goes to standard error because there is no screen to show it on.
    if (!kf::ConsoleOpen()) {
      std::fputs("KFSETUP needs the sysop's terminal: none is available (no /dev/tty, or DOOR_CONSOLE=none).\n",
                 stderr);
      kf::EndProgram(1);
    }
    // A missing file gives empty forms with admission set to Y; one that can't be opened or parsed
    // ends the program here, before a form is drawn.
    kf::SetupValues values = kf::ReadSetupValues();
    // Saving happens inside: this returns only after a Y or J at the confirmation and the write.
    // Leaving with Esc ends the program from within. The dialog keeps a pointer to values for the
    // preview, so values must outlive it.
    kf::RunSetupDialog(&values);
  });
}
