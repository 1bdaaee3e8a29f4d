// Waiting in tests: for a condition, with a deadline, never for a fixed
// time. A test that needs something to have happened waits until it can see
// it; the deadline only bounds how long a broken program is waited for.
#pragma once

#include <chrono>
#include <functional>

namespace kf::test {

// How long a test waits for what it expects to see, unless it says
// otherwise: long enough for a loaded machine and a sanitizer build.
constexpr int kPatienceMs = 15000;

class Deadline {
 public:
  explicit Deadline(int ms) : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
  // Milliseconds left, 0 once passed.
  int MsLeft() const;
  bool Passed() const { return MsLeft() == 0; }

 private:
  std::chrono::steady_clock::time_point end_;
};

// Checks done() until it holds (true) or timeoutMs passed (false, after one
// last check), pausing pollMs between checks.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kPatienceMs, int pollMs = 10);

}  // namespace kf::test
