// The exit path: one chain of handlers, run once, whatever ended the program.
#include "platform/exit.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <vector>

#include "platform/clock.h"

namespace kf {

std::function<void()> TerminalRestoreHook;

namespace {

// The signal handler finds it in place whenever a signal comes: it is
// built before main, and the handler is installed only by RunProgram; its
// flags are atomics that read false even before that. (It cannot be
// constinit: clang 14 does not constant-initialise the std::string members
// of the fault with libstdc++ 12.)
ExitChainState g_chain;
int g_wake[2] = {-1, -1};

void OnSignal(int sig) {
  int saved = errno;
  if (sig == SIGHUP)
    g_chain.hangup = true;
  else
    g_chain.terminate = true;
  if (g_wake[1] >= 0) {
    char b = 1;
    ssize_t r = write(g_wake[1], &b, 1);
    (void)r;
  }
  // A wait for a lock, which no descriptor can end, ends too.
  CutLockWaitShort();
  errno = saved;
}

void InstallSignals() {
  if (g_wake[0] < 0) {
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking call returns so the flag is seen
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTSTP, SIG_IGN);
  signal(SIGTTIN, SIG_IGN);
  signal(SIGTTOU, SIG_IGN);
}

ProgramEnd FromCurrentException() {
  try {
    throw;
  } catch (const ProgramEnd& e) {
    return e;
  } catch (const std::bad_alloc&) {
    return ProgramEnd{203, true, CodeLoc{0xFFFF, 0xFFFF}, false, {}};
  } catch (...) {
    return ProgramEnd{255, true, CodeLoc{0xFFFF, 0xFFFE}, false, {}};
  }
}

void Apply(const ProgramEnd& e) {
  auto& st = g_chain.status;
  st.code = e.code;
  st.runtimeError = e.runtimeError;
  st.where = e.where;
  st.fault = e.fault;
}

}  // namespace

void EndProgram(int code) { throw ProgramEnd{code, false, {}, false, {}}; }
void EndProgramAtOnce(int code) { throw ProgramEnd{code, false, {}, true, {}}; }
void RunError(int dosError, CodeLoc where) {
  const FileFault& last = LastFileFault();
  RunError(dosError, where, last.dosError == dosError ? last : FileFault{});
}

void RunError(int dosError, CodeLoc where, FileFault fault) {
  fault.dosError = fault.op == FileOp::None ? 0 : dosError;
  throw ProgramEnd{dosError, true, where, false, std::move(fault)};
}

ExitChainState& ExitChain() { return g_chain; }

const ExitStatus& CurrentExit() { return g_chain.status; }

void InstallExitHandler(std::string name, std::function<void()> handler) {
  g_chain.handlers.push_back(ExitHandler{std::move(name), std::move(handler)});
}

int RunProgram(const std::function<void()>& body) {
  InstallSignals();
  auto& chain = g_chain;
  bool atOnce = false;
  try {
    body();
    Apply(ProgramEnd{0, false, {}, false, {}});
  } catch (...) {
    ProgramEnd e = FromCurrentException();
    Apply(e);
    atOnce = e.atOnce;
  }
  chain.status.chainRunning = true;
  // Newest first; a handler is taken off the chain before it runs, so that
  // an end asked for inside it goes on with the next older one.
  while (!atOnce && !chain.handlers.empty()) {
    ExitHandler h = std::move(chain.handlers.back());
    chain.handlers.pop_back();
    try {
      h.fn();
    } catch (...) {
      ProgramEnd e = FromCurrentException();
      Apply(e);
      atOnce = e.atOnce;
    }
  }
  chain.handlers.clear();
  chain.status.chainRunning = false;
  if (TerminalRestoreHook) {
    try {
      TerminalRestoreHook();
    } catch (...) {
    }
  }
  return chain.status.code;
}

bool HangupSignalled() { return g_chain.hangup.load(); }
bool TerminateSignalled() { return g_chain.terminate.load(); }

void CheckTerminateSignal() {
  if (g_chain.terminate.exchange(false)) EndProgram(0);
}

int SignalWakeFd() { return g_wake[0]; }

void DrainSignalWakeFd() {
  if (g_wake[0] < 0) return;
  char buf[64];
  while (read(g_wake[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace kf
