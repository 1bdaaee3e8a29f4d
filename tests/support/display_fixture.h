// A started door runtime for display and text-code tests: the door runtime
// of tests/support/caller_fixture.h with the layers wired as the door wires
// them (WireDoorLayers), a fake clock, the BBS directories, and a caller's terminal that
// reads all the time, so a test sees exactly the bytes the caller received
// and the local screen beside them.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "bbsfiles/language.h"
#include "display/codes.h"
#include "display/display.h"
#include "doorstart/wiring.h"
#include "platform/clock.h"
#include "runtime/callercharset.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/caller_fixture.h"

namespace kf::test {


// The door's runtime in this process as the door start-up leaves it for a
// remote ANSI caller whose line speaks code page 437: the line on
// descriptor fd (DOOR_COM1=fd:N, telnet:fd:N when asked), the output channel
// and the layers wired. The caller of it unsets DOOR_COM1 again.
inline void StartDoorRuntimeOn(int fd, bool telnet = false) {
  ResetDoorState();
  WireDoorLayers();
  ::setenv("DOOR_COM1", ((telnet ? "telnet:fd:" : "fd:") + std::to_string(fd)).c_str(), 1);
  CallerCharsetState& cs = CallerCharset();
  cs.settingsRead = cs.decided = true;
  cs.setting = CharsetSetting::Cp437;
  ComSetPort(0);
  ComInit();
  Frame().doorStarted = true;
  ExitInfo().Set(ei::StatusLineMode, 10);
  Terminal().ansiMode = true;
  InstallOutputChannel();
}

class DisplayRuntimeTest : public DoorTest {
 protected:
  void SetUp() override {
    ResetDoorState();
    SetClock(&clock_);
    DoorTest::SetUp();
    caller_ = line_->Fd();
    reader_ = std::thread([this] { ReadCaller(); });
    Frame().startDir = start_.path() + "/";
    Frame().homeDir = home_.path() + "/";
    RaConfig().systemDir = system_.path() + "/";
    ExitInfo().Set(ei::ScreenLines, 24);
    WireDoorLayers();  // as the door start-up wires it
    Slots().checkCall = [this] {
      ++polls_;
      if (onPoll_) onPoll_(polls_);
    };
  }
  void TearDown() override {
    // The line is released while the caller still reads, so that what it
    // holds can drain.
    RemoveOutputChannel();
    ComDeinit();
    stop_ = true;
    reader_.join();
    DoorTest::TearDown();
    ResetDoorState();
    SetClock(nullptr);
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
  static std::string LocalAll() {
    std::string s;
    for (int r = 1; r <= LocalScreen::kRows; ++r) s += LocalText(r) + "\n";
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
