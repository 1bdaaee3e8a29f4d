// A pseudo-terminal that stands in for the sysop's terminal: the code under
// test opens its terminal side (Path(), e.g. as DOOR_CONSOLE), the test
// types on the other side as a keyboard would and reads back what was sent
// to the screen.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kf::test {

class PtyTerminal {
 public:
  explicit PtyTerminal(int cols = 80, int rows = 25);
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // The terminal side, for the code under test to open.
  const std::string& Path() const { return path_; }
  // A descriptor of the terminal side, open while this lives.
  int TerminalFd() const { return slave_; }

  // Sends bytes as the terminal's keyboard does, and returns once all of
  // them can be read on the terminal side.
  void Type(std::string_view bytes);
  // Everything written to the terminal since the last call, once nothing
  // more has come for quietMs.
  std::string TakeOutput(int quietMs = 50);
  // The terminal window takes a new size.
  void Resize(int cols, int rows);

 private:
  void Read();
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::mutex mutex_;
  std::string output_;
  uint64_t received_ = 0;  // bytes read so far, to tell when output stops
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace kf::test
