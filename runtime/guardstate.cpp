// The call guards' state, apart from the guards themselves: the runtime's
// initialisation resets it in every program, while only the door runs the
// guards (and so reads the language texts and writes the log).
#include "runtime/guardstate.h"

namespace kf {

GuardState& Guards() {
  static GuardState s;
  return s;
}

}  // namespace kf
