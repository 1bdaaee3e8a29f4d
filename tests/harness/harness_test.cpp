// The shared test helpers where later tests lean on them: a program on the
// fast clock is the process the test runs and leaves nothing behind, panes
// run side by side in UTF-8 and reach a telnet client, and several doors
// run at once on the lines of one BBS.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/caller.h"
#include "tests/support/node.h"
#include "tests/support/programs.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

// The clock state libfaketime made for process pid since since. Files of an
// earlier process with the same number (one that was killed, on a machine
// that runs many tests) are not this one's.
bool FakeTimeStateOf(pid_t pid, fs::file_time_type since) {
  const std::string id = std::to_string(pid);
  for (const std::string& path : {"/dev/shm/sem.faketime_sem_" + id, "/dev/shm/faketime_shm_" + id}) {
    std::error_code ec;
    const fs::file_time_type made = fs::last_write_time(path, ec);
    if (!ec && made >= since) return true;
  }
  return false;
}

TEST(FastClock, TheDoorItselfGetsTheSignalsAndLeavesNoClockStateBehind) {
  Node node;
  node.exitInfo.baudRate = 38400;
  RunOptions o = CallerAtFastTime();
  o.env["KF_TESTDOOR"] = "waitkey";
  // A whole second back: file times may be kept more coarsely than the clock.
  const fs::file_time_type start = fs::file_time_type::clock::now() - std::chrono::seconds(1);
  {
    DoorProcess p = node.Run(o);
    ASSERT_TRUE(p.Send("x"));
    ASSERT_TRUE(p.ReadUntil("[KEY 120]")) << p.Received() << p.Stderr();
    // A terminating signal is an orderly end of the door, code 0; had it
    // reached a wrapper in front of the door, the wrapper would have died
    // of it.
    ASSERT_TRUE(p.Signal(SIGTERM));
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    EXPECT_FALSE(FakeTimeStateOf(p.Pid(), start)) << p.Pid();
  }
  // A door the test leaves running is killed outright at the end.
  pid_t pid = -1;
  {
    DoorProcess p = node.Run(o);
    ASSERT_TRUE(p.Send("y"));
    ASSERT_TRUE(p.ReadUntil("[KEY 121]")) << p.Received() << p.Stderr();
    pid = p.Pid();
  }
  EXPECT_FALSE(FakeTimeStateOf(pid, start)) << pid;
}

TEST(Panes, RunSideBySideInUtf8) {
  if (!TmuxPane::Available()) GTEST_SKIP() << "tmux is not installed";
  PaneOptions small;
  small.cols = 40;
  small.rows = 10;
  TmuxPane a("exec cat"), b("exec cat", small);
  ASSERT_TRUE(a.Started());
  ASSERT_TRUE(b.Started());
  a.Type("\xE2\x96\x91 a");
  b.Type("b \xC3\xA9");
  PaneScreen sa, sb;
  ASSERT_TRUE(a.WaitUntil([](const PaneScreen& s) { return s.Cells(1, 1, 3) == "\xE2\x96\x91 a"; }, kPatienceMs, &sa))
      << sa.Joined();
  ASSERT_TRUE(b.WaitUntil([](const PaneScreen& s) { return s.Cells(1, 1, 3) == "b \xC3\xA9"; }, kPatienceMs, &sb))
      << sb.Joined();
  EXPECT_EQ(sa.rows.size(), 25u);
  EXPECT_EQ(sb.rows.size(), 10u);
  EXPECT_FALSE(sb.Contains("a")) << "keys reach their own pane only";
  a.Keys({"Enter", "C-d"});
  EXPECT_EQ(a.WaitForExit(), 0);
  EXPECT_FALSE(b.ExitCode().has_value());
}

TEST(Panes, TelnetClientShowsWhatTheServerSends) {
  if (!TmuxPane::Available() || !HaveProgram("telnet")) GTEST_SKIP() << "tmux or telnet missing";
  LoopbackListener server;
  ASSERT_TRUE(server.Ok());
  TmuxPane pane(TmuxPane::TelnetCommand(server.Port()));
  CallerEnd line(server.Accept());
  ASSERT_TRUE(line.Connected()) << pane.Text();
  ASSERT_TRUE(line.Send("\r\nwelcome \xE2\x96\x91\r\n"));
  EXPECT_TRUE(pane.WaitFor("welcome \xE2\x96\x91")) << pane.Text();
  line.Close();
  EXPECT_TRUE(pane.WaitFor("Connection closed")) << pane.Text();
  EXPECT_TRUE(pane.WaitForExit().has_value());
}

TEST(Lines, DoorsRunAtOnceOnTheLinesOfOneBbs) {
  Node node;
  node.exitInfo.baudRate = 38400;
  node.WriteFiles(1);
  node.exitInfo.userName = "Jane Roe";
  node.WriteFiles(2);
  RunOptions o;
  o.caller = true;
  o.env["KF_TESTDOOR"] = "waitkey";
  DoorProcess one = node.Run(o);
  o.line = 2;
  DoorProcess two = node.Run(o);
  ASSERT_TRUE(one.Send("1"));
  ASSERT_TRUE(two.Send("2"));
  EXPECT_TRUE(one.ReadUntil("[KEY 49]")) << one.Received() << one.Stderr();
  EXPECT_TRUE(two.ReadUntil("[KEY 50]")) << two.Received() << two.Stderr();
  EXPECT_EQ(one.Received().find("[KEY 50]"), std::string::npos);
  ASSERT_TRUE(two.Send("q"));
  EXPECT_EQ(two.Wait(), 0) << two.Stderr();
  EXPECT_TRUE(one.Running()) << "the other line's door goes on";
  ASSERT_TRUE(one.Send("q"));
  EXPECT_EQ(one.Wait(), 0) << one.Stderr();
  EXPECT_EQ(PStrAt(ReadFileBytes(node.InNode("EXITINFO.BBS", 2)), off::kUserName), "Jane Roe");
  EXPECT_EQ(PStrAt(ReadFileBytes(node.InNode("EXITINFO.BBS", 1)), off::kUserName), "John Doe");
}

}  // namespace
}  // namespace kf::test
