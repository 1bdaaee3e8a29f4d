// The real kerfal waiting on its caller: how soon it lets go of a line
// whose caller hung up, and how seldom it wakes while nothing happens (idle
// at a field, for minutes too, a caller who stopped reading). Wake-ups are
// the program's voluntary context switches, read from /proc.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/kerfal_cfg.h"
#include "tests/support/node.h"
#include "tests/support/programs.h"
#include "tests/support/ra_files.h"
#include "tests/support/wait.h"

namespace kf::test {
namespace {

const std::string kScreen1End = "05-06-70";  // the last default of screen 1

class DoorWaits : public ::testing::Test {
 protected:
  DoorWaits() : node_("kerfal") {
    node_.exitInfo.baudRate = 38400;
    node_.exitInfo.userName = "John Doe";
    node_.exitInfo.userCity = "Amsterdam";
    node_.exitInfo.securityLevel = 10;
    node_.config.logFileName = node_.InSystem("RA.LOG");
    node_.CopyDoorScreens();
    WriteFileText(node_.DoorDir() + "/KERFAL.CFG", KerfalCfg{}.Text());
    node_.WriteFiles();
  }
  DoorProcess AtField() {
    RunOptions o;
    o.caller = true;
    DoorProcess p = node_.Run(o);
    EXPECT_TRUE(p.ReadUntil(kScreen1End)) << p.Received() << p.Stderr();
    return p;
  }
  // Wake-ups of the program over about ms milliseconds, and the time taken.
  static long WakeUpsOver(DoorProcess& p, int ms, double* seconds) {
    const long before = VoluntaryWakeUps(p.Pid());
    const auto t0 = std::chrono::steady_clock::now();
    // Not a wait for a condition: the span over which wake-ups are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return VoluntaryWakeUps(p.Pid()) - before;
  }
  Node node_;
};

// Hung up at a field, again and again: each time the door sees it well
// within the second it used to sleep before it looked at the line again.
// What is timed is the door's own "Carrier lost." in the log, not the end
// of the process, whose teardown a loaded machine or a sanitizer's leak
// check may stretch past a second without the door having waited at all.
TEST_F(DoorWaits, HangUpAtAFieldEndsTheDoorAtOnce) {
  const std::string log = node_.InSystem("RA.LOG");
  for (int i = 0; i < 10; ++i) {
    DoorProcess p = AtField();
    const size_t before = ReadFileText(log).size();
    const auto t0 = std::chrono::steady_clock::now();
    p.CloseCaller();
    const bool seen = WaitUntil(
        [&] { return ReadFileText(log).find("Carrier lost.", before) != std::string::npos; }, 2000, 1);
    const int64_t ms = MsSince(t0);
    EXPECT_TRUE(seen) << "try " << i;
    EXPECT_LT(ms, 500) << "try " << i;
    EXPECT_EQ(p.Wait(), 0);
  }
}

// Idle at a field with no sysop's console on a socket line: nothing is due
// before the next minute, so the door does not wake at all in two seconds.
TEST_F(DoorWaits, IdleAtAFieldWithoutConsoleSleepsUntilTheMinute) {
  DoorProcess p = AtField();
  double s = 0;
  EXPECT_LE(WakeUpsOver(p, 2000, &s), 1) << "in " << s << " s";
  EXPECT_TRUE(p.Running());
}

// Idle at a field for three minutes and a quarter, with no sysop's console,
// on a clock 25 times as fast: the door wakes exactly once a minute, each
// time for the minute and the inactivity step together, and the third
// brings the inactivity warning.
TEST_F(DoorWaits, IdleAtAFieldWithoutConsoleWakesOnceAMinute) {
  RunOptions o;
  o.caller = true;
  o.fakeTime = FakeTime("2024-03-02 12:34:00", "x25");
  const auto start = std::chrono::steady_clock::now();
  DoorProcess p = node_.Run(o);
  ASSERT_TRUE(p.ReadUntil(kScreen1End)) << p.Received() << p.Stderr();
  // Asleep at the field well before its first minute (2.4 s here).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long before = VoluntaryWakeUps(p.Pid());
  ASSERT_LT(MsSince(start), 50'000 / 25) << "the door came to its field too late to count its first minute";
  // Not a wait for a condition: 195 s of the door's clock since it started.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(195'000 / 25));
  const long after = VoluntaryWakeUps(p.Pid());
  ASSERT_LT(MsSince(start), 230'000 / 25) << "the test was held up past the fourth minute's wake-up";
  EXPECT_EQ(after - before, 3);
  EXPECT_TRUE(p.ReadUntil("You are about to be disconnected for inactivity!")) << p.Received();
  EXPECT_TRUE(p.Running());
}

// A caller who stopped reading while a screen far larger than the line's
// buffer goes out: the door waits for the line instead of looking again
// and again.
TEST_F(DoorWaits, CallerWhoStoppedReadingWakesTheDoorSeldom) {
  std::string art;
  while (art.size() < 3'000'000) art += "\x1b[1;34m\xdb\xdb\xb1\xb0 stopped caller \xb0\xb1\xdb\xdb\r\n";
  WriteFileText(node_.DoorDir() + "/kerfal-1.ans", art);
  RunOptions o;
  o.caller = true;
  DoorProcess p = node_.Run(o);
  // The line is full once the door has written what the socket holds.
  ASSERT_TRUE(WaitUntil([&] { return VoluntaryWakeUps(p.Pid()) > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double s = 0;
  const long n = WakeUpsOver(p, 2000, &s);
  EXPECT_LE(double(n) / s, 2.5) << n << " in " << s << " s";
}

// Callers who flood the door at a field with keys it answers (a bell) or
// with telnet questions (each answered), and who read nothing of what the
// door sends: once the door cannot send its answers it stops reading and
// sleeps until the line takes output again, instead of finding the line
// readable again and again. (Each flood is sent for a while, as much as the
// line takes.)
TEST_F(DoorWaits, FloodFromACallerWhoStoppedReadingDoesNotKeepTheDoorBusy) {
  struct Case {
    const char* name;
    bool telnet;
    std::string unit;
  };
  const Case cases[] = {
      {"telnet questions, each answered", true, "\xFF\xFD\x63"},   // DO 99: WONT 99
      {"keys the field refuses, each a bell", false, "~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o;
    o.caller = true;
    o.telnet = c.telnet;
    DoorProcess p = node_.Run(o);
    ASSERT_TRUE(p.ReadUntil(kScreen1End)) << p.Received() << p.Stderr();
    std::string block;
    while (block.size() < 65536) block += c.unit;
    const double cpu0 = CpuSeconds(p.Pid());
    const auto t0 = std::chrono::steady_clock::now();
    size_t sent = 0;
    while (MsSince(t0) < 800) {
      sent += p.SendWhatFits(block);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double cpu = CpuSeconds(p.Pid()) - cpu0;
    EXPECT_LT(cpu, 0.25) << sent << " bytes sent";
    EXPECT_TRUE(p.Running());
  }
}

}  // namespace
}  // namespace kf::test
