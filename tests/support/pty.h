// A pseudo-terminal for tests: the master side the test holds, the slave a
// program opens as a serial line or as the sysop's terminal
// (DOOR_CONSOLE=PATH), with the window size a terminal of that size has.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/wait.h"

namespace kf::test {

struct Pty {
  int master = -1;
  std::string slave;  // the slave's path, empty when none could be made

  explicit Pty(int cols = 80, int rows = 25);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Ok() const { return master >= 0 && !slave.empty(); }
  // The other side goes away: a program on the slave sees a hang-up.
  void CloseMaster();

  // The bytes a program wrote to the slave, as the terminal receives them.
  // Waits until what arrived holds needle (true) or timeoutMs passed.
  bool ReadUntil(std::string_view needle, int timeoutMs = kPatienceMs);
  // Takes what has arrived, without waiting.
  void ReadAvailable();
  const std::string& Received() const { return received_; }
  void ClearReceived() { received_.clear(); }
  // Typed at the terminal.
  void Type(std::string_view bytes);

 private:
  void ReadOnce();
  std::string received_;
};

}  // namespace kf::test
