// KFCHANGE: turns a KERFAL.CFG of the earlier 30-line layout into the
// 61-line layout that the door and KFSETUP use.
#pragma once

#include <string>

namespace kf {

enum class ChangeResult { Converted, AlreadyConverted, NoFile };

struct ChangeReport {
  ChangeResult result = ChangeResult::Converted;
  int linesFound = 0;  // lines of the file as it was found (0: no file)
};

// Reads "kerfal.cfg" of the current directory and writes it anew in the
// 61-line layout. A file with something after line 30, or with 61 lines or
// more, is not the earlier layout: it is left as it is. Without the file
// nothing is written. Run-time errors end the program.
ChangeReport ConvertKerfalCfg();

// The runs of KFCHANGE: converts, shows the report on the local screen and
// returns the text of the report for standard output.
std::string RunKfChange(int* exitCode);
// The whole program, as main runs it: the runtime, the conversion, the
// report also on standard output (the local screen is gone with the
// terminal once the program ends); returns the exit code.
int KfChangeProgram();

}  // namespace kf
