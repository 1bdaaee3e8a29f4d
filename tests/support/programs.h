// Running other programs from tests: finding them, running a tool to its
// end without a shell, the processes below a process, and a copy of one of
// our programs that another user can run.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kf::test {

// The path of name in PATH (name itself when it holds a '/'); empty when
// there is none.
std::string FindInPath(const std::string& name);
bool HaveProgram(const std::string& name);

// The environment of this process.
std::map<std::string, std::string> CurrentEnvironment();

struct ToolResult {
  int status = -1;  // the exit code, 128 + n for signal n, -1 when it did not run
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv[0] (looked up in PATH) with argv to its end, standard input
// from /dev/null; env replaces the environment when given; cwd, when not
// empty, is the directory it starts in.
ToolResult RunTool(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>* env = nullptr, const std::string& cwd = "");

// s quoted for sh.
std::string ShellQuote(const std::string& s);

// The processes whose parent is pid, from /proc.
std::vector<pid_t> ChildPids(pid_t pid);
// True once pid is gone or has ended and waits to be reaped.
bool ProcessEnded(pid_t pid);
// How often pid has gone to sleep so far (its voluntary context switches,
// from /proc): a process that waits without spinning wakes once per
// sleep. -1 when pid is gone.
long VoluntaryWakeUps(pid_t pid);
// The processor time pid has used so far (user and system), in seconds; -1
// when pid is gone.
double CpuSeconds(pid_t pid);

// A copy of one of our programs (from KF_BIN_DIR) in a directory of its
// own that every user can enter, for a test that runs it as another user:
// the build tree may lie under a directory that user cannot enter (root's
// home, a mktemp -d directory).
class ProgramCopy {
 public:
  explicit ProgramCopy(const std::string& program);
  const std::string& Path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace kf::test
