/*
 * Measures waits on the steady clock, so a change of the system time neither shortens nor
 * stretches them.
 */
#include "tests/support/wait.h"

#include <algorithm>
#include <thread>

namespace kf::test {

int Deadline::MsLeft() const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : int(left.count());
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs, int pollMs) {
  Deadline deadline(timeoutMs);
  for (;;) {
    if (done()) return true;
    int left = deadline.MsLeft();
    if (left == 0) return done();
    // The shorter of the two, so a long pollMs does not sleep past the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, pollMs)));
  }
}

}  // namespace kf::test
