// A message base that a writer left half done: counts in MSGINFO.BBS that
// fell behind the index are counted again from the headers, and a message
// that the writer stopped in the middle of (killed at any of its writes and
// flushes, or a power cut at any of them) is finished from the note
// (KERFAL01.MBJ on) it left, so that the next message gets a new number in
// a base a strict reader accepts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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
  // The first writer, killed by SIGKILL after the call the rule names; the
  // files as each was when last flushed go to durable, when given.
  int KillWriter(Fault rule, const std::string& durable = "") {
    rule.killAfter = true;
    return RunChild([&] {
      FaultPlan plan({rule});
      plan.KeepDurableCopies(durable);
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
  // The base after the next writer: the killed writer's message 13 in
  // record 3 (when it is expected) and the next one's after it, counts
  // right, the net mail listed once, no note left holding a message.
  void ExpectFinished(bool killedKept, uint16_t next) {
    const HudsonBase b = ReadHudson(Dir());
    EXPECT_EQ(Joined(StrictProblems(b)), "");
    ASSERT_EQ(b.hdr.size(), killedKept ? 5u : 4u);
    if (killedKept) {
      EXPECT_EQ(b.hdr[3].msgNum, 13);
      EXPECT_EQ(b.Text(b.hdr[3]), std::string(300, 'n') + "\r");
    }
    EXPECT_EQ(b.hdr.back().msgNum, next);
    EXPECT_EQ(b.info.high, next);
    EXPECT_EQ(b.info.total, b.hdr.size());
    EXPECT_EQ(ReadFileBytes(base_ / "netmail.bbs"), killedKept ? (Bytes{1, 0, 3, 0}) : (Bytes{1, 0}));
    EXPECT_EQ(NotesHeld(Dir()), std::vector<std::string>{});
  }
};

const std::string kBehind13 = "HighMsg 12 below message 13, TotalMsgs 3 for 4 live messages, board 7 counted 2 for 3 live";

// Each system call of the writer, in the order it makes them: under the
// lock byte the note (made, as this base has none yet), the four record
// files, the export list and the counts; then the lock goes, the files are
// flushed and the note emptied.
struct KillPoint {
  const char* point;
  SysCall call;
  const char* file;
  int nth = 1;
  bool finished = false;   // the next writer writes missing pieces again
  bool recounted = false;  // MSGINFO.BBS was behind
  bool noted = true;       // the killed writer's note holds its message
};
const KillPoint kKillPoints[] = {
    {"note written", SysCall::Write, "kerfal01.mbj", 1, true, true},
    {"note flushed", SysCall::Fsync, "kerfal01.mbj", 1, true, true},
    {"text written", SysCall::Write, "msgtxt.bbs", 1, true, true},
    {"header written", SysCall::Write, "msghdr.bbs", 1, true, true},
    {"index written", SysCall::Write, "msgidx.bbs", 1, true, true},
    {"recipient written", SysCall::Write, "msgtoidx.bbs", 1, true, true},
    {"export list written", SysCall::Write, "netmail.bbs", 1, false, true},
    {"counts written", SysCall::Write, "msginfo.bbs", 1},
    // The lock byte is let go (the second lock call on MSGINFO.BBS, the
    // first took it); the flushes follow.
    {"lock let go", SysCall::Lock, "msginfo.bbs", 2},
    {"text flushed", SysCall::Fsync, "msgtxt.bbs", 1},
    {"header flushed", SysCall::Fsync, "msghdr.bbs", 1},
    {"index flushed", SysCall::Fsync, "msgidx.bbs", 1},
    {"recipient flushed", SysCall::Fsync, "msgtoidx.bbs", 1},
    {"export list flushed", SysCall::Fsync, "netmail.bbs", 1},
    {"counts flushed", SysCall::Fsync, "msginfo.bbs", 1},
    {"note emptied", SysCall::Write, "kerfal01.mbj", 2, false, false, false},
    {"emptied note flushed", SysCall::Fsync, "kerfal01.mbj", 2, false, false, false},
};

TEST_F(KilledWriter, EveryCrashPointLeavesABaseTheNextWriterFinishes) {
  for (const KillPoint& c : kKillPoints) {
    SCOPED_TRACE(c.point);
    Fresh();
    Prepare();
    ClearLog();
    ASSERT_EQ(KillWriter({.call = c.call, .path = c.file, .nth = c.nth}), 128 + SIGKILL);
    EXPECT_EQ(NotesHeld(Dir()), c.noted ? std::vector<std::string>{"kerfal01.mbj"} : std::vector<std::string>{});
    EXPECT_TRUE(LockByteFree(Dir())) << "the lock went with the killed writer";
    EXPECT_TRUE(OtherProcessCanLock(base_ / "kerfal01.mbj", 0, 0)) << "and so did the note's";

    EXPECT_EQ(NextWriter(), 14);
    ExpectFinished(true, 14);
    const std::string log = Log();
    EXPECT_EQ(log.find(msgbaselog::Finished(13, "KERFAL01.MBJ")) != std::string::npos, c.finished) << log;
    EXPECT_EQ(log.find(msgbaselog::Recounted(kBehind13)) != std::string::npos, c.recounted) << log;
  }
}

// A power cut at each point once the note is on the disk: the writes not
// flushed yet are lost (each file as it was last flushed), or their pages
// are zeros (the length reached the disk), or only some files' pages
// reached it (the index and recipient files without the header, the
// counts without any record). The next writer writes the message again
// from the note wherever its bytes are missing or zero. Before the note's
// flush a power cut loses the message with the note, and the base is the
// old one.
TEST_F(KilledWriter, APowerCutAtEachPointLeavesABaseTheNextWriterFinishes) {
  struct Loss {
    const char* what;
    PowerCutLoss how;
    std::vector<std::pair<std::string, PowerCutLoss>> kept;
  };
  const Loss losses[] = {
      {"every write since its file's flush lost", PowerCutLoss::Lost, {}},
      {"their pages zeros", PowerCutLoss::Zeroed, {}},
      {"the index and recipient records there, the header and text not", PowerCutLoss::Lost,
       {{"msgidx.bbs", PowerCutLoss::Kept}, {"msgtoidx.bbs", PowerCutLoss::Kept}}},
      {"the counts there, no record", PowerCutLoss::Lost, {{"msginfo.bbs", PowerCutLoss::Kept}}},
      {"the header and the export entry there, the rest zeros", PowerCutLoss::Zeroed,
       {{"msghdr.bbs", PowerCutLoss::Kept}, {"netmail.bbs", PowerCutLoss::Kept}}},
  };
  bool noteOnDisk = false;
  for (const KillPoint& c : kKillPoints) {
    if (c.call == SysCall::Fsync && std::string(c.file) == "kerfal01.mbj" && c.nth == 1) noteOnDisk = true;
    for (const Loss& loss : losses) {
      SCOPED_TRACE(std::string(c.point) + ", " + loss.what);
      Fresh();
      Prepare();
      const auto before = SnapshotDir(Dir());
      TempDir durable;
      ASSERT_EQ(KillWriter({.call = c.call, .path = c.file, .nth = c.nth}, durable.path()), 128 + SIGKILL);
      PowerCut(Dir(), before, durable.path(), loss.how, loss.kept);
      ClearLog();
      const HudsonBase cut = ReadHudson(Dir());
      // Without the note the base must be the old one, whatever reached
      // the disk: nothing of the message was written before the note.
      if (!noteOnDisk) {
        EXPECT_EQ(cut.hdrRaw.size(), 3u * 187);
      }
      const bool kept = noteOnDisk || cut.hdr.size() > 3;
      EXPECT_EQ(NextWriter(), kept ? 14 : 13) << Log();
      ExpectFinished(kept, kept ? 14 : 13);
      EXPECT_EQ(Log().find("damaged"), std::string::npos) << Log();
    }
  }
}

// A note cut short (the writer stopped while writing it, a power cut that
// took part of its pages) was written before any base file changed: it is
// emptied, and the message it was for is not in the base.
TEST_F(KilledWriter, ANoteCutShortIsEmptiedAndTheBaseTakenAsItIs) {
  struct Cut {
    const char* what;
    std::function<void(Bytes&)> cut;
  } cuts[] = {
      {"its end missing", [](Bytes& n) { n.resize(n.size() - 1); }},
      {"its last sector zeros", [](Bytes& n) { std::fill(n.begin() + 512, n.end(), 0); }},
      {"a byte of a piece changed", [](Bytes& n) { n[300] ^= 0x40; }},
      {"its length past the file", [](Bytes& n) { n[8] = 0xFF; }},
      {"its magic half written", [](Bytes& n) { std::fill(n.begin() + 4, n.begin() + 8, 0); }},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.what);
    Fresh();
    Prepare();
    ASSERT_EQ(KillWriter({.call = SysCall::Write, .path = "kerfal01.mbj"}), 128 + SIGKILL);
    // The base as it was: the writer stopped right after its note.
    Bytes note = ReadFileBytes(base_ / "kerfal01.mbj");
    ASSERT_EQ(note.size(), 16u + 12 + 512 + 12 + 187 + 12 + 3 + 12 + 36 + 12 + 2 + 4);
    c.cut(note);
    WriteFileBytes(base_ / "kerfal01.mbj", note);
    ClearLog();

    EXPECT_EQ(NextWriter(), 13);
    ExpectFinished(false, 13);
    EXPECT_NE(Log().find(msgbaselog::NoteCut("KERFAL01.MBJ") + "\r\n"), std::string::npos) << Log();
  }
}

// A base that another program changed after the writer was killed (a
// packer, a repair tool) no longer holds what the note says: the note is
// emptied unused, never written over the other program's bytes, and the
// base is checked and written as it now stands. An export list that the
// mail scanner emptied since keeps its own state.
TEST_F(KilledWriter, ANoteTheBaseNoLongerMatchesIsEmptiedUnused) {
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
  EXPECT_EQ(NotesHeld(Dir()), std::vector<std::string>{});
  EXPECT_NE(Log().find(msgbaselog::NoteStale("KERFAL01.MBJ", 13, Dir() + "/msgtxt.bbs") + "\r\n"), std::string::npos)
      << Log();

  // Killed after its records, before the export entry; the scanner then
  // sends and empties the list: the entry is left out.
  Fresh();
  Prepare();
  ASSERT_EQ(KillWriter({.call = SysCall::Write, .path = "msgtoidx.bbs"}), 128 + SIGKILL);
  WriteFileBytes(base_ / "netmail.bbs", {});
  ClearLog();
  EXPECT_EQ(NextWriter(), 14);
  EXPECT_EQ(Joined(StrictProblems(ReadHudson(Dir()))), "");
  EXPECT_EQ(ReadFileBytes(base_ / "netmail.bbs"), Bytes{});
  EXPECT_NE(Log().find(msgbaselog::NoteExportLeftOut("KERFAL01.MBJ", 13, Dir() + "/netmail.bbs") + "\r\n"),
            std::string::npos)
      << Log();
}

// Writers that find the notes there held by writers still flushing their
// messages take a note of their own: KERFAL02.MBJ beside a held
// KERFAL01.MBJ, never writing into the other one; a held note is not
// finished by another writer. The next free one is taken again.
TEST_F(KilledWriter, ANoteHeldByAWriterStillFlushingIsLeftAlone) {
  Prepare();
  // A writer that holds its note with a message in it, still flushing.
  ASSERT_EQ(KillWriter({.call = SysCall::Write, .path = "msgtoidx.bbs"}), 128 + SIGKILL);
  const Bytes held = ReadFileBytes(base_ / "kerfal01.mbj");
  {
    ForeignLock flushing(base_ / "kerfal01.mbj", 0, 0);
    ASSERT_TRUE(flushing.held());
    // The export entry of the held note is not there yet; the next writer
    // adds its own message after the held one's records.
    MsgHdrRecord hdr = Header(7, kMsgAttrPrivate, "Sysop", "New User", "NEW NEW NEW NEW");
    AddOne(hdr, NewMsgText("hi\r"));
    EXPECT_EQ(hdr.Get(msghdr::MsgNum), 14);
    EXPECT_EQ(ReadFileBytes(base_ / "kerfal01.mbj"), held);
    EXPECT_EQ(NotesHeld(Dir()), std::vector<std::string>{"kerfal01.mbj"});
    EXPECT_TRUE(FileExists(base_ / "kerfal02.mbj"));
    EXPECT_EQ(Log().find("finished"), std::string::npos) << Log();
  }
  // Once the holder is gone its note is finished, and the first note is
  // taken again.
  EXPECT_EQ(NextWriter(), 15);
  EXPECT_EQ(ReadFileBytes(base_ / "netmail.bbs"), (Bytes{1, 0, 3, 0}));
  EXPECT_EQ(NotesHeld(Dir()), std::vector<std::string>{});
  EXPECT_NE(Log().find(msgbaselog::Finished(13, "KERFAL01.MBJ")), std::string::npos) << Log();
  EXPECT_EQ(Joined(StrictProblems(ReadHudson(Dir()))), "");
}

// Two notes left whole by a power cut while two writers flushed: the one
// that added message 14 took KERFAL01.MBJ, freed a moment before, and the
// one that added 13 still held KERFAL02.MBJ. Neither's writes reached the
// disk, or only what the second one flushed (its flush of a file takes the
// first one's writes with it). The notes are written again in the order
// their messages were added, not in the order of their names: each
// message's records go after the one before it.
TEST_F(KilledWriter, TwoNotesLeftByAPowerCutAreWrittenAgainInTheirMessagesOrder) {
  struct Case {
    const char* what;
    const char* secondKilledAfter;  // the second writer's flush or unlock
    SysCall call;
    PowerCutLoss how;
    bool written;  // the log says the two messages were written again
  } cases[] = {
      {"both killed after the lock went, every write lost", "msginfo.bbs", SysCall::Lock, PowerCutLoss::Lost, true},
      {"the same, their pages zeros", "msginfo.bbs", SysCall::Lock, PowerCutLoss::Zeroed, true},
      {"the second had flushed the headers, the rest lost", "msghdr.bbs", SysCall::Fsync, PowerCutLoss::Lost, true},
      {"the second had flushed all but its note", "msginfo.bbs", SysCall::Fsync, PowerCutLoss::Lost, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Prepare();
    const auto before = SnapshotDir(Dir());
    TempDir durable;
    {
      // A third writer still flushing holds KERFAL01.MBJ (empty by now):
      // the first writer takes KERFAL02.MBJ.
      WriteFileBytes(base_ / "kerfal01.mbj", Bytes(16, 0));
      ForeignLock third(base_ / "kerfal01.mbj", 0, 0);
      ASSERT_TRUE(third.held());
      ASSERT_EQ(KillWriter({.call = SysCall::Lock, .path = "msginfo.bbs", .nth = 2}, durable.path()), 128 + SIGKILL);
    }
    ASSERT_EQ(NotesHeld(Dir()), (std::vector<std::string>{"kerfal02.mbj"}));
    {
      // The first writer, still flushing, holds its note; the second takes
      // KERFAL01.MBJ.
      ForeignLock first(base_ / "kerfal02.mbj", 0, 0);
      ASSERT_TRUE(first.held());
      const int nth = c.call == SysCall::Lock ? 2 : 1;
      ASSERT_EQ(KillWriter({.call = c.call, .path = c.secondKilledAfter, .nth = nth}, durable.path()),
                128 + SIGKILL);
    }
    ASSERT_EQ(NotesHeld(Dir()), (std::vector<std::string>{"kerfal01.mbj", "kerfal02.mbj"}));
    PowerCut(Dir(), before, durable.path(), c.how);
    ClearLog();

    EXPECT_EQ(NextWriter(), 15) << Log();
    const HudsonBase b = ReadHudson(Dir());
    EXPECT_EQ(Joined(StrictProblems(b)), "");
    ASSERT_EQ(b.hdr.size(), 6u);
    for (size_t r : {size_t(3), size_t(4)}) {
      EXPECT_EQ(b.hdr[r].msgNum, 10 + r);
      EXPECT_EQ(b.Text(b.hdr[r]), std::string(300, 'n') + "\r");
    }
    EXPECT_EQ(b.info.high, 15);
    EXPECT_EQ(b.info.total, 6);
    // Both net mails listed once each, in the order they were added.
    EXPECT_EQ(ReadFileBytes(base_ / "netmail.bbs"), (Bytes{1, 0, 3, 0, 4, 0}));
    EXPECT_EQ(NotesHeld(Dir()), std::vector<std::string>{});
    const std::string log = Log();
    EXPECT_EQ(log.find(msgbaselog::Finished(13, "KERFAL02.MBJ")) != std::string::npos, c.written) << log;
    EXPECT_EQ(log.find(msgbaselog::Finished(14, "KERFAL01.MBJ")) != std::string::npos, c.written) << log;
    EXPECT_EQ(log.find("changed since"), std::string::npos) << log;
  }
}

// A writer that made its note after this one opened the base (the notes
// known then were held) and was killed after its records, before its
// export list entry: the base looks whole, but the note is looked for by
// name under the lock and its message finished, the entry written before
// this writer's own.
TEST_F(KilledWriter, ANoteMadeAfterTheBaseWasOpenedIsFinished) {
  Prepare();
  WriteFileBytes(base_ / "kerfal01.mbj", Bytes(16, 0));
  auto third = std::make_unique<ForeignLock>(base_ / "kerfal01.mbj", 0, 0);
  ASSERT_TRUE(third->held());
  OpenMsgBase(Dir());
  ASSERT_EQ(KillWriter({.call = SysCall::Write, .path = "msgtoidx.bbs"}), 128 + SIGKILL);
  ASSERT_EQ(NotesHeld(Dir()), (std::vector<std::string>{"kerfal02.mbj"}));
  third.reset();
  ClearLog();

  ASSERT_TRUE(LockMsgBase());
  MsgHdrRecord hdr = Header(7, kMsgAttrNetExport, "Far Away", "Me", "Net mail");
  ASSERT_TRUE(AddMessage(hdr, NewMsgText("hi\r")));
  UnlockMsgBase();
  CloseMsgBase();
  EXPECT_EQ(hdr.Get(msghdr::MsgNum), 14);
  EXPECT_EQ(Joined(StrictProblems(ReadHudson(Dir()))), "");
  EXPECT_EQ(ReadFileBytes(base_ / "netmail.bbs"), (Bytes{1, 0, 3, 0, 4, 0}));
  EXPECT_EQ(NotesHeld(Dir()), std::vector<std::string>{});
  EXPECT_NE(Log().find(msgbaselog::Finished(13, "KERFAL02.MBJ")), std::string::npos) << Log();
}

// A note is never written through what is planted at its name: a symbolic
// link (leading to a file or nowhere) or a second name of another file (a
// hard link) is removed, its target untouched, and the note made anew,
// with the mode of the files that hold callers' data (0660 less the
// umask): it holds the caller's text.
TEST_F(KilledWriter, WhatIsPlantedAtANotesNameIsNotWrittenThrough) {
  TempDir elsewhere;
  enum class Plant { Symlink, Dangling, HardLink };
  for (Plant plant : {Plant::Symlink, Plant::Dangling, Plant::HardLink}) {
    SCOPED_TRACE(int(plant));
    Fresh();
    Prepare();
    const std::string target = elsewhere / (plant == Plant::Dangling ? "nothing" : "precious");
    if (plant != Plant::Dangling) WriteFileText(target, "keep me\n");
    const std::string note = base_ / "kerfal01.mbj";
    if (plant == Plant::HardLink) {
      ASSERT_EQ(link(target.c_str(), note.c_str()), 0);
    } else {
      ASSERT_EQ(symlink(target.c_str(), note.c_str()), 0);
    }
    const mode_t mask = umask(0);
    EXPECT_EQ(NextWriter(), 13);
    umask(mask);
    EXPECT_EQ(Joined(StrictProblems(ReadHudson(Dir()))), "");
    struct stat st {};
    ASSERT_EQ(lstat(note.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "a note of its own in its place";
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    if (plant != Plant::Dangling) {
      EXPECT_EQ(ReadFileText(target), "keep me\n");
    } else {
      EXPECT_FALSE(FileExists(target));
    }
  }
}

// A write that fails part-way, or the note's own write or flush, takes
// the base back and leaves no note holding the message: the log says the
// message was not written, and no later writer adds it. An export list
// made for the message goes with it.
TEST_F(KilledWriter, AFailedWriteLeavesNoNote) {
  struct Case {
    SysCall call;
    const char* file;
  } cases[] = {
      {SysCall::Write, "kerfal01.mbj"},
      {SysCall::Fsync, "kerfal01.mbj"},
      {SysCall::Write, "msgidx.bbs"},
      {SysCall::Write, "msginfo.bbs"},
  };
  for (const Case& c : cases) {
    for (bool listThere : {true, false}) {
      SCOPED_TRACE(std::string(c.file) + (listThere ? "" : ", no export list yet"));
      Fresh();
      Prepare();
      if (!listThere) std::remove((base_ / "netmail.bbs").c_str());
      const auto before = SnapshotDir(Dir());
      ChildResult r = RunChild([&] {
        FaultPlan plan({{.call = c.call, .path = c.file, .error = ENOSPC}});
        AddThenEnd(Header(7, kMsgAttrNetExport, "A", "B", "C"), NewMsgText("x"));
      });
      EXPECT_EQ(r.code, 101);
      EXPECT_TRUE(r.closedOnExit);
      EXPECT_EQ(NotesHeld(Dir()), std::vector<std::string>{});
      EXPECT_EQ(BaseSnapshot(Dir()), before);
      EXPECT_EQ(NextWriter(), 13);
    }
  }
}

}  // namespace
}  // namespace kf::test
