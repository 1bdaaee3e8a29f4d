// The real kerfal in a Remote Access node: a caller goes through the door,
// and the message base of the node's system directory is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/hudson.h"
#include "tests/support/node.h"
#include "tests/support/ra_files.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

constexpr int kWait = 10000;

// KERFAL.CFG, 61 lines: English, levels 20/50, no password, the notice as
// given, no flags, three questions, incomplete callers admitted, and the
// field positions of the screens in tests/door/data.
std::string KerfalCfg(bool notify) {
  std::string t;
  auto add = [&t](const std::string& l) { t += l + "\r\n"; };
  for (const char* l : {"KERFAL CFG FILE", "2", "20", "50", "N"}) add(l);
  add(notify ? "J" : "N");
  for (int i = 0; i < 16; ++i) add("");
  for (const char* l : {"Modem", "Heard of us", "Hobby", "1", "3"}) add(l);
  const int col[17] = {26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 36, 36, 20, 20, 20, 20, 22};
  const int row[17] = {3, 4, 5, 6, 7, 8, 10, 11, 12, 14, 5, 6, 16, 17, 18, 19, 21};
  for (int c : col) add(std::to_string(c));
  for (int r : row) add(std::to_string(r));
  return t;
}

class NoticeThroughTheDoor : public ::testing::Test {
 protected:
  NoticeThroughTheDoor() : node_("kerfal") {
    node_.exitInfo.baudRate = 38400;
    node_.exitInfo.userName = "John Doe";
    node_.exitInfo.loginDateText = "03-02-24";
    node_.exitInfo.loginTimeText = "12:30";
    node_.config.sysopName = "Joe Sysop";
    node_.config.sysopMsgBoard = 7;
    node_.config.logFileName = node_.SystemDir() + "/RA.LOG";
  }

  // Installs the door and takes the caller through it; returns the exit code.
  int RunCaller(bool notify) {
    for (const char* f : {"kerfal-1.ans", "kerfal-2.ans", "kerfal-3.ans"})
      fs::copy_file(std::string(KF_SOURCE_DIR) + "/tests/door/data/" + f, node_.DoorDir() + "/" + f,
                    fs::copy_options::overwrite_existing);
    WriteFileText(node_.DoorDir() + "/KERFAL.CFG", KerfalCfg(notify));
    node_.WriteFiles();
    RunOptions o;
    o.caller = true;
    o.fakeTime = FakeTime("2024-03-02 12:34:00", "x20");
    DoorProcess p = node_.Run(o);
    EXPECT_TRUE(p.ReadUntil("personal data", kWait)) << p.Received();
    // Keys typed while a screen file is shown are dropped: they go once the
    // door has written what comes after the file, the last default of
    // screen 1 and the title over screen 2.
    EXPECT_TRUE(p.ReadUntil(node_.exitInfo.dateOfBirth, kWait)) << p.Received();
    p.Send("\r\r\r\r\r\rUSR\rA friend\rChess\rJ\r");
    EXPECT_TRUE(p.ReadUntil("your own BBS", kWait)) << p.Received();
    EXPECT_TRUE(p.ReadUntil("KERFAL new user registration", kWait)) << p.Received();
    p.Send("N\r");
    int code = p.Wait(30000);
    EXPECT_FALSE(p.TimedOut()) << p.Received();
    stderr_ = p.Stderr();
    return code;
  }

  std::string RaLog() const {
    std::string name = FindCaseless(node_.SystemDir(), "RA.LOG");
    return name.empty() ? "" : ReadFileText(node_.SystemDir() + "/" + name);
  }

  Node node_;
  std::string stderr_;
};

TEST_F(NoticeThroughTheDoor, LeavesTheSysopTheNewUserMessage) {
  ASSERT_EQ(RunCaller(true), 0) << stderr_;
  HudsonBase b = ReadHudson(node_.MsgBaseDir());
  ASSERT_EQ(b.hdr.size(), 1u);
  const HudsonHeader& h = b.hdr[0];
  EXPECT_EQ(h.msgNum, 1);
  EXPECT_EQ(h.board, 7);
  EXPECT_EQ(h.msgAttr, 8);
  EXPECT_EQ(h.whoFrom, "New User");
  EXPECT_EQ(h.whoTo, "Joe Sysop");
  EXPECT_EQ(h.subject, "NEW NEW NEW NEW");
  EXPECT_EQ(h.postDate, "03-02-24");
  EXPECT_EQ(b.Text(h), "\r\r\r\r   John Doe  has logged in as a NEW USER.....\r\r   Op 02-03-24 om 12:30 uur\r");
  EXPECT_EQ(b.idx.size(), 1u);
  EXPECT_EQ(b.toIdx, std::vector<std::string>{"Joe Sysop"});
  EXPECT_EQ(b.info.low, 1);
  EXPECT_EQ(b.info.high, 1);
  EXPECT_EQ(b.info.total, 1);
  EXPECT_EQ(b.info.onBoard[6], 1);
  EXPECT_FALSE(b.netmailExists);
  EXPECT_FALSE(b.echomailExists);
}

// A base as a mail reader leaves it: LowMsg 0, messages 1 to 3 on the
// sysop's board, message 2 deleted (-1 in MSGIDX.BBS, attribute bit 0 in
// its header), TotalMsgs 2. The notice becomes message 4 and LowMsg the
// lowest message there, 1.
TEST_F(NoticeThroughTheDoor, AnotherWritersBaseGetsTheNoticeAndTrueCounts) {
  std::vector<FixtureMessage> msgs(3);
  for (uint16_t i = 0; i < 3; ++i) {
    msgs[i].msgNum = uint16_t(i + 1);
    msgs[i].board = 7;
    msgs[i].text = "written by the mail reader\r";
  }
  msgs[1].attr = 1;
  HudsonInfo info;
  info.low = 0;
  info.high = 3;
  info.total = 2;
  info.onBoard[6] = 2;
  WriteHudson(node_.MsgBaseDir(), info, msgs);
  const std::string idxFile = node_.MsgBaseDir() + "/" + FindCaseless(node_.MsgBaseDir(), "MSGIDX.BBS");
  Bytes idx = ReadFileBytes(idxFile);
  ASSERT_EQ(idx.size(), 9u);
  idx[3] = idx[4] = 0xFF;  // message 2 deleted
  WriteFileBytes(idxFile, idx);

  ASSERT_EQ(RunCaller(true), 0) << stderr_;

  Bytes after = ReadFileBytes(node_.MsgBaseDir() + "/" + FindCaseless(node_.MsgBaseDir(), "MSGINFO.BBS"));
  ASSERT_EQ(after.size(), 406u);
  EXPECT_EQ(U16At(after, 0), 1);           // LowMsg
  EXPECT_EQ(U16At(after, 2), 4);           // HighMsg
  EXPECT_EQ(U16At(after, 4), 3);           // TotalMsgs
  EXPECT_EQ(U16At(after, 6 + 2 * 6), 3);   // board 7
  for (int b = 1; b <= 200; ++b) {
    if (b != 7) {
      EXPECT_EQ(U16At(after, 6 + 2 * size_t(b - 1)), 0) << "board " << b;
    }
  }
  HudsonBase base = ReadHudson(node_.MsgBaseDir());
  ASSERT_EQ(base.hdr.size(), 4u);
  EXPECT_EQ(base.hdr[3].msgNum, 4);
  EXPECT_EQ(base.hdr[3].subject, "NEW NEW NEW NEW");
  EXPECT_EQ(base.idx[1].msgNum, 0xFFFF) << "the deleted message stays deleted";
  EXPECT_NE(RaLog().find("Message base: LowMsg was 0 with messages in the base; set to 1."), std::string::npos)
      << RaLog();
}

TEST_F(NoticeThroughTheDoor, WithTheNoticeOffTheBaseIsNotOpened) {
  ASSERT_EQ(RunCaller(false), 0) << stderr_;
  EXPECT_TRUE(SnapshotDir(node_.MsgBaseDir()).empty());
}

TEST_F(NoticeThroughTheDoor, LockedBaseIsLeftAloneAndTheDoorGoesOn) {
  std::vector<FixtureMessage> msgs(1);
  msgs[0].msgNum = 1;
  WriteHudson(node_.MsgBaseDir(), InfoFor(msgs), msgs);
  ForeignLock other(node_.MsgBaseDir() + "/MSGINFO.BBS", 407, 1);
  ASSERT_TRUE(other.held());
  auto before = SnapshotDir(node_.MsgBaseDir());

  ASSERT_EQ(RunCaller(true), 0) << stderr_;

  auto after = SnapshotDir(node_.MsgBaseDir());
  EXPECT_EQ(FindCaseless(node_.MsgBaseDir(), "MbUnLock.Now"), "mbunlock.now");
  std::erase_if(after, [](const auto& e) { return e.first == "mbunlock.now"; });
  EXPECT_EQ(after, before);
  EXPECT_NE(RaLog().find("New-user notice for John Doe (logged in 02-03-24 12:30) not written: message base "
                         "locked by another program."),
            std::string::npos)
      << RaLog();
}

}  // namespace
}  // namespace kf::test
