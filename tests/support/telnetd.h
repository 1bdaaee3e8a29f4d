// Debian's telnet daemon (inetutils-telnetd) on a loopback port for end-to-
// end tests, as a Linux BBS is reached: the daemon runs a program of the
// test's choice (its -E) for each caller on a pseudo-terminal, as the
// caller's standard input and output.
//
//   TelnetDaemon daemon({"/path/to/telnetd-bbs", root});
//   TmuxPane pane(TmuxPane::TelnetCommand(daemon.Port()));
//
// inetutils' telnetd has no listening mode of its own (its -D is a debug
// level); it expects the connection on its standard input, output and
// error, as inetd hands it over. So does this listener: each connection it
// accepts goes to a new telnetd on descriptors 0 to 2, with every other
// descriptor closed. The login program's words go through telnetd's own
// expansion of -E, which splits at blanks and gives "%" a meaning: paths
// with neither are passed as they are.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/caller.h"

namespace kf::test {

class TelnetDaemon {
 public:
  static constexpr const char* kProgram = "/usr/sbin/telnetd";
  // inetutils-telnetd is installed.
  static bool Available();

  explicit TelnetDaemon(std::vector<std::string> login);
  // Ends the daemons still running (a hang-up for their callers).
  ~TelnetDaemon();
  TelnetDaemon(const TelnetDaemon&) = delete;
  TelnetDaemon& operator=(const TelnetDaemon&) = delete;

  bool Ok() const { return listener_.Ok(); }
  int Port() const { return listener_.Port(); }

 private:
  void Run();
  void Start(int connection);

  std::vector<std::string> argv_;
  LoopbackListener listener_;
  int stop_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<pid_t> daemons_;
  std::thread thread_;
};

}  // namespace kf::test
