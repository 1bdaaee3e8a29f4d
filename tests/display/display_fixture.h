// A started door runtime for display and text-code tests: the output
// channel installed with the text codes in its slot, and the caller at the
// far end of a socket pair (DOOR_COM1=fd:N), so a test sees exactly the
// bytes the caller received and the local screen beside them.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/ioctl.h>
#include <memory>
#include <string>

#include "bbsfiles/language.h"
#include "bbsfiles/raconfig.h"
#include "display/codes.h"
#include "display/display.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/exitinfo.h"
#include "runtime/frame.h"
#include "runtime/keys.h"
#include "runtime/slots.h"
#include "runtime/terminal.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vterm_screen.h"

namespace kf::test {

enum class CallerMode { Plain, Ansi, Avatar };

inline void ResetDisplayRuntime() {
  Terminal() = TerminalState{};
  Channel() = ChannelState{};
  Screen() = LocalScreen{};
  Keys() = KeysState{};
  Slots() = RuntimeSlots{};
  Frame() = FrameState{};
  ExitInfoModule() = ExitInfoState{};
  RaConfig() = RaConfigState{};
  Com() = ComState{};
  Codes() = CodesState{};
  Display() = DisplayState{};
  CloseLanguage();
  Language() = LanguageState{};
}

class DisplayRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDisplayRuntime();
    SetClock(&clock_);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    caller_ = sv[0];
    reader_ = std::thread([this] { ReadCaller(); });
    std::string value = "fd:" + std::to_string(sv[1]);
    ::setenv("DOOR_COM1", value.c_str(), 1);
    ComSetPort(0);
    ComInit();
    Frame().doorStarted = true;
    Frame().startDir = start_.path() + "/";
    Frame().homeDir = home_.path() + "/";
    RaConfig().systemDir = system_.path() + "/";
    ExitInfo().Set(ei::StatusLineMode, 10);
    ExitInfo().Set(ei::ScreenLines, 24);
    Slots().expandControlCode = ExpandControlCode;
    Slots().measureControlCode = ControlCodeText;
    Slots().checkCall = [this] {
      ++polls_;
      if (onPoll_) onPoll_(polls_);
    };
    InstallOutputChannel();
    SetMode(CallerMode::Ansi);
  }
  void TearDown() override {
    RemoveOutputChannel();
    ComDeinit();
    stop_ = true;
    reader_.join();
    ::close(caller_);
    ::unsetenv("DOOR_COM1");
    ResetDisplayRuntime();
    SetClock(nullptr);
  }
  void SetMode(CallerMode m) {
    Terminal().ansiMode = m == CallerMode::Ansi;
    Terminal().avatarMode = m == CallerMode::Avatar;
  }
  // Keys typed by the caller.
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(caller_, keys.data(), keys.size()), ssize_t(keys.size()));
  }
  // Everything the caller received since the last call.
  std::string Sent() {
    ComFlush();
    size_t last = size_t(-1);
    // Done when the line holds nothing more for the caller's side, nothing
    // waits unread at that side, and the reader has taken it all (a loaded
    // machine may schedule the reader late).
    for (int stable = 0, rounds = 0; stable < 2 && rounds < 2500; ++rounds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
      ComFlush();
      int unread = 0;
      ::ioctl(caller_, FIONREAD, &unread);
      std::lock_guard<std::mutex> lock(mutex_);
      stable = (received_.size() == last && unread == 0 && (ComStatus() & 0x4000)) ? stable + 1 : 0;
      last = received_.size();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = std::move(received_);
    received_.clear();
    return out;
  }
  // The caller's terminal reads all the time, as a real one does, so that
  // the line drains.
  void ReadCaller() {
    char buf[8192];
    while (!stop_) {
      pollfd p{caller_, POLLIN, 0};
      if (::poll(&p, 1, 2) <= 0) continue;
      ssize_t n = ::read(caller_, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buf, size_t(n));
    }
  }
  static std::string LocalRow(int row) {
    std::string s;
    for (int c = 1; c <= LocalScreen::kCols; ++c) s.push_back(char(Screen().At(c, row).ch));
    return s;
  }
  static std::string LocalAll() {
    std::string s;
    for (int r = 1; r <= LocalScreen::kRows; ++r) s += LocalRow(r) + "\n";
    return s;
  }

  FakeClock clock_;
  int caller_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
  int polls_ = 0;
  std::function<void(int)> onPoll_;
  TempDir start_, home_, system_;
};

inline size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace kf::test
