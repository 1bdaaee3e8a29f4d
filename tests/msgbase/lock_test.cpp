// The lock byte at offset 407 of MSGINFO.BBS against other processes, and
// many writers adding to one base at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bbsfiles/msgbase.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/slots.h"
#include "platform/wait.h"
#include "tests/msgbase/msgbase_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fault_plan.h"
#include "tests/support/hudson.h"

namespace kf::test {
namespace {

// A fixed clock that watches the unlock request during the waits: it
// counts the sleeps of a lock wait (pauses) and how often "MbUnLock.Now"
// (made as mbunlock.now) was (re)created by removing it each time, and may
// run an action after a number of pauses.
class WatchingClock : public FakeClock {
 public:
  WatchingClock(std::string requestFile) : FakeClock(WallTime{1996, 7, 31, 9, 5, 0, 0, 3}), file_(std::move(requestFile)) {}
  // A sleep of a lock wait is a poll with nothing to watch (FakeClock).
  int PollFor(struct pollfd* fds, nfds_t n, int64_t timeoutNs) override {
    if (timeoutNs > 0) Pause();
    return FakeClock::PollFor(fds, n, timeoutNs);
  }
  void SleepFor(int64_t ns) override {
    Pause();
    FakeClock::SleepFor(ns);
  }
  void Pause() {
    ++pauses;
    if (access(file_.c_str(), F_OK) == 0) {
      ++requests;
      unlink(file_.c_str());
    }
    if (pauses == actionAfter && action) action();
  }
  int pauses = 0;
  int requests = 0;
  int actionAfter = -1;
  std::function<void()> action;

 private:
  std::string file_;
};

// A base of one message in dir whose lock byte another process holds.
std::unique_ptr<ForeignLock> BaseLockedElsewhere(const std::string& dir) {
  OpenMsgBase(dir);
  CloseMsgBase();
  std::vector<FixtureMessage> msgs(1);
  msgs[0].msgNum = 1;
  WriteHudson(dir, InfoFor(msgs), msgs);
  return std::make_unique<ForeignLock>(dir + "/MsgInfo.Bbs", 407, 1);
}

TEST_F(MsgBaseTest, LockIsTheOneByteAt407AndOthersAreKeptOut) {
  OpenMsgBase(Dir());
  std::string info = base_ / "MsgInfo.Bbs";
  ASSERT_TRUE(LockMsgBase());
  EXPECT_TRUE(MsgBase().locked);
  EXPECT_TRUE(LockMsgBase());  // held already
  EXPECT_FALSE(OtherProcessCanLock(info, 407, 1));
  EXPECT_TRUE(OtherProcessCanLock(info, 406, 1));
  EXPECT_TRUE(OtherProcessCanLock(info, 408, 1));
  UnlockMsgBase();
  EXPECT_FALSE(MsgBase().locked);
  EXPECT_TRUE(OtherProcessCanLock(info, 407, 1));
  // Closing a locked base lets the lock go too.
  ASSERT_TRUE(LockMsgBase());
  CloseMsgBase();
  EXPECT_TRUE(OtherProcessCanLock(info, 407, 1));
  EXPECT_FALSE(FileExists(base_ / "MbUnLock.Now"));
}

TEST_F(MsgBaseTest, LockHeldElsewhereAsksOnceAndGivesUpAfter273Ticks) {
  auto other = BaseLockedElsewhere(Dir());
  ASSERT_TRUE(other->held());
  auto before = SnapshotDir(Dir());

  WatchingClock clock(base_ / "mbunlock.now");  // made in lower case
  SetClock(&clock);
  OpenMsgBase(Dir());
  int64_t start = clock.MonotonicNs();
  EXPECT_FALSE(LockMsgBase());
  int64_t waited = clock.MonotonicNs() - start;
  EXPECT_FALSE(MsgBase().locked);
  // The request went out once; with no guard due, the door slept through
  // the whole wait instead of trying again and again.
  EXPECT_EQ(clock.requests, 1);
  EXPECT_EQ(clock.pauses, 1);
  // 273 tick changes from a start somewhere inside a tick: at least 272
  // whole ticks.
  EXPECT_GE(waited, TicksToNs(272));
  EXPECT_LT(waited, TicksToNs(273) + 100'000'000);
  CloseMsgBase();
  SetClock(&clock_);
  EXPECT_EQ(SnapshotDir(Dir()), before);
}

// The wait for the lock wakes at the guard's due time and runs the call
// guards: the time limit or a lost caller ends the door there instead of
// after the wait, and the base is left as it was.
TEST_F(MsgBaseTest, LockWaitRunsTheCallGuardsWhichMayEndIt) {
  auto other = BaseLockedElsewhere(Dir());
  ASSERT_TRUE(other->held());
  auto before = SnapshotDir(Dir());

  WatchingClock clock(base_ / "mbunlock.now");  // made in lower case
  SetClock(&clock);
  int runs = 0;
  PlatformUpcalls().waitGuard = [&runs] {
    if (++runs == 10) EndProgram(0);
  };
  PlatformUpcalls().waitGuardDueNs = [] { return int64_t(100'000'000); };
  OpenMsgBase(Dir());
  const int64_t start = clock.MonotonicNs();
  EXPECT_THROW(LockMsgBase(), ProgramEnd);
  PlatformUpcalls().waitGuard = nullptr;
  PlatformUpcalls().waitGuardDueNs = nullptr;
  EXPECT_EQ(runs, 10);
  EXPECT_EQ(clock.pauses, 9);  // one guard run before each sleep
  EXPECT_EQ(clock.MonotonicNs() - start, 9 * int64_t(100'000'000)) << "each sleep lasted until the guard was due";
  EXPECT_FALSE(MsgBase().locked);
  CloseMsgBase();
  SetClock(&clock_);
  unlink((base_ / "mbunlock.now").c_str());
  EXPECT_EQ(SnapshotDir(Dir()), before);
}

TEST_F(MsgBaseTest, LockHeldElsewhereIsTakenWhenLetGo) {
  OpenMsgBase(Dir());
  // The other holder is a second open of the file in this process: open
  // file description locks exclude each other even so.
  int fd = open(CaselessPath(base_ / "MsgInfo.Bbs").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 407;
  fl.l_len = 1;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);

  WatchingClock clock(base_ / "mbunlock.now");  // made in lower case
  clock.actionAfter = 3;
  clock.action = [&] { close(fd); };
  SetClock(&clock);
  PlatformUpcalls().waitGuardDueNs = [] { return int64_t(100'000'000); };
  EXPECT_TRUE(LockMsgBase());
  PlatformUpcalls().waitGuardDueNs = nullptr;
  EXPECT_TRUE(MsgBase().locked);
  EXPECT_EQ(clock.requests, 1);
  EXPECT_EQ(clock.pauses, 3);
  CloseMsgBase();
  SetClock(&clock_);
}

TEST_F(MsgBaseTest, FileSystemWithoutLocksIsWrittenUnlockedAndLogged) {
  OpenMsgBase(Dir());
  // The file system says it has no locks, every time it is asked.
  FaultPlan noLocks({{.call = SysCall::Lock, .path = "msginfo.bbs", .times = 0, .error = ENOLCK}});
  EXPECT_TRUE(LockMsgBase());
  EXPECT_EQ(noLocks.Fired(), 1);
  EXPECT_FALSE(MsgBase().locked);
  EXPECT_NE(Log().find("no region locks"), std::string::npos) << Log();
  EXPECT_FALSE(FileExists(base_ / "MbUnLock.Now"));
  MsgHdrRecord hdr = Header(1, 0, "A", "B", "C");
  EXPECT_TRUE(AddMessage(hdr, NewMsgText("x")));
  UnlockMsgBase();
  CloseMsgBase();
  EXPECT_EQ(ReadHudson(Dir()).hdr.size(), 1u);
}

// A writer that opened the base while another was adding its message,
// and got the lock byte at its first try once the other let go, appends
// after the other's message, not over it: the files' sizes are read under
// the lock byte, not kept from the open.
TEST_F(MsgBaseTest, AWriterThatOpenedTheBaseBeforeAnotherAddedWritesAfterIt) {
  OpenMsgBase(Dir());
  MsgHdrRecord first = Header(1, 0, "To", "From", "first");
  ASSERT_TRUE(LockMsgBase());
  ASSERT_TRUE(AddMessage(first, NewMsgText("first")));
  UnlockMsgBase();
  CloseMsgBase();

  OpenMsgBase(Dir());  // this writer's sizes are taken here
  SetClock(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    ExitChain() = ExitChainState{};
    MsgBase() = MsgBaseState{};
    _exit(RunProgram([&] {
      OpenMsgBase(Dir());
      MsgHdrRecord other = Header(2, 0, "To", "From", "other");
      while (!LockMsgBase()) {
      }
      if (!AddMessage(other, NewMsgText("other"))) EndProgram(90);
      UnlockMsgBase();
      CloseMsgBase();
    }));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  SetClock(&clock_);
  MsgHdrRecord mine = Header(3, 0, "To", "From", "mine");
  ASSERT_TRUE(LockMsgBase());
  ASSERT_TRUE(AddMessage(mine, NewMsgText("mine")));
  UnlockMsgBase();
  CloseMsgBase();

  const HudsonBase b = ReadHudson(Dir());
  ASSERT_EQ(b.hdr.size(), 3u);
  EXPECT_EQ(b.idx.size(), 3u);
  EXPECT_EQ(b.toIdx.size(), 3u);
  EXPECT_EQ(b.info.total, 3);
  for (size_t i = 0; i < b.hdr.size(); ++i) {
    EXPECT_EQ(b.hdr[i].msgNum, i + 1);
    EXPECT_EQ(b.hdr[i].board, i + 1);
  }
  EXPECT_TRUE(StrictProblems(b).empty());
}

TEST_F(MsgBaseTest, ManyWritersAtOnceEachAddEveryMessageOnce) {
  constexpr int kWriters = 10, kEach = 6;
  OpenMsgBase(Dir());  // the base exists before the writers start
  CloseMsgBase();
  SetClock(nullptr);  // the writers wait on the real clock
  // All writers start together, when the parent closes the start pipe.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      char c;
      while (read(start[0], &c, 1) > 0) {
      }
      ExitChain() = ExitChainState{};
      MsgBase() = MsgBaseState{};
      _exit(RunProgram([&] {
        OpenMsgBase(Dir());
        for (int k = 0; k < kEach; ++k) {
          // Text of 1 to 3 blocks that names its writer and number.
          std::string text = "writer " + std::to_string(w) + " message " + std::to_string(k) + "\r";
          text += std::string(size_t(50 + 97 * k + 13 * w), char('a' + w));
          uint8_t attr = k == 2 ? kMsgAttrNetExport : k == 3 ? kMsgAttrEchoExport : kMsgAttrPrivate;
          MsgHdrRecord hdr = Header(uint8_t(1 + (w + k) % 4), attr, "To " + std::to_string(w),
                                    "From " + std::to_string(k), "Subject");
          MsgText t = NewMsgText("");
          for (size_t i = 0; i < text.size(); i += 200) AppendMsgText(t, text.substr(i, 200));
          while (!LockMsgBase()) {
          }
          if (!AddMessage(hdr, t)) EndProgram(90);
          UnlockMsgBase();
        }
        CloseMsgBase();
      }));
    }
    pids.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  SetClock(&clock_);

  HudsonBase b = ReadHudson(Dir());
  const size_t total = kWriters * kEach;
  ASSERT_EQ(b.idx.size(), total);
  ASSERT_EQ(b.hdr.size(), total);
  ASSERT_EQ(b.toIdx.size(), total);
  EXPECT_EQ(b.info.total, total);
  EXPECT_EQ(b.info.low, 1);
  EXPECT_EQ(b.info.high, total);
  std::map<int, int> perBoard;
  std::set<std::string> seen;
  std::vector<uint16_t> netmail, echomail;
  uint32_t nextBlock = 0;
  for (size_t i = 0; i < total; ++i) {
    const HudsonHeader& h = b.hdr[i];
    EXPECT_EQ(h.msgNum, i + 1);  // unique and consecutive, in record order
    EXPECT_EQ(b.idx[i].msgNum, h.msgNum);
    EXPECT_EQ(b.idx[i].board, h.board);
    EXPECT_EQ(b.toIdx[i], h.whoTo);
    EXPECT_EQ(h.startBlock, nextBlock);  // no two messages share a block
    nextBlock += h.numBlocks;
    ++perBoard[h.board];
    std::string text = b.Text(h);
    std::string tag = text.substr(0, text.find('\r'));
    EXPECT_TRUE(seen.insert(tag).second) << "twice: " << tag;
    int w = std::stoi(tag.substr(7)), k = std::stoi(tag.substr(tag.find("message ") + 8));
    EXPECT_EQ(text.size(), tag.size() + 1 + size_t(50 + 97 * k + 13 * w));
    EXPECT_EQ(h.whoTo, "To " + std::to_string(w));
    EXPECT_EQ(h.board, 1 + (w + k) % 4);
    if (h.msgAttr == kMsgAttrNetExport) netmail.push_back(uint16_t(i));
    if (h.msgAttr == kMsgAttrEchoExport) echomail.push_back(uint16_t(i));
  }
  EXPECT_EQ(seen.size(), total);
  EXPECT_EQ(nextBlock, b.blocks.size());
  for (int board = 1; board <= 200; ++board)
    EXPECT_EQ(b.info.onBoard[size_t(board - 1)], perBoard[board]) << board;
  EXPECT_EQ(b.netmail, netmail);
  EXPECT_EQ(b.echomail, echomail);
  EXPECT_EQ(netmail.size(), size_t(kWriters));
}

}  // namespace
}  // namespace kf::test
