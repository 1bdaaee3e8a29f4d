// The FOSSIL port operations over a caller's line.
#include "platform/line.h"
#include "runtime/com.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <thread>

#include "bbsfiles/raconfig.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/screen.h"
#include "platform/wait.h"
#include "runtime/comsetup.h"
#include "tests/support/line_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fault_plan.h"

using namespace std::string_literals;

namespace kf {
namespace {

using test::MsSince;
using test::ReadQuiet;
using test::SocketPair;
using test::WriteAll;

// The port state, the configuration, the clock, the line's wait descriptor and the exit chain are
// all process-wide. Setting them back around each test keeps one test's line or handlers from
// reaching the next.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some tests send after the peer has closed. An unhandled SIGPIPE would then kill the whole
    // test program before lost carrier could be checked.
    test::IgnoreSigpipe();
    Com() = ComState{};
    RaConfig() = RaConfigState{};
    ::unsetenv("DOOR_COM0");
    ::unsetenv("DOOR_COM1");
    // The port as it always spoke; the character set has tests of its own.
    ::setenv("DOOR_CHARSET", "cp437", 1);
  }
  void TearDown() override {
    ::unsetenv("DOOR_CHARSET");
    Com() = ComState{};
    // The fake clocks live on the stacks of the tests, so the global pointer must not outlast
    // them.
    SetClock(nullptr);
    SetWaitFd(WaitSource::Line, -1);
    ExitChain() = ExitChainState{};
    ::unsetenv("DOOR_COM0");
    ::unsetenv("DOOR_COM1");
  }
  // COM1 on the door side of sp.
  void OpenCom1(const SocketPair& sp, bool telnet = false) {
    ::setenv("DOOR_COM1", ((telnet ? "telnet:fd:" : "fd:") + std::to_string(sp.ours)).c_str(), 1);
    // Ports count from zero, so 0 is COM1 and goes with DOOR_COM1. The variable and the port must
    // both be set before ComInit opens the line.
    ComSetPort(0);
    ComInit();
  }
  // MODEM.RA's BreakOnPurge byte.
  static void SetBreakOnPurge(bool on) { RaConfig().modem.data()[10] = on ? 1 : 0; }
};

// Joins the cells row by row as raw screen bytes. The newline after each row means that a searched
// text matches only if it stands within one row.
std::string ScreenText() {
  std::string s;
  for (int row = 1; row <= LocalScreen::kRows; ++row) {
    for (int col = 1; col <= LocalScreen::kCols; ++col) s.push_back(char(Screen().At(col, row).ch));
    s.push_back('\n');
  }
  return s;
}

TEST_F(ComTest, NoPortOrLocalCallTouchesNoLine) {
  struct Case {
    const char* name;
    uint16_t port;
    bool localMode;
  };
  const Case cases[] = {{"port 255", kNoPort, false}, {"local call on COM1", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Com() = ComState{};
    SocketPair sp;
    ::setenv("DOOR_COM1", ("fd:" + std::to_string(sp.ours)).c_str(), 1);
    // A working line with keys waiting makes the zeros below meaningful: a port that looked at it
    // would report data.
    WriteAll(sp.peer, "keys");
    SetBreakOnPurge(true);
    FakeClock clock;
    SetClock(&clock);
    int64_t start = clock.MonotonicNs();
    // Created after the keys are written, so that the count covers the port calls alone.
    test::FaultPlan calls;  // no faults: it only counts

    Com().localMode = c.localMode;
    ComSetPort(c.port);
    ComInit();
    EXPECT_EQ(ComStatus(), 0);
    ComSendChar('x');
    ComSendString("text");
    EXPECT_EQ(ComReadChar(), 0);
    EXPECT_FALSE(ComCharReady());
    EXPECT_FALSE(ComCarrier());
    ComWaitSent();
    ComPurgeOutput();
    ComSetDTR(false);
    ComSetDTR(true);
    ComFlush();
    EXPECT_EQ(ComLineFd(), -1);
    ComDeinit();

    EXPECT_EQ(calls.Calls(), 0);
    EXPECT_EQ(clock.MonotonicNs(), start);  // not even the break waits
    EXPECT_EQ(ReadQuiet(sp.peer, 10), "");
    EXPECT_EQ(GetWaitFd(WaitSource::Line), -1);
    SetClock(nullptr);
  }
}

// ComInit reports a missing line by throwing ProgramEnd with code 0 and no runtime error, after
// showing the message and ringing three times.
TEST_F(ComTest, NoLineEndsTheProgramWithTheDriverMessage) {
  struct Case {
    const char* name;
    uint16_t port;
    const char* com1;
  };
  const Case cases[] = {
      {"COM0 without a line", 65535, nullptr},
      {"missing device", 0, "/nonexistent/ttyS0"},
      {"closed descriptor", 0, "fd:999"},
      {"bad value", 0, "telnet:/dev/ttyS0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Com() = ComState{};
    // A fresh screen keeps the message of the previous case from satisfying the search. It must
    // come before onBell is set, since it replaces the whole object.
    Screen() = LocalScreen{};
    int bells = 0;
    Screen().onBell = [&] { ++bells; };
    if (c.com1) ::setenv("DOOR_COM1", c.com1, 1);
    ComSetPort(c.port);
    try {
      ComInit();
      ADD_FAILURE() << "ComInit returned";
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.code, 0);
      EXPECT_FALSE(e.runtimeError);
    }
    EXPECT_NE(ScreenText().find("Unable to initialize fossil driver!!"), std::string::npos);
    EXPECT_EQ(bells, 3);
    EXPECT_FALSE(ComCarrier());
    ComDeinit();  // the exit that follows finds nothing to release
    // The callback holds a reference to bells, which ends with this pass of the loop.
    Screen().onBell = nullptr;
  }
}

// The values differ by single bits: 0x4000 for drained output, 0x0100 for a waiting key and 0x0080
// for carrier. An idle open line gives 0x4000 + 0x0080 = 0x4080, and a typed key makes it 0x4180.
TEST_F(ComTest, StatusWordReportsCarrierDataAndDrainedOutput) {
  SocketPair sp;
  OpenCom1(sp);
  EXPECT_EQ(ComStatus(), 0x4080);
  WriteAll(sp.peer, "k");
  EXPECT_EQ(ComStatus(), 0x4180);
  EXPECT_TRUE(ComCharReady());
  EXPECT_EQ(ComReadChar(), 'k');
  EXPECT_FALSE(ComCharReady());
  // Output the caller has not taken yet.
  test::FillSendQueue(sp.ours);
  ComSendString("waiting");
  // The full send queue keeps "waiting" from leaving, so 0x4000 goes out and only carrier is left.
  EXPECT_EQ(ComStatus(), 0x0080);
  // The caller hangs up after typing: carrier goes, the typed key stays.
  WriteAll(sp.peer, "z");
  sp.ClosePeer();
  EXPECT_FALSE(ComCarrier());
  // Carrier is gone and the "z" still waits: 0x4000 + 0x0100. The text that never left no longer
  // counts as pending once nobody can take it.
  EXPECT_EQ(ComStatus(), 0x4100);
  EXPECT_EQ(ComReadChar(), 'z');
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ComReadChar(), 0);  // nothing more can come: no wait
  EXPECT_LT(MsSince(start), 200);
}

TEST_F(ComTest, SendingWithoutCarrierIsSilentAndImmediate) {
  SocketPair sp;
  OpenCom1(sp);
  ComSendString("hello");
  ComSendChar('!');
  ComFlush();
  // Shows that the line worked while the peer was there, so the silence afterwards comes from the
  // lost carrier.
  EXPECT_EQ(ReadQuiet(sp.peer), "hello!");
  sp.ClosePeer();
  auto start = std::chrono::steady_clock::now();
  ComSendString(std::string(1 << 20, 'x'));
  // With 100000 calls inside a 500 ms limit, each may take about 5 microseconds on average, so
  // even a tiny wait per character would fail.
  for (int i = 0; i < 100000; ++i) ComSendChar('y');
  ComWaitSent();
  ComFlush();
  EXPECT_LT(MsSince(start), 500);
  EXPECT_FALSE(ComCarrier());
}

// The mode is looked at when something is sent: "a" and "bc" are dropped for good, not held until
// local mode ends.
TEST_F(ComTest, LocalModeDropsWhatIsSentOnAnOpenLine) {
  SocketPair sp;
  OpenCom1(sp);
  Com().localMode = true;
  ComSendChar('a');
  ComSendString("bc");
  Com().localMode = false;
  ComSendChar('d');
  ComFlush();
  EXPECT_EQ(ReadQuiet(sp.peer), "d");
}

TEST_F(ComTest, WaitSentHoldsWhileTheCallerStallsUntilCarrierDrops) {
  SocketPair sp;
  OpenCom1(sp);
  // The queue has to be full before "stuck" is sent, otherwise the text would drain and
  // ComWaitSent would return at once.
  test::FillSendQueue(sp.ours);
  ComSendString("stuck");
  std::thread hangup([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sp.ClosePeer();
  });
  auto start = std::chrono::steady_clock::now();
  ComWaitSent();
  int64_t took = MsSince(start);
  hangup.join();
  // The measurement starts after the thread does, so the wait can come out a little under the
  // thread's 300 ms.
  EXPECT_GE(took, 250);
  EXPECT_LT(took, 3000);
  EXPECT_FALSE(ComCarrier());
}

TEST_F(ComTest, PurgeDropsPendingOutputAndBreaksForHalfASecond) {
  for (bool breakOnPurge : {false, true}) {
    SCOPED_TRACE(breakOnPurge ? "BreakOnPurge" : "no break");
    Com() = ComState{};
    SocketPair sp;
    OpenCom1(sp);
    // Set after ComInit and still effective, because the setting matters only when the purge
    // happens.
    SetBreakOnPurge(breakOnPurge);
    FakeClock clock;
    SetClock(&clock);
    int64_t start = clock.MonotonicNs();
    // This stays in the port's own buffer, with no ComFlush to push it out. Bytes already handed
    // to the socket could not be taken back by the purge.
    ComSendString("never seen");
    ComPurgeOutput();
    // The fake clock counts nanoseconds, so 500000000 is the half second of the break, passed
    // without really sleeping.
    EXPECT_EQ(clock.MonotonicNs() - start, breakOnPurge ? 500000000 : 0);
    SetClock(nullptr);
    ComSendString("after");
    ComFlush();
    EXPECT_EQ(ReadQuiet(sp.peer), "after");
  }
}

TEST_F(ComTest, DtrLowHangsUp) {
  SocketPair sp;
  OpenCom1(sp);
  ComSendString("bye");
  ComSetDTR(false);
  EXPECT_FALSE(ComCarrier());
  // Text still pending when DTR drops is delivered before the connection closes. The read of 0
  // below is end of file, which proves the hang-up.
  EXPECT_EQ(ReadQuiet(sp.peer), "bye");
  char b;
  EXPECT_EQ(read(sp.peer, &b, 1), 0);
}

TEST_F(ComTest, DeinitReleasesAroundAProgramAndClosesAtExit) {
  SocketPair sp;
  // Stands for the descriptor the BBS keeps. With it open, closing the door's own descriptor does
  // not end the connection, but a shutdown of the socket would.
  int bbsCopy = dup(sp.ours);
  OpenCom1(sp, true);
  ASSERT_EQ(ReadQuiet(sp.peer), test::TelnetOffers());
  EXPECT_EQ(ComLineFd(), sp.ours);
  // Around a program: the connection and the descriptor stay.
  ComSendString("shell");
  // No ComFlush comes first: ComDeinit itself sends what is pending before it lets go of the line.
  ComDeinit();
  EXPECT_EQ(ReadQuiet(sp.peer), "shell");
  EXPECT_GE(fcntl(sp.ours, F_GETFD), 0);
  EXPECT_EQ(GetWaitFd(WaitSource::Line), -1);
  EXPECT_FALSE(ComCarrier());  // not ours while the program runs
  ComSetPort(0);
  ComInit();
  EXPECT_TRUE(ComCarrier());
  EXPECT_EQ(GetWaitFd(WaitSource::Line), sp.ours);
  EXPECT_EQ(ReadQuiet(sp.peer), "");  // no second round of telnet offers

  // At the end of the program: output drains, our descriptor closes, the
  // connection stays with the BBS.
  std::string received;
  std::thread caller([&] { received = ReadQuiet(sp.peer, 300); });
  int code = RunProgram([&] {
    // The same ComDeinit that left the descriptor open above closes it when it runs from the exit
    // chain.
    InstallExitHandler("line", [] {
      if (ComCarrier()) ComWaitSent();
      ComDeinit();
    });
    ComSendString("back to the BBS");
  });
  caller.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(received, "back to the BBS");
  EXPECT_EQ(fcntl(sp.ours, F_GETFD), -1);
  // The number is closed already and may be given to another file, so sp must not go on holding
  // it.
  sp.ours = -1;
  pollfd p{sp.peer, POLLIN | POLLRDHUP, 0};
  // Zero means the poll timed out: the caller sees neither more data nor a hang-up.
  EXPECT_EQ(poll(&p, 1, 20), 0);
  close(bbsCopy);
}

TEST_F(ComTest, HangupSignalIsLostCarrier) {
  SocketPair sp;
  OpenCom1(sp);
  bool before = false, after = true;
  RunProgram([&] {
    before = ComCarrier();
    // By default SIGHUP would end the process; inside RunProgram it becomes lost carrier, although
    // the socket is still open. The handler has run by the time raise returns, so the next line
    // can check it.
    raise(SIGHUP);
    after = ComCarrier();
    ComSendString("nobody listens");
    ComFlush();
  });
  EXPECT_TRUE(before);
  EXPECT_FALSE(after);
  EXPECT_EQ(ReadQuiet(sp.peer), "");
}

TEST_F(ComTest, TelnetCallerThroughThePort) {
  SocketPair sp;
  OpenCom1(sp, true);
  ASSERT_EQ(ReadQuiet(sp.peer), test::TelnetOffers());
  ComSendString("\xFF");
  ComSendChar('\xFF');
  ComFlush();
  // Byte 0xFF introduces telnet commands, so as data it is doubled: two sent bytes arrive as four,
  // from the string and the single-character call alike.
  EXPECT_EQ(ReadQuiet(sp.peer), "\xFF\xFF\xFF\xFF");
  // "y" passes, CR LF becomes one CR, the command FF F4 vanishes, "n" passes, and CR NUL becomes
  // CR, which leaves four keys. The s suffix keeps the NUL in the string.
  WriteAll(sp.peer, "y\r\n\xFF\xF4n\r\0"s);
  std::string keys;
  auto start = std::chrono::steady_clock::now();
  while (keys.size() < 4 && MsSince(start) < 2000)
    if (ComCharReady()) keys.push_back(ComReadChar());
  EXPECT_EQ(keys, "y\rn\r");
}

}  // namespace
}  // namespace kf
