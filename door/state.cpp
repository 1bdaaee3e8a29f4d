// The door's module state.
#include "door/answers.h"

namespace kf {

DoorState& Door() {
  static DoorState s;
  return s;
}

}  // namespace kf
