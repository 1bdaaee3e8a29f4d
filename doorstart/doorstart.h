// The door start-up and the door's part of the exit procedure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kf {

// The door's start-up: the BBS check, the call record and drop files, the
// language, the caller's line, the output channel, the call guards, the
// status line and the node's activity file. A second call repeats only the
// BBS check.
void DoorStartup();

// Finds Remote Access through CONFIG.RA (here or in the directory of the
// environment variable RA) and reads its configuration; ends the program
// with exit code 0 when none is usable.
void DetectBbs();
// True when name exists in the current directory or, else, in the
// directory the environment variable envName names.
bool FileInDirOrEnv(std::string_view name, std::string_view envName);
// DORINFO1.DEF (the port digit) and USERON.BBS (the line number and the
// caller's record).
void ReadDropFiles();

// The door part of DoorExit (status line, error log line, line, language,
// call record, output channel, activity file). Put into the runtime's slot
// by WireDoorLayers (doorstart/wiring.h); runs only once the door has started.
void DoorExitPart();

// The log line of a run-time error: "Runtime error n at ssss:oooo within
// door, back to the BBS."
std::string RuntimeErrorLine(int code, uint16_t segment, uint16_t offset);
// The log line of two files in dir whose names differ only in case.
std::string NameClashLine(const std::string& dir, const std::string& used, const std::string& other);

}  // namespace kf
