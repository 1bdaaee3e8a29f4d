// The DOS multitasker's state. It has no counterpart on Linux: none is
// ever found, and the time slice is given back by the key poll's own
// blocking wait.
#pragma once

#include <cstdint>

namespace kf {

struct MultitaskerState {
  bool multitaskerFound = false;
  uint16_t videoSegment = 0xB800;
};
MultitaskerState& Multitasker();
// Run at start-up: finds no multitasker.
void DetectMultitasker();

}  // namespace kf
