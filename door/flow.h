// The door's main flow: one pass from the start-up to the hand-back.
#pragma once

namespace kf {

// Reads KERFAL.CFG from the door's directory into the door configuration;
// a missing file ends the program with exit code 3, a bad number line with
// run-time error 106.
void ReadDoorConfig();

// Empties the answers and sets the door's flags and counters to their
// start values.
void ResetDoorState();

// The whole pass; ends the program.
void RunDoorFlow();

}  // namespace kf
