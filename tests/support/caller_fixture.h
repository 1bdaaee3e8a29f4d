// A fresh runtime for terminal and channel tests, with the caller at the
// far end of a socket pair (DOOR_COM1=fd:N) so that a test reads exactly
// the bytes the caller received.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "platform/screen.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/comsetup.h"
#include "runtime/init.h"
#include "runtime/keys.h"
#include "runtime/slots.h"
#include "runtime/terminal.h"
#include "tests/support/caller.h"
#include "tests/support/module_state.h"

namespace kf::test {

enum class Mode { Plain, Ansi, Avatar };

inline void ResetRuntime() { ResetRuntimeState(); }

// The caller's end of the line: a socket pair whose other end is the
// runtime's COM1 (DOOR_COM1=fd:N), speaking code page 437 as the port
// always did unless DOOR_CHARSET says otherwise (the character set has
// tests of its own).
class CallerSocket {
 public:
  CallerSocket() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
    caller_ = CallerEnd(sv[0]);
    std::string value = "fd:" + std::to_string(sv[1]);
    ::setenv("DOOR_COM1", value.c_str(), 1);
    const bool charsetGiven = std::getenv("DOOR_CHARSET") != nullptr;
    if (!charsetGiven) ::setenv("DOOR_CHARSET", "cp437", 1);
    ComSetPort(0);
    ComInit();
    if (!charsetGiven) ::unsetenv("DOOR_CHARSET");
  }
  ~CallerSocket() {
    ComDeinit();
    caller_.Close();
    ::unsetenv("DOOR_COM1");
  }
  CallerSocket(const CallerSocket&) = delete;
  CallerSocket& operator=(const CallerSocket&) = delete;

  // The caller's end of the socket pair.
  int Fd() const { return caller_.Fd(); }

  // Everything sent since the last call. The line writes what it holds at
  // each flush; what did not fit into the socket goes out at the next one.
  std::string Received() {
    for (;;) {
      ComFlush();
      size_t before = caller_.Received().size();
      caller_.ReadAvailable();
      if (caller_.Received().size() == before) break;
    }
    std::string out = caller_.Received();
    caller_.ClearReceived();
    return out;
  }

 private:
  CallerEnd caller_;
};

// A started door runtime with the channel installed, for a caller in the
// given mode; no status page (the window is the whole screen) unless a
// test sets one.
class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRuntime();
    line_ = std::make_unique<CallerSocket>();
    Frame().doorStarted = true;
    ExitInfo().Set(ei::StatusLineMode, 10);
    InstallOutputChannel();
    SetMode(Mode::Ansi);
  }
  void TearDown() override {
    RemoveOutputChannel();
    line_.reset();
    ResetRuntime();
  }
  void SetMode(Mode m) {
    Terminal().ansiMode = m == Mode::Ansi;
    Terminal().avatarMode = m == Mode::Avatar;
  }
  // A status page on rows 24 and 25: the text window is rows 1 to 23.
  void ShowStatusPage() {
    ExitInfo().Set(ei::StatusLineMode, 1);
    Screen().SetWindow(1, 1, 80, 23);
  }
  std::string Sent() { return line_->Received(); }
  // The local screen's text of a row, columns from..to.
  static std::string LocalText(int row, int from = 1, int to = 80) {
    std::string s;
    for (int c = from; c <= to; ++c) s.push_back(char(Screen().At(c, row).ch));
    return s;
  }
  static void Home(int col, int row) { Screen().SetCursorRaw(col, row); }

  std::unique_ptr<CallerSocket> line_;
};

}  // namespace kf::test
