// What every fuzz target shares: a fresh runtime for each input, the
// caller at the far end of a socket pair, a fake clock, and a check that
// stops the run with a message when an invariant does not hold.
//
// The targets run in one process, input after input, so each input starts
// from fresh module state (ResetRuntime) and leaves through the same path a
// real end of call takes: an end of the program (ProgramEnd) is caught
// here, never seen by the fuzzer. Nothing here starts a program or touches
// the sysop's terminal (the console is "none").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <atomic>
#include <mutex>

#include "platform/exit.h"

namespace kf::fuzz {

// Stops the run when cond does not hold: the fuzzer keeps the input.
#define FUZZ_CHECK(cond, ...)                                                   \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, \
                   #cond);                                                      \
      ::kf::fuzz::Explain(__VA_ARGS__);                                         \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

inline void Explain() {}
inline void Explain(const std::string& s) { std::fprintf(stderr, "  %s\n", s.c_str()); }

// The input read front to back: option bytes first, the rest as data.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  uint16_t Word() {
    uint16_t lo = Byte();
    return uint16_t(lo | uint16_t(Byte()) << 8);
  }
  // The bytes up to the next occurrence of sep (dropped), or all the rest.
  std::string Until(std::string_view sep);
  std::string Rest() {
    std::string s(reinterpret_cast<const char*>(p_), size_t(end_ - p_));
    p_ = end_;
    return s;
  }
  std::string Take(size_t n);
  bool Empty() const { return p_ >= end_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Once per process: no sysop's terminal, SIGPIPE ignored, the fake clock.
void InitProcess();

// Every module state of the runtime, the display, the codes, the language,
// the message base and the door back to what a fresh program has.
void ResetRuntime();

// Runs body as a program's flow runs: an end of the program (carrier lost,
// a run-time error, an orderly stop) ends the body. Returns the exit code,
// or -1 when body returned by itself.
int RunCaught(const std::function<void()>& body);

// The caller at the far end of a socket pair that is the runtime's COM1
// (DOOR_COM1=fd:N, with telnet: in front when asked). Everything the door
// sends is read by a thread and counted, so output never blocks; the
// caller's keys are all sent at once, then the caller's side stops sending,
// so carrier drops once the door has read them.
//
// charset is what DOOR_CHARSET says while the line opens ("cp437", "utf8",
// "auto"; del what DOOR_DEL says, "" for the default); early bytes reach the
// line before it opens, so that a telnet answer to the terminal-type
// question is there when DOOR_CHARSET=auto waits for it.
struct LineSettings {
  bool telnet = false;
  const char* charset = "cp437";
  const char* del = "";
  std::string_view early;
};

class FuzzCaller {
 public:
  explicit FuzzCaller(const LineSettings& line);
  ~FuzzCaller();
  FuzzCaller(const FuzzCaller&) = delete;
  FuzzCaller& operator=(const FuzzCaller&) = delete;

  void Type(std::string_view keys);
  // No more keys: the caller's side is shut for writing.
  void StopTyping();
  size_t Received() const { return received_.load(); }
  // The bytes received so far (the first kKeptBytes of them), once at
  // least n have come or waitMs of the real clock have passed.
  static constexpr size_t kKeptBytes = 1 << 20;
  std::string ReceivedBytes(size_t n = 0, int waitMs = 0) const;

 private:
  int peer_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> received_{0};
  mutable std::mutex keptLock_;
  std::string kept_;
  std::thread reader_;
};

// A started door runtime with the output channel installed for a caller on
// a FuzzCaller line. Its call guard ends the call (exit code 0) when carrier
// is gone and nothing is left to read, or after pollBudget polls, the way
// the inactivity limit ends a call whose caller does nothing.
struct DoorRuntime {
  enum class Mode { Plain, Ansi, Avatar };
  DoorRuntime(Mode mode, const LineSettings& line, bool textCodes, int pollBudget = 5000);
  ~DoorRuntime();
  FuzzCaller caller;
  int polls = 0;
};

// Whether a check named on KF_FUZZ_CHECKS (names separated by commas, or
// "all") is on. Such a check holds the programs to a behaviour that is not
// built yet; it is off by default so that the corpora replay as tests, and
// turned on by the run that looks for it.
bool CheckIsOn(const char* name);

// A host path as absolute and without "." and ".." (symbolic links are not
// followed): where the kernel would look for it.
std::string LexicalPath(const std::string& path);
// True when path (made lexical) is dir or lies below it.
bool PathIsInside(const std::string& path, const std::string& dir);

// The bytes the process holds on its heap now (the sanitizer's count in a
// sanitizer build), for bounds on what a decoder keeps.
size_t HeapInUse();

// The local screen's cursor and text window lie inside the 80 by 25 screen
// and the window is not empty; with inWindow, the cursor is also inside the
// window (only a restored screen may put it elsewhere).
void CheckScreen(const char* where, bool inWindow = false);
// The key queues and the channel's buffers are no larger than their limits.
void CheckQueues(const char* where);

}  // namespace kf::fuzz
