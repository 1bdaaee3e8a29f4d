// The programs' version and the two informational options every program
// knows: --help and --version, each recognised only as the sole argument,
// so that any other command line is handled as it always was.
#pragma once

#include <string>

namespace kf {

// The version of the programs, e.g. "1.0.0".
const char* ProgramVersion();

// "kerfal (KERFAL) 1.0.0": the first line of --version.
std::string VersionLine(const char* program);

enum class InfoOption { None, Help, Version };

// Help or Version when the command line is exactly the program and
// "--help" or "--version"; None for every other command line.
InfoOption SoleInfoOption(int argc, const char* const* argv);

}  // namespace kf
