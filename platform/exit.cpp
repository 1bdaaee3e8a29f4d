// The exit path: one chain of handlers, run once, whatever ended the program.
#include "platform/exit.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <vector>

#include "platform/clock.h"

namespace kf {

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

// Runs fn and tells whether it ended the program, and how: a ProgramEnd as
// thrown, memory exhausted or any other exception as a run-time error. Each
// kind is caught where it lands, so that an end is unwound once (a second
// throw to sort it out would walk the unwind tables again).
template <class Fn>
bool EndedBy(Fn&& fn, ProgramEnd* end) {
  try {
    fn();
    return false;
  } catch (ProgramEnd& e) {
    *end = std::move(e);
  } catch (const std::bad_alloc&) {
    *end = ProgramEnd{203, true, CodeLoc{0xFFFF, 0xFFFF}, false, {}};
  } catch (...) {
    *end = ProgramEnd{255, true, CodeLoc{0xFFFF, 0xFFFE}, false, {}};
  }
  return true;
}

size_t Columns(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The kept lines on standard error, each once, broken to 80 columns on a
// terminal; a file or pipe gets each as one line.
void WriteKeptLines() {
  if (g_chain.afterEnd.empty()) return;
  constexpr size_t kColumns = 80;
  const bool terminal = isatty(2) == 1;
  std::string out;
  for (const std::string& line : g_chain.afterEnd) {
    if (!terminal || Columns(line) <= kColumns) {
      out += line + "\n";
      continue;
    }
    for (const std::string& part : WrapColumns(line, kColumns, 2)) out += part + "\n";
  }
  g_chain.afterEnd.clear();
  for (size_t at = 0; at < out.size();) {
    ssize_t n = ::write(2, out.data() + at, out.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += size_t(n);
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
  ProgramEnd end;  // a body that returns ends with code 0
  EndedBy(body, &end);
  Apply(end);
  bool atOnce = end.atOnce;
  chain.status.chainRunning = true;
  // Newest first; a handler is taken off the chain before it runs, so that
  // an end asked for inside it goes on with the next older one.
  while (!atOnce && !chain.handlers.empty()) {
    ExitHandler h = std::move(chain.handlers.back());
    chain.handlers.pop_back();
    if (EndedBy(h.fn, &end)) {
      Apply(end);
      atOnce = end.atOnce;
    }
  }
  chain.handlers.clear();
  chain.status.chainRunning = false;
  if (chain.restoreTerminal) {
    try {
      chain.restoreTerminal();
    } catch (...) {
    }
  }
  WriteKeptLines();
  return chain.status.code;
}

void KeepForAfterEnd(std::string line) { g_chain.afterEnd.push_back(std::move(line)); }

const std::vector<std::string>& KeptForAfterEnd() { return g_chain.afterEnd; }

std::vector<std::string> WrapColumns(std::string_view text, size_t width, size_t indent) {
  std::vector<std::string> lines;
  std::string line;
  size_t used = 0;
  bool empty = true;  // no word on the line yet
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    const size_t w = Columns(word);
    if (!empty && used + 1 + w > width) {
      lines.push_back(line);
      line.assign(indent, ' ');
      used = indent;
      empty = true;
    }
    if (!empty) {
      line += ' ';
      ++used;
    }
    line += word;
    used += w;
    empty = false;
  }
  if (!empty || lines.empty()) lines.push_back(line);
  return lines;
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
