// The multitasker's module state.
#include "core/multitasker.h"

namespace kf {

MultitaskerState& Multitasker() {
  static MultitaskerState st;
  return st;
}

void DetectMultitasker() { Multitasker() = MultitaskerState{}; }

}  // namespace kf
