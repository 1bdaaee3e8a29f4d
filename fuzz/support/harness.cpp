/*
 * Gives each fuzz input a freshly reset door runtime with a caller on a socket pair. DoorRuntime
 * resets the module state, lets FuzzCaller open the line on it, then installs the output channel
 * and the call guard. While the target writes, a reader thread drains the caller's end; a
 * ProgramEnd thrown on the way is turned into an exit code by RunCaught. The Check functions
 * compare the shared module state with fixed bounds and abort when one is exceeded.
 */
#include "fuzz/support/harness.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "bbsfiles/language.h"
#include "bbsfiles/msgbase.h"
#include "bbsfiles/nodefiles.h"
#include "bbsfiles/raconfig.h"
#include "console/guards.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "display/codes.h"
#include "display/display.h"
#include "door/answers.h"
#include "doorcfg/doorcfg.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "platform/wait.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/comsetup.h"
#include "runtime/init.h"
#include "runtime/keys.h"
#include "runtime/modes.h"
#include "runtime/runner.h"
#include "runtime/slots.h"
#include "tests/support/caller_fixture.h"
#include "tests/support/module_state.h"
#include "tests/support/fake_clock.h"

namespace kf::fuzz {

std::string Input::Until(std::string_view sep) {
  std::string_view rest(reinterpret_cast<const char*>(p_), size_t(end_ - p_));
  size_t at = rest.find(sep);
  if (at == std::string_view::npos) return Rest();
  std::string s(rest.substr(0, at));
  // Steps over the separator too: with "ab,cd" and "," at is 2, so p_ moves 3 and the next read
  // starts at "c".
  p_ += at + sep.size();
  return s;
}

std::string Input::Take(size_t n) {
  size_t have = size_t(end_ - p_);
  // Cut to what is left, so p_ never passes end_: asking for 10 with 4 left gives those 4.
  if (n > have) n = have;
  std::string s(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  return s;
}

namespace {

FakeClock* TheClock() {
  // Allocated once and never deleted, so the pointer handed to SetClock stays valid until the
  // process exits.
  static FakeClock* clock = new FakeClock;
  return clock;
}

}  // namespace

void InitProcess() {
  static bool done = [] {
    setenv("DOOR_CONSOLE", "none", 1);
    // A write to a socket whose other end is closed then fails with EPIPE instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

void ResetRuntime() {
  InitProcess();
  // The line goes first, closed as at the end of a program.
  if (Com().line) Com().line->Close();
  ExitChain() = ExitChainState{};
  // Every module's state, as the tests reset it.
  test::ResetDoorState();
  SetDoorConfig(DoorConfig{});
  *TheClock() = FakeClock{};
  SetClock(TheClock());
}

// Catches ProgramEnd alone; another exception passes through to the fuzzer.
int RunCaught(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramEnd& e) {
    return e.code;
  }
  return -1;
}

FuzzCaller::FuzzCaller(const LineSettings& line) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
  peer_ = sv[0];
  std::string value = std::string(line.telnet ? "telnet:" : "") + "fd:" + std::to_string(sv[1]);
  setenv("DOOR_COM1", value.c_str(), 1);
  setenv("DOOR_CHARSET", line.charset, 1);
  setenv("DOOR_DEL", line.del, 1);
  // Sent before ComInit, these bytes wait in the kernel's socket buffer and are there when the
  // line opens.
  Type(line.early);
  ComSetPort(0);
  ComInit();
  unsetenv("DOOR_COM1");
  unsetenv("DOOR_CHARSET");
  unsetenv("DOOR_DEL");
  reader_ = std::thread([this] {
    char buf[16384];
    while (!stop_.load()) {
      pollfd p{peer_, POLLIN, 0};
      // The 2 ms limit lets the loop see stop_ on a quiet line; with an endless wait the
      // destructor's join could hang.
      if (poll(&p, 1, 2) <= 0) continue;
      ssize_t n = read(peer_, buf, sizeof buf);
      if (n <= 0) break;
      {
        std::lock_guard<std::mutex> hold(keptLock_);
        // Takes only the room left: with 1048570 bytes kept, a read of 16 adds 6, while received_
        // still grows by 16.
        if (kept_.size() < kKeptBytes) kept_.append(buf, std::min(size_t(n), kKeptBytes - kept_.size()));
      }
      // Raised after the bytes are kept, so whoever sees the new count also finds them in kept_.
      received_ += size_t(n);
    }
  });
}

FuzzCaller::~FuzzCaller() {
  stop_ = true;
  // Joined before peer_ is closed, so the thread never polls a descriptor number that has been
  // closed or reused.
  reader_.join();
  close(peer_);
}

void FuzzCaller::Type(std::string_view keys) {
  size_t done = 0;
  while (done < keys.size()) {
    // A write may take only part of the keys; done marks where the next one goes on.
    ssize_t n = write(peer_, keys.data() + done, keys.size() - done);
    if (n <= 0) std::abort();  // inputs are kept far below the socket's room
    done += size_t(n);
  }
}

// Only the sending half is shut: the door reads the queued keys and then end of file, while its
// output still reaches the reader thread.
void FuzzCaller::StopTyping() { shutdown(peer_, SHUT_WR); }

std::string FuzzCaller::ReceivedBytes(size_t n, int waitMs) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // With the default arguments this loop is skipped and the bytes kept so far are returned at
  // once.
  while (received_.load() < n && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::lock_guard<std::mutex> hold(keptLock_);
  return kept_;
}

#if defined(__SANITIZE_ADDRESS__)
#define KF_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KF_HEAP_FROM_SANITIZER 1
#endif
#endif

#ifdef KF_HEAP_FROM_SANITIZER
extern "C" size_t __sanitizer_get_current_allocated_bytes();
// The sanitizer puts its own allocator in place of the C library's, so mallinfo2 would not count
// these allocations.
size_t HeapInUse() { return __sanitizer_get_current_allocated_bytes(); }
#else
size_t HeapInUse() { return mallinfo2().uordblks; }
#endif

bool CheckIsOn(const char* name) {
  const char* v = getenv("KF_FUZZ_CHECKS");
  if (!v) return false;
  std::string_view list(v);
  if (list == "all") return true;
  for (size_t i = 0; i <= list.size();) {
    size_t j = list.find(',', i);
    if (j == std::string_view::npos) j = list.size();
    // Compares whole names: "ab,cd" turns on "cd" but not "c".
    if (list.substr(i, j - i) == name) return true;
    i = j + 1;
  }
  return false;
}

// Splits at slashes and rebuilds from the parts kept: "/a/./b//../c" becomes "/a/c". The result
// has no trailing slash unless it is "/" itself.
std::string LexicalPath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') full = CurrentHostDir() + "/" + full;
  std::vector<std::string> parts;
  for (size_t i = 0; i <= full.size();) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      // At the root ".." has nothing to remove and stays there, as in the kernel.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

bool PathIsInside(const std::string& path, const std::string& dir) {
  const std::string p = LexicalPath(path), d = LexicalPath(dir);
  // The test below would look for a slash at p[1] and refuse "/tmp", so the root is settled here.
  if (d == "/") return true;
  // The slash after the prefix keeps "/tmp/ab" from counting as inside "/tmp/a".
  return p == d || (p.size() > d.size() && p.compare(0, d.size(), d) == 0 && p[d.size()] == '/');
}

DoorRuntime::DoorRuntime(Mode mode, const LineSettings& line, bool textCodes, int pollBudget)
    : caller((ResetRuntime(), line)) {
  Frame().doorStarted = true;
  ExitInfo().Set(ei::StatusLineMode, 10);
  InstallOutputChannel();
  Terminal().ansiMode = mode == Mode::Ansi;
  Terminal().avatarMode = mode == Mode::Avatar;
  if (textCodes) {
    Slots().expandControlCode = ExpandControlCode;
    Slots().measureControlCode = ControlCodeText;
  }
  Slots().checkCall = [this, pollBudget] {
    CheckQueues("poll");
    // The text commands of CONFIG.RA stay off: no program ever runs here.
    FUZZ_CHECK(Codes().commandText.empty());
    // With a budget of 200 the 201st poll ends the call.
    if (++polls > pollBudget) EndProgram(0);
    // Lost carrier is not enough: characters still on the line or in the key queue are used up
    // first.
    if (!ComCarrier() && !ComCharReady() && Keys().remoteKeys.empty()) EndProgram(0);
  };
}

// The body runs before the caller member is destroyed, so the reader thread is still draining
// while the line closes.
DoorRuntime::~DoorRuntime() {
  RemoveOutputChannel();
  // As at the end of a program: what the line holds goes out and our end of
  // the socket pair is closed (an inherited descriptor outlives the line).
  if (Com().line) Com().line->Close();
  Com() = ComState{};
  SetWaitFd(WaitSource::Line, -1);
}

void CheckScreen(const char* where, bool inWindow) {
  const LocalScreen& s = Screen();
  std::string at = std::string("at ") + where + ": cursor " + std::to_string(s.CursorX()) + "," +
                   std::to_string(s.CursorY()) + " window " + std::to_string(s.WinLeft()) + "," +
                   std::to_string(s.WinTop()) + "-" + std::to_string(s.WinRight()) + "," +
                   std::to_string(s.WinBottom());
  FUZZ_CHECK(s.CursorX() >= 1 && s.CursorX() <= LocalScreen::kCols, at);
  FUZZ_CHECK(s.CursorY() >= 1 && s.CursorY() <= LocalScreen::kRows, at);
  // Columns count from 1, and a window one column wide (left equal to right) passes.
  FUZZ_CHECK(s.WinLeft() >= 1 && s.WinLeft() <= s.WinRight() && s.WinRight() <= LocalScreen::kCols, at);
  FUZZ_CHECK(s.WinTop() >= 1 && s.WinTop() <= s.WinBottom() && s.WinBottom() <= LocalScreen::kRows, at);
  if (inWindow)
    FUZZ_CHECK(s.CursorX() >= s.WinLeft() && s.CursorX() <= s.WinRight() &&
                   s.CursorY() >= s.WinTop() && s.CursorY() <= s.WinBottom(),
               at);
}

void CheckQueues(const char* where) {
  std::string at = std::string("at ") + where;
  // A source is read only while its queue is below 250, and one read queues
  // at most three bytes (ESC [ x).
  FUZZ_CHECK(Keys().remoteKeys.size() <= 252, at + ": " + std::to_string(Keys().remoteKeys.size()));
  // The same bound as for remote keys: 249 queued plus 3 from one read makes 252.
  FUZZ_CHECK(Keys().localKeys.size() <= 252, at);
  FUZZ_CHECK(Channel().buffer.size() <= 128, at);
  FUZZ_CHECK(Channel().avatar.Collected() <= 260, at);
  FUZZ_CHECK(Channel().ansi.ParamCount() <= 101, at);  // 101: past the last
  const CodesState& c = Codes();
  FUZZ_CHECK(c.codeSequence.size() <= 10, at);
  FUZZ_CHECK(c.colourCodeText.size() <= 3, at);
  FUZZ_CHECK(c.textCodeText.size() <= 4, at);
  FUZZ_CHECK(c.displayNameText.size() <= 81, at);
  FUZZ_CHECK(c.commandText.size() <= 81, at);
}

}  // namespace kf::fuzz
