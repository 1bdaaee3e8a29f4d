// The programs' version and the two informational options every program
// knows: --help and --version, each recognised only as the sole argument,
// so that any other command line is handled as it always was.
#pragma once

#include <optional>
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

// What the program prints for its sole --help (help) or --version option,
// or nothing when the command line is another; the program then ends with
// exit code 0.
std::optional<std::string> InfoOptionText(int argc, const char* const* argv, const char* program,
                                          const char* help);

}  // namespace kf
