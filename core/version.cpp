/*
 * Recognises a sole --help or --version and builds the text to print for it; InfoOptionText
 * switches on what SoleInfoOption finds and only returns the text, so printing and ending are left
 * to the caller.
 */
#include "core/version.h"

#include <cstring>

#ifndef KF_VERSION
#error "KF_VERSION comes from the project's VERSION (core/CMakeLists.txt)"
#endif

namespace kf {

const char* ProgramVersion() { return KF_VERSION; }

std::string VersionLine(const char* program) {
  return std::string(program) + " (KERFAL) " + ProgramVersion();
}

InfoOption SoleInfoOption(int argc, const char* const* argv) {
  // The null test must come before strcmp, which needs a real string.
  if (argc != 2 || !argv[1]) return InfoOption::None;
  if (std::strcmp(argv[1], "--help") == 0) return InfoOption::Help;
  if (std::strcmp(argv[1], "--version") == 0) return InfoOption::Version;
  return InfoOption::None;
}

std::optional<std::string> InfoOptionText(int argc, const char* const* argv, const char* program,
                                          const char* help) {
  switch (SoleInfoOption(argc, argv)) {
    case InfoOption::Help: return std::string(help);
    case InfoOption::Version: return VersionLine(program) + "\n";
    case InfoOption::None: break;
  }
  return std::nullopt;
}

}  // namespace kf
