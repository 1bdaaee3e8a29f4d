// The one way a program ends: the exit-handler chain, run-time errors,
// orderly stops and the signals that end a program.
//
// Every end of a program throws ProgramEnd (through EndProgram, RunError,
// EndProgramAtOnce) and is caught by RunProgram, which then runs the exit
// handlers, newest first, exactly once. Nothing calls exit() directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filefault.h"

namespace kf {

// A stable code location of a failing operation, shown as "ssss:oooo".
struct CodeLoc {
  uint16_t seg = 0;
  uint16_t ofs = 0;
};

constexpr uint16_t HashFileName(const char* path) {
  // Only the base name counts, so that the value does not depend on where
  // the source tree lies.
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') base = p + 1;
  uint32_t h = 2166136261u;
  for (const char* p = base; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
  return static_cast<uint16_t>((h >> 16) ^ (h & 0xFFFF));
}

constexpr CodeLoc MakeLoc(const char* file, int line) {
  return CodeLoc{HashFileName(file), static_cast<uint16_t>(line)};
}

#define KF_HERE (::kf::MakeLoc(__FILE__, __LINE__))

// Thrown to end the program; caught only by RunProgram.
struct ProgramEnd {
  int code = 0;
  bool runtimeError = false;  // a run-time error with an error address
  CodeLoc where{};
  bool atOnce = false;        // skip every exit handler not yet run
  FileFault fault;            // the file operation a run-time error comes from
};

// Orderly stop with an exit code.
[[noreturn]] void EndProgram(int code);
// Ends at once: the exit handlers not yet run are skipped.
[[noreturn]] void EndProgramAtOnce(int code);
// Run-time error: the DOS error number becomes the exit code. The file
// layer's last noted failure goes along when it has the same error number
// (the operation that just failed); the second form names the file and the
// operation itself, for an error that no file operation reported (a file
// whose length is no whole number of records, a line that is no number).
[[noreturn]] void RunError(int dosError, CodeLoc where);
[[noreturn]] void RunError(int dosError, CodeLoc where, FileFault fault);

// What the exit handlers see about the end in progress.
struct ExitStatus {
  int code = 0;
  bool runtimeError = false;
  CodeLoc where{};
  FileFault fault;  // of a run-time error; dosError 0 when none is known
  bool chainRunning = false;
};

struct ExitHandler {
  std::string name;
  std::function<void()> fn;
};

// The module's state: the handler chain, the end in progress and the
// signals that arrived. The program has one; a fresh one forgets every
// handler and signal (ExitChain() = ExitChainState{}).
struct ExitChainState {
  std::vector<ExitHandler> handlers;  // oldest first; run from the back
  ExitStatus status;
  // Set by the signal handler.
  std::atomic<bool> hangup{false};
  std::atomic<bool> terminate{false};
  // Run after the chain, whatever happened: the sysop's terminal put back
  // into its normal state. The console fills it when it takes the terminal.
  std::function<void()> restoreTerminal;
  // The lines of KeepForAfterEnd, written once the terminal is back.
  std::vector<std::string> afterEnd;

  ExitChainState() = default;
  ExitChainState(ExitChainState&& o) noexcept { *this = std::move(o); }
  ExitChainState& operator=(ExitChainState&& o) noexcept {
    handlers = std::move(o.handlers);
    status = o.status;
    hangup = o.hangup.load();
    terminate = o.terminate.load();
    restoreTerminal = std::move(o.restoreTerminal);
    afterEnd = std::move(o.afterEnd);
    return *this;
  }
};
ExitChainState& ExitChain();

const ExitStatus& CurrentExit();

// Puts a handler in front of the chain. Handlers run newest first.
void InstallExitHandler(std::string name, std::function<void()> handler);

// Runs body, then the exit chain once; returns the exit code for main().
// Installs the signal dispositions of the platform (see signals below) and
// always gives the terminal back (ExitChainState::restoreTerminal) after
// the chain.
int RunProgram(const std::function<void()>& body);

// A line (UTF-8, without its line end) the sysop must still be able to
// read once the program has ended: why it stopped, what to change. While
// the program's own screen is on the sysop's terminal, a line written there
// is gone with that screen (a terminal's alternate screen); so RunProgram
// writes the kept lines to standard error after restoreTerminal, where
// they stay. On a terminal a line longer than 80 columns is broken at
// blanks (the lines after the first indented by two).
void KeepForAfterEnd(std::string line);
// The lines kept so far (for tests).
const std::vector<std::string>& KeptForAfterEnd();
// A text broken at blanks into lines of at most width columns (one
// character of UTF-8 is one column), the lines after the first indented by
// indent blanks; a word longer than a line stands on a line of its own.
std::vector<std::string> WrapColumns(std::string_view text, size_t width, size_t indent);

// Signals. SIGHUP marks a hang-up (the line reports no carrier from then
// on); SIGTERM, SIGINT and SIGQUIT ask for an orderly end with code 0;
// SIGPIPE, SIGTSTP, SIGTTIN and SIGTTOU are ignored.
bool HangupSignalled();
bool TerminateSignalled();
// Ends the program with exit code 0 when a terminating signal arrived.
// Every wait calls it.
void CheckTerminateSignal();
// Readable when a signal arrived; every poll() includes it so that a wait
// ends at once.
int SignalWakeFd();
void DrainSignalWakeFd();

}  // namespace kf
