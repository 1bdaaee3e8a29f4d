// The new-user notice written into a message base of its own, with the
// call record and CONFIG.RA prepared in memory.
#include <gtest/gtest.h>

#include <string>

#include "bbsfiles/msgbase.h"
#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "door/notice.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fault_plan.h"
#include "tests/support/hudson.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf::test {
namespace {

// Runs SendNewUserNotice against a scratch message base and reads the result back from disk. SetUp
// resets the global module states, then fills in the configuration (base path, sysop name, board)
// and the call record (name and login stamp) that the notice is made from. A test changes one of
// these or prepares the base, sends the notice, and checks the base and the log, which lives in a
// second directory so that snapshots of the base stay clear of it. The outcomes covered are a
// message stored, a notice given up with a log line while the door goes on, and a write error that
// ends the program.
class Notice : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(&clock_);
    MsgBase() = MsgBaseState{};
    ExitChain() = ExitChainState{};
    RaConfig() = RaConfigState{};
    Frame().homeDir = logDir_.path() + "/";  // the log: ZOBU.LOG there
    auto& cfg = RaConfig().config;
    cfg.Set(cfg::MsgBasePath, base_.path() + "/");
    cfg.Set(cfg::SysopName, "Joe Sysop");
    cfg.Set(cfg::SysopMsgBoard, 5);
    ExitInfoModule() = ExitInfoState{};
    auto& call = ExitInfo();
    call.Set(ei::UserName, "Jan Jansen");
    call.Set(ei::LoginDateText, "07-31-96");
    call.Set(ei::LoginTimeText, "14:05");
  }
  // The clock is a member of the fixture, so the global pointer to it is cleared here, before the
  // fixture is destroyed.
  void TearDown() override {
    MsgBase() = MsgBaseState{};
    ExitChain() = ExitChainState{};
    SetClock(nullptr);
  }
  std::string Log() const { return ReadFileText(logDir_ / "ZOBU.LOG"); }

  // One minute after the login time of 14:05. The difference tells the two sources apart: the
  // header's post time comes from the clock, the time in the text from the call record.
  FakeClock clock_{WallTime{1996, 7, 31, 14, 6, 0, 0, 3}};
  TempDir base_, logDir_;
};

// The expected text, with CR alone as line end. Callers pass the date day first: the call record's
// "07-31-96" appears in the message as "31-07-96".
std::string NoticeText(const std::string& name, const std::string& date, const std::string& time) {
  return "\r\r\r\r   " + name + "  has logged in as a NEW USER.....\r\r   Op " + date + " om " + time + " uur\r";
}

TEST_F(Notice, LeavesThePrivateMessageOnTheSysopBoard) {
  SendNewUserNotice();
  HudsonBase b = ReadHudson(base_.path());
  ASSERT_EQ(b.hdr.size(), 1u);
  const HudsonHeader& h = b.hdr[0];
  EXPECT_EQ(h.msgNum, 1);
  EXPECT_EQ(h.board, 5);
  EXPECT_EQ(h.msgAttr, 8);
  EXPECT_EQ(h.netAttr, 0);
  EXPECT_EQ(h.whoTo, "Joe Sysop");
  EXPECT_EQ(h.whoFrom, "New User");
  EXPECT_EQ(h.subject, "NEW NEW NEW NEW");
  EXPECT_EQ(h.postDate, "07-31-96");
  EXPECT_EQ(h.postTime, "14:06");
  EXPECT_EQ(h.numBlocks, 1);
  EXPECT_EQ(b.Text(h), NoticeText("Jan Jansen", "31-07-96", "14:05"));
  EXPECT_EQ(b.toIdx, std::vector<std::string>{"Joe Sysop"});
  // The per-board counts start at index 0 for board 1, so board 5 is index 4.
  EXPECT_EQ(b.info.onBoard[4], 1);
  // Private and local: no export list is touched.
  EXPECT_FALSE(b.netmailExists);
  EXPECT_FALSE(b.echomailExists);
  // The base is closed and its lock free again.
  EXPECT_FALSE(MsgBase().open);
  // The lock is one byte at offset 407, beyond the 406 bytes of the info file, so it covers no
  // data. Another process must be able to take it, which a lock left behind would prevent.
  EXPECT_TRUE(OtherProcessCanLock(base_ / "MsgInfo.Bbs", 407, 1));
  EXPECT_EQ(Log(), "");
}

// With a 35-character name the text comes to 106 characters, against 81 for "Jan Jansen", and
// still takes one block.
TEST_F(Notice, LongestNamesStillFitOneBlock) {
  const std::string caller(35, 'C');
  ExitInfo().Set(ei::UserName, caller);
  RaConfig().config.Set(cfg::SysopName, std::string(35, 'S'));
  SendNewUserNotice();
  HudsonBase b = ReadHudson(base_.path());
  ASSERT_EQ(b.hdr.size(), 1u);
  EXPECT_EQ(b.hdr[0].numBlocks, 1);
  EXPECT_EQ(b.hdr[0].whoTo, std::string(35, 'S'));
  EXPECT_EQ(b.Text(b.hdr[0]), NoticeText(caller, "31-07-96", "14:05"));
}

// The new number follows the highest in the base, 41 + 1 = 42, and does not come from the count of
// messages. Board 5 had one message and now has two.
TEST_F(Notice, GoesAfterTheMessagesAlreadyThere) {
  std::vector<FixtureMessage> msgs(2);
  msgs[0].msgNum = 40;
  msgs[1].msgNum = 41;
  msgs[1].board = 5;
  WriteHudson(base_.path(), InfoFor(msgs), msgs);
  // An export list with one entry, the number 1 stored low byte first. A local notice must leave
  // it exactly so.
  WriteFileBytes(base_ / "NETMAIL.BBS", {1, 0});
  SendNewUserNotice();
  HudsonBase b = ReadHudson(base_.path());
  ASSERT_EQ(b.hdr.size(), 3u);
  EXPECT_EQ(b.hdr[2].msgNum, 42);
  EXPECT_EQ(b.info.onBoard[4], 2);
  EXPECT_EQ(b.netmail, std::vector<uint16_t>{1});
}

TEST_F(Notice, LockedBaseIsLeftAloneAndTheLogKeepsTheNotice) {
  std::vector<FixtureMessage> msgs(1);
  msgs[0].msgNum = 1;
  WriteHudson(base_.path(), InfoFor(msgs), msgs);
  // Holds the same lock byte the message base code needs, which makes the base look busy for the
  // whole test.
  ForeignLock other(base_ / "MSGINFO.BBS", 407, 1);
  ASSERT_TRUE(other.held());
  auto before = SnapshotDir(base_.path());

  SendNewUserNotice();  // returns: the door goes on

  auto after = SnapshotDir(base_.path());
  // The one permitted change is the new semaphore file, which asks the program holding the base to
  // let go of it.
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(FindCaseless(base_.path(), "MbUnLock.Now"), "mbunlock.now");
  // With the semaphore file taken out, the two snapshots can be compared directly; they must match
  // in full.
  std::erase_if(after, [](const auto& e) { return e.first == "mbunlock.now"; });
  EXPECT_EQ(after, before);
  EXPECT_FALSE(MsgBase().open);
  std::string log = Log();
  EXPECT_NE(log.find("New-user notice for Jan Jansen (logged in 31-07-96 14:05) not written: message base "
                     "locked by another program."),
            std::string::npos)
      << log;
}

// Two reasons to refuse before anything is written: board 0 is no board, and after message 32767
// there is no number left. The log must give the writer's own reason as well as the line naming
// the caller.
TEST_F(Notice, BaseThatCannotHoldItIsLoggedWithTheCaller) {
  struct Case {
    const char* what;
    uint8_t board;
    uint16_t high;
    const char* writerLine;
  } cases[] = {
      {"no sysop board", 0, 1, "board 0"},
      {"numbers used up", 5, 32767, "Message base full"},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so the base written for one does not mix with the next.
    TempDir dir;
    RaConfig().config.Set(cfg::MsgBasePath, dir.path() + "/");
    RaConfig().config.Set(cfg::SysopMsgBoard, c.board);
    std::vector<FixtureMessage> msgs(1);
    msgs[0].msgNum = c.high;
    WriteHudson(dir.path(), InfoFor(msgs), msgs);
    auto before = SnapshotDir(dir.path());
    SendNewUserNotice();
    EXPECT_EQ(SnapshotDir(dir.path()), before) << c.what;
    std::string log = Log();
    EXPECT_NE(log.find(c.writerLine), std::string::npos) << c.what << log;
    EXPECT_NE(log.find("New-user notice for Jan Jansen (logged in 31-07-96 14:05) not written"), std::string::npos)
        << c.what << log;
  }
}

// A message that cannot be written (the disk full under the message text)
// stops the door with a run-time error; the log then also says whose
// notice was lost and why.
TEST_F(Notice, WriteErrorIsLoggedWithTheCallerAndTheReason) {
  std::vector<FixtureMessage> msgs(1);
  msgs[0].msgNum = 1;
  WriteHudson(base_.path(), InfoFor(msgs), msgs);
  int code = -1;
  bool runtimeError = false;
  {
    // Makes the write to the message text file fail with a full disk. The plan lives in this inner
    // block, so it is gone before the log and the base are read below.
    FaultPlan plan({{.call = SysCall::Write, .path = "MSGTXT.BBS", .error = ENOSPC}});
    try {
      SendNewUserNotice();
    } catch (const ProgramEnd& end) {
      code = end.code;
      runtimeError = end.runtimeError;
    }
    // Exactly one hit shows that the failure came from the planned write and that no second
    // attempt was made.
    EXPECT_EQ(plan.Fired(), 1);
  }
  EXPECT_EQ(code, 101);
  EXPECT_TRUE(runtimeError);
  const std::string log = Log();
  EXPECT_NE(log.find("New-user notice for Jan Jansen (logged in 31-07-96 14:05) not written: run-time error 101: "
                     "write error (the disk is full).\r\n"),
            std::string::npos)
      << log;
  // The base is as it was: the one message only.
  EXPECT_EQ(ReadHudson(base_.path()).hdr.size(), 1u);
}

// The name and login stamp come from the call record: a control byte in
// them must not break the message's lines (CR ends a line there) nor the
// log's.
TEST_F(Notice, ControlBytesOfTheCallRecordAreQuestionMarks) {
  // CR and ESC become one question mark each, which leaves "[2J" as harmless text. The byte 0x84
  // is above the control range and stays.
  ExitInfo().Set(ei::UserName, "Jan\r\x1b[2JJansen\x84");
  ExitInfo().Set(ei::LoginTimeText, "14\r05");
  SendNewUserNotice();
  HudsonBase b = ReadHudson(base_.path());
  ASSERT_EQ(b.hdr.size(), 1u);
  EXPECT_EQ(b.Text(b.hdr[0]), NoticeText("Jan??[2JJansen\x84", "31-07-96", "14?05"));
  // Without a base path the second notice cannot be stored, which brings the same name and time
  // into the log for checking.
  RaConfig().config.Set(cfg::MsgBasePath, "");
  SendNewUserNotice();
  const std::string log = Log();
  EXPECT_NE(log.find("New-user notice for Jan??[2JJansen\x84 (logged in 31-07-96 14?05) not written"),
            std::string::npos)
      << log;
}

TEST_F(Notice, NoMessageBasePathWritesNoBaseAnywhere) {
  TempDir cwd;
  std::string was = CurrentHostDir();
  // With an empty base path, file names could resolve against the current directory. Moving to an
  // empty one makes any stray file visible.
  ASSERT_TRUE(ChangeHostDir(cwd.path()));
  RaConfig().config.Set(cfg::MsgBasePath, "");
  SendNewUserNotice();
  EXPECT_TRUE(SnapshotDir(cwd.path()).empty());
  // Goes back before the temporary directory is removed at the end of the test.
  ChangeHostDir(was);
  EXPECT_FALSE(MsgBase().open);
  EXPECT_NE(Log().find("no message base path"), std::string::npos) << Log();
}

}  // namespace
}  // namespace kf::test
