// Starting another program and waiting for it, as DOS's EXEC did: by its
// name as given (no search along PATH), never through a shell.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kf {

// The parameters of a command line split at blanks (runs of blanks and
// tabs separate; no quoting, no other interpretation).
std::vector<std::string> SplitParams(std::string_view params);

struct ProcessOptions {
  // Standard input, output and error of the program; -1 gives /dev/null.
  int stdioFd = -1;
  // Descriptors the program inherits even when they are marked
  // close-on-exec (the caller's line); every other descriptor of ours is
  // close-on-exec.
  std::vector<int> inheritFds;
  // Variables set for the program on top of the door's environment (one
  // of the same name is replaced).
  std::vector<std::pair<std::string, std::string>> env;
};

// Marks every open descriptor above 2 close-on-exec but those in keep, so
// that what the program's own parent left open (a BBS's sockets and files)
// reaches no program it runs.
void CloseOnExecExcept(std::vector<int> keep);

// Runs the program with the parameters and waits for it. Returns its exit
// code, 128 + the signal that ended it, or -1 when it could not be started.
int RunProcess(const std::string& program, const std::vector<std::string>& params,
               const ProcessOptions& options);

}  // namespace kf
