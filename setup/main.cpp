// KFSETUP, the sysop's editor of KERFAL.CFG. Runs in the door's directory on
// the sysop's terminal, without a caller and without a door start-up.
#include <cstdio>

#include "core/frame.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "runtime/init.h"
#include "setup/kfsetup.h"

int main() {
  return kf::RunProgram([] {
    kf::RuntimeInit();
    if (!kf::ConsoleOpen()) {
      std::fputs("KFSETUP needs the sysop's terminal: none is available (no /dev/tty, or DOOR_CONSOLE=none).\n",
                 stderr);
      kf::EndProgram(1);
    }
    kf::SetupValues values = kf::ReadSetupValues();
    kf::RunSetupDialog(&values);
  });
}
