// A message base that a writer left half done: counts in MSGINFO.BBS that
// fell behind the index are counted again from the headers, and a message
// that the writer stopped in the middle of (killed at any of its writes and
// flushes) is finished from the note KERFAL.MBJ it left, so that the next
// message gets a new number in a base a strict reader accepts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "bbsfiles/msgbase.h"
#include "platform/exit.h"
#include "tests/msgbase/msgbase_fixture.h"
#include "tests/support/fault_plan.h"
#include "tests/support/hudson.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf::test {
namespace {

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += "\n  " + x;
  return s;
}

// Messages numbered from `first` in records 0 on, on the boards given.
std::vector<FixtureMessage> Messages(uint16_t first, const std::vector<uint8_t>& boards) {
  std::vector<FixtureMessage> msgs(boards.size());
  for (size_t i = 0; i < boards.size(); ++i) {
    msgs[i].msgNum = uint16_t(first + i);
    msgs[i].board = boards[i];
    msgs[i].text = "message " + std::to_string(first + i) + "\r";
  }
  return msgs;
}

// Marks record i of the index deleted (-1), as the mail programs do.
void DeleteInIndex(const std::string& dir, size_t i) {
  const std::string file = dir + "/" + FindCaseless(dir, "MSGIDX.BBS");
  Bytes idx = ReadFileBytes(file);
  idx.at(i * 3) = idx.at(i * 3 + 1) = 0xFF;
  WriteFileBytes(file, idx);
}

// ---- counts that fell behind --------------------------------------------

using Recount = MsgBaseTest;

TEST_F(Recount, CountsBehindTheIndexAreCountedAgainFromTheHeaders) {
  // Messages 1 to 4 on boards 7, 2, 7, 7; the new one goes to board 7.
  const std::vector<FixtureMessage> four = Messages(1, {7, 2, 7, 7});
  const HudsonInfo right = InfoFor(four);
  struct Case {
    const char* what;
    std::function<void(HudsonInfo&)> wrong;  // what MSGINFO.BBS says instead
    bool deleteSecond;                       // message 2 deleted in the index
    const char* mismatch;                    // the log's parenthesis; "" none
    uint16_t num;                            // the new message's number
    uint16_t total, board7, board2, low;     // MSGINFO.BBS afterwards
  } cases[] = {
      {"the counts of the message before the last", [](HudsonInfo& i) { i.high = 3, i.total = 3, i.onBoard[6] = 2; },
       false, "HighMsg 3 below message 4, TotalMsgs 3 for 4 live messages, board 7 counted 2 for 3 live", 5, 5, 4, 1,
       1},
      {"HighMsg alone behind", [](HudsonInfo& i) { i.high = 2; }, false, "HighMsg 2 below message 4", 5, 5, 4, 1, 1},
      {"TotalMsgs alone off", [](HudsonInfo& i) { i.total = 9; }, false, "TotalMsgs 9 for 4 live messages", 5, 5, 4,
       1, 1},
      {"a board count alone off", [](HudsonInfo& i) { i.onBoard[1] = 0; }, false, "board 2 counted 0 for 1 live", 5, 5,
       4, 1, 1},
      {"counts on boards that hold nothing", [](HudsonInfo& i) { i.onBoard[0] = i.onBoard[9] = i.onBoard[99] = i.onBoard[199] = 1; },
       false,
       "board 1 counted 1 for 0 live, board 10 counted 1 for 0 live, board 100 counted 1 for 0 live, and 1 more "
       "board",
       5, 5, 4, 1, 1},
      // A deleted message still counted: TotalMsgs and its board fall; the
      // number stays taken.
      {"a deleted message counted", [](HudsonInfo&) {}, true,
       "TotalMsgs 4 for 3 live messages, board 2 counted 1 for 0 live", 5, 4, 4, 0, 1},
      // HighMsg above the highest message (the highest was deleted) is not
      // wrong and is never lowered: its number is not given out again.
      {"HighMsg above the highest", [](HudsonInfo& i) { i.high = 50, i.total = 2; }, false,
       "TotalMsgs 2 for 4 live messages", 51, 5, 4, 1, 1},
      {"HighMsg above, nothing else wrong", [](HudsonInfo& i) { i.high = 50; }, false, "", 51, 5, 4, 1, 1},
      {"all of it right", [](HudsonInfo&) {}, false, "", 5, 5, 4, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    HudsonInfo info = right;
    c.wrong(info);
    WriteHudson(Dir(), info, four);
    if (c.deleteSecond) DeleteInIndex(Dir(), 1);
    ClearLog();

    MsgHdrRecord hdr = Header(7, kMsgAttrPrivate, "Sysop", "New User", "NEW NEW NEW NEW");
    AddOne(hdr, NewMsgText("hi\r"));

    EXPECT_EQ(hdr.Get(msghdr::MsgNum), c.num);
    const Bytes after = ReadFileBytes(base_ / FindCaseless(Dir(), "MSGINFO.BBS"));
    ASSERT_EQ(after.size(), 406u);
    EXPECT_EQ(U16At(after, 0), c.low);             // LowMsg
    EXPECT_EQ(U16At(after, 2), c.num);             // HighMsg
    EXPECT_EQ(U16At(after, 4), c.total);           // TotalMsgs
    EXPECT_EQ(U16At(after, 6 + 2 * 1), c.board2);  // board 2
    EXPECT_EQ(U16At(after, 6 + 2 * 6), c.board7);  // board 7
    for (int b : {1, 10, 100, 200}) EXPECT_EQ(U16At(after, 6 + 2 * size_t(b - 1)), 0) << "board " << b;
    const std::string line = c.mismatch[0] ? msgbaselog::Recounted(c.mismatch) + "\r\n" : "";
    EXPECT_NE(Log().find(line), std::string::npos) << Log();
    if (!*c.mismatch) {
      EXPECT_EQ(Log(), "");
    }
    EXPECT_EQ(Joined(StrictProblems(ReadHudson(Dir()))), "");
  }
}

// Counts are taken again only from headers that agree with the index: a
// header that carries another number or board than its index record is
// named, and nothing is written.
TEST_F(Recount, HeadersThatDisagreeWithTheIndexAreNotCounted) {
  const std::vector<FixtureMessage> three = Messages(1, {7, 7, 7});
  struct Case {
    size_t at;     // offset in MSGHDR.BBS of the byte changed
    uint8_t to;
    const char* said;
  } cases[] = {
      {187 + 0, 9, "record 1 of @/msgidx.bbs is message 2 on board 7, of @/msghdr.bbs message 9 on board 7"},
      {2 * 187 + 26, 8, "record 2 of @/msgidx.bbs is message 3 on board 7, of @/msghdr.bbs message 3 on board 8"},
  };
  for (const auto& c : cases) {
    Fresh();
    HudsonInfo behind = InfoFor(three);
    behind.high = 2;
    WriteHudson(Dir(), behind, three);
    Bytes hdr = ReadFileBytes(base_ / "msghdr.bbs");
    hdr.at(c.at) = c.to;
    WriteFileBytes(base_ / "msghdr.bbs", hdr);
    const auto before = SnapshotDir(Dir());
    const size_t logBefore = Log().size();
    ChildResult r = RunChild([&] {
      AddThenEnd(Header(7, 0, "A", "B", "C"), NewMsgText("x"));
    });
    EXPECT_EQ(r.code, 100);
    EXPECT_TRUE(r.closedOnExit);
    EXPECT_EQ(SnapshotDir(Dir()), before);
    std::string said = c.said;
    for (size_t at; (at = said.find("@/")) != std::string::npos;) said.replace(at, 2, Dir() + "/");
    EXPECT_NE(Log().substr(logBefore).find(std::string(msgbaselog::kDamaged) + "the message files disagree: " + said +
                                           " (records counted from 0); message not written."),
              std::string::npos)
        << Log();
  }
}

// ---- a writer killed at each of its writes and flushes --------------------

// Messages 10 to 12 in records 0 to 2 and a NETMAIL.BBS listing record 1;
// the writer that is killed adds net mail to send (13, record 3), the next
// one a private message (14, record 4).
class KilledWriter : public MsgBaseTest {
 protected:
  void Prepare() {
    const std::vector<FixtureMessage> msgs = Messages(10, {7, 2, 7});
    WriteHudson(Dir(), InfoFor(msgs), msgs);
    WriteFileBytes(base_ / "netmail.bbs", {1, 0});
  }
  // The first writer, killed by SIGKILL after the call the rule names.
  int KillWriter(Fault rule) {
    rule.killAfter = true;
    return RunChild([&] {
      FaultPlan plan({rule});
      MsgText text = NewMsgText(std::string(200, 'n'));
      AppendMsgText(text, std::string(100, 'n') + "\r");
      // Code 78: the rule never met its call.
      AddThenEnd(Header(7, kMsgAttrNetExport | kMsgAttrNetmail, "Far Away", "Me", "Net mail"), text);
    }).code;
  }
  uint16_t NextWriter() {
    MsgHdrRecord hdr = Header(7, kMsgAttrPrivate, "Sysop", "New User", "NEW NEW NEW NEW");
    AddOne(hdr, NewMsgText("hi\r"));
    return hdr.Get(msghdr::MsgNum);
  }
};

TEST_F(KilledWriter, EveryCrashPointLeavesABaseTheNextWriterFinishes) {
  struct Case {
    const char* point;
    SysCall call;
    const char* file;
    bool finished;   // the next writer writes the missing pieces
    bool recounted;  // MSGINFO.BBS was behind
    bool noted = true;  // the killed writer's note is left
  } cases[] = {
      {"note written", SysCall::Write, "kerfal.mbj", true, true},
      {"note flushed", SysCall::Fsync, "kerfal.mbj", true, true},
      {"text written", SysCall::Write, "msgtxt.bbs", true, true},
      {"header written", SysCall::Write, "msghdr.bbs", true, true},
      {"index written", SysCall::Write, "msgidx.bbs", true, true},
      {"recipient written", SysCall::Write, "msgtoidx.bbs", false, true},
      {"text flushed", SysCall::Fsync, "msgtxt.bbs", false, true},
      {"header flushed", SysCall::Fsync, "msghdr.bbs", false, true},
      {"index flushed", SysCall::Fsync, "msgidx.bbs", false, true},
      {"recipient flushed", SysCall::Fsync, "msgtoidx.bbs", false, true},
      {"counts written", SysCall::Write, "msginfo.bbs", false, false},
      {"export list written", SysCall::Write, "netmail.bbs", false, false},
      {"export list flushed", SysCall::Fsync, "netmail.bbs", false, false},
      // Once the lock is let go: the message is whole, its note gone.
      {"counts flushed", SysCall::Fsync, "msginfo.bbs", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    Fresh();
    Prepare();
    ClearLog();
    ASSERT_EQ(KillWriter({.call = c.call, .path = c.file}), 128 + SIGKILL);
    EXPECT_EQ(FileExists(base_ / "kerfal.mbj"), c.noted) << "the note of the killed writer";
    EXPECT_TRUE(LockByteFree(Dir())) << "the lock went with the killed writer";

    EXPECT_EQ(NextWriter(), 14);
    const HudsonBase b = ReadHudson(Dir());
    EXPECT_EQ(Joined(StrictProblems(b)), "");
    ASSERT_EQ(b.hdr.size(), 5u);
    EXPECT_EQ(b.hdr[3].msgNum, 13);
    EXPECT_EQ(b.Text(b.hdr[3]), std::string(300, 'n') + "\r");
    EXPECT_EQ(b.hdr[4].msgNum, 14);
    EXPECT_EQ(b.info.high, 14);
    EXPECT_EQ(b.info.total, 5);
    // The killed writer's net mail is listed once, by its record.
    EXPECT_EQ(ReadFileBytes(base_ / "netmail.bbs"), (Bytes{1, 0, 3, 0}));
    EXPECT_FALSE(FileExists(base_ / "kerfal.mbj"));
    const std::string log = Log();
    EXPECT_EQ(log.find(msgbaselog::Finished(13)) != std::string::npos, c.finished) << log;
    EXPECT_EQ(log.find(msgbaselog::Recounted("HighMsg 12 below message 13, TotalMsgs 3 for 4 live messages, "
                                             "board 7 counted 2 for 3 live")) != std::string::npos,
              c.recounted)
        << log;
  }
}

// A note cut short (the writer stopped while writing it, a power cut) was
// written before any base file changed: it goes, and so does the message
// it was for.
TEST_F(KilledWriter, ANoteCutShortIsRemovedAndTheBaseTakenAsItIs) {
  for (size_t cut : {size_t(1), size_t(250), size_t(600)}) {
    SCOPED_TRACE(cut);
    Fresh();
    Prepare();
    ASSERT_EQ(KillWriter({.call = SysCall::Write, .path = "kerfal.mbj"}), 128 + SIGKILL);
    Bytes note = ReadFileBytes(base_ / "kerfal.mbj");
    ASSERT_EQ(note.size(), 246u + 2 * 256 + 4);
    note.resize(note.size() - cut);
    WriteFileBytes(base_ / "kerfal.mbj", note);
    ClearLog();

    EXPECT_EQ(NextWriter(), 13);
    const HudsonBase b = ReadHudson(Dir());
    EXPECT_EQ(Joined(StrictProblems(b)), "");
    EXPECT_EQ(b.hdr.size(), 4u);
    EXPECT_EQ(ReadFileBytes(base_ / "netmail.bbs"), (Bytes{1, 0}));
    EXPECT_FALSE(FileExists(base_ / "kerfal.mbj"));
    EXPECT_NE(Log().find(std::string(msgbaselog::kJournalCut) + "\r\n"), std::string::npos) << Log();
  }
}

// A base that another program changed after the writer was killed (a
// repair tool, say) no longer holds what the note says: the note goes
// unused, and the base is checked and written as it now stands.
TEST_F(KilledWriter, ANoteTheBaseNoLongerMatchesIsRemovedUnused) {
  Prepare();
  ASSERT_EQ(KillWriter({.call = SysCall::Write, .path = "msghdr.bbs"}), 128 + SIGKILL);
  // The tool rebuilds the base: the half-written message is gone, and its
  // place in MSGTXT.BBS holds another program's text.
  const std::vector<FixtureMessage> rebuilt = Messages(10, {7, 2, 7, 3});
  WriteHudson(Dir(), InfoFor(rebuilt), rebuilt);
  ClearLog();

  EXPECT_EQ(NextWriter(), 14);
  const HudsonBase b = ReadHudson(Dir());
  EXPECT_EQ(Joined(StrictProblems(b)), "");
  ASSERT_EQ(b.hdr.size(), 5u);
  EXPECT_EQ(b.Text(b.hdr[3]), "message 13\r");
  EXPECT_FALSE(FileExists(base_ / "kerfal.mbj"));
  EXPECT_NE(Log().find(msgbaselog::JournalStale(13, Dir() + "/msgtxt.bbs") + "\r\n"), std::string::npos) << Log();
}

// KERFAL.MBJ is made new each time: a symbolic link planted at its name
// (leading to a file or nowhere) is never written through, and goes.
TEST_F(KilledWriter, ALinkAtTheNotesNameIsNotFollowed) {
  TempDir elsewhere;
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling);
    Fresh();
    Prepare();
    const std::string target = elsewhere / (dangling ? "nothing" : "precious");
    if (!dangling) WriteFileText(target, "keep me\n");
    ASSERT_EQ(symlink(target.c_str(), (base_ / "kerfal.mbj").c_str()), 0);
    ForgetDirectoryListings();  // the link is planted behind the file layer's back
    EXPECT_EQ(NextWriter(), 13);
    EXPECT_EQ(Joined(StrictProblems(ReadHudson(Dir()))), "");
    struct stat st {};
    EXPECT_NE(lstat((base_ / "kerfal.mbj").c_str(), &st), 0) << "the link is gone";
    if (!dangling) {
      EXPECT_EQ(ReadFileText(target), "keep me\n");
    } else {
      EXPECT_FALSE(FileExists(target));
    }
  }
}

// A write that fails part-way takes the base back, and the note with it:
// the log says the message was not written, and no later writer adds it.
TEST_F(KilledWriter, AFailedWriteLeavesNoNote) {
  Prepare();
  const auto before = SnapshotDir(Dir());
  ChildResult r = RunChild([&] {
    FaultPlan plan({{.call = SysCall::Write, .path = "msgidx.bbs", .error = ENOSPC}});
    AddThenEnd(Header(7, kMsgAttrNetExport, "A", "B", "C"), NewMsgText("x"));
  });
  EXPECT_EQ(r.code, 101);
  EXPECT_TRUE(r.closedOnExit);
  EXPECT_EQ(SnapshotDir(Dir()), before);
  EXPECT_EQ(NextWriter(), 13);
}

}  // namespace
}  // namespace kf::test
