// The Hudson message base writer against bases laid out byte by byte by the
// test fixture: new bases, bases with messages, text blocks, export lists,
// the number and board limits, and damaged or unwritable bases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bbsfiles/msgbase.h"
#include "bbsfiles/raconfig.h"
#include "core/frame.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "tests/msgbase/msgbase_fixture.h"
#include "tests/support/fault_plan.h"
#include "tests/support/fake_clock.h"
#include "tests/support/hudson.h"
#include "tests/support/temp_dir.h"

namespace kf::test {
namespace {

// Opening alone creates the five files, so the test looks at them before it locks the base and
// adds anything. After the close it rereads the files raw and compares them byte by byte.
TEST_F(MsgBaseTest, EmptyDirectoryGetsAllFilesAndTheFirstMessage) {
  OpenMsgBase(Dir());
  // Created under the names as this program spells them.
  for (const char* name : {"MsgInfo.Bbs", "MsgIdx.Bbs", "MsgHdr.Bbs", "MsgToIdx.Bbs", "MsgTxt.Bbs"})
    EXPECT_TRUE(FileExists(base_ / name)) << name;
  // The record is three 16-bit numbers (low, high, total) and 200 16-bit board counters: 6 + 400 =
  // 406 bytes. A new base already holds the whole record as zeros, not an empty file.
  EXPECT_EQ(ReadHudson(Dir()).infoRaw, std::vector<uint8_t>(406, 0));

  MsgHdrRecord hdr = Header(17, kMsgAttrPrivate, "Joe Sysop", "New User", "Hello there");
  ASSERT_TRUE(LockMsgBase());
  ASSERT_TRUE(AddMessage(hdr, NewMsgText("Line one\rLine two\r")));
  UnlockMsgBase();
  CloseMsgBase();

  HudsonBase b = ReadHudson(Dir());
  ASSERT_EQ(b.infoRaw.size(), 406u);
  EXPECT_EQ(b.info.low, 1);
  EXPECT_EQ(b.info.high, 1);
  EXPECT_EQ(b.info.total, 1);
  // All 200 counters are compared, so a count added to a neighbouring board fails as well as a
  // missing one for board 17.
  for (int board = 1; board <= 200; ++board)
    EXPECT_EQ(b.info.onBoard[size_t(board - 1)], board == 17 ? 1 : 0) << board;

  // An index record is three bytes: the message number with its low byte first, then the board.
  // Number 1 on board 17 gives 1, 0, 17.
  ASSERT_EQ(b.idxRaw, (std::vector<uint8_t>{1, 0, 17}));
  ASSERT_EQ(b.hdrRaw.size(), 187u);
  std::vector<uint8_t> want(187, 0);
  // Lays down a string as the files hold it: the length in one byte, then the characters. What
  // follows them in the field stays zero from the vector's own fill.
  auto put = [&](size_t off, std::string_view s) {
    want[off] = uint8_t(s.size());
    std::copy(s.begin(), s.end(), want.begin() + long(off) + 1);
  };
  // The numbers here are below 256, so setting the low byte is enough; the high byte of a 16-bit
  // field is the zero already there.
  want[0] = 1;    // MsgNum
  want[8] = 0;    // StartBlock
  want[10] = 1;   // NumBlocks
  want[24] = 8;   // MsgAttr
  want[26] = 17;  // Board
  put(27, "09:05");
  put(33, "07-31-96");
  put(42, "Joe Sysop");
  put(78, "New User");
  put(114, "Hello there");
  // Comparing the whole record also proves that the unused tail of each string field and the
  // fields not set above are written as zeros, not as leftovers of memory.
  EXPECT_EQ(b.hdrRaw, want);

  // A to-index record is the name alone in 36 bytes: its length, then up to 35 characters. "Joe
  // Sysop" gives a 9 and nine letters, with zeros behind them.
  std::vector<uint8_t> to(36, 0);
  to[0] = 9;
  std::string name = "Joe Sysop";
  std::copy(name.begin(), name.end(), to.begin() + 1);
  EXPECT_EQ(b.toIdxRaw, to);

  // A text block takes 256 bytes on disk however short its text is: one length byte and room for
  // 255 characters.
  ASSERT_EQ(b.txtRaw.size(), 256u);
  EXPECT_EQ(b.blocks, (std::vector<std::string>{"Line one\rLine two\r"}));
  // Nothing goes out as mail for a private local message.
  EXPECT_FALSE(b.netmailExists);
  EXPECT_FALSE(b.echomailExists);

  // The caller's header gets what was written.
  EXPECT_EQ(hdr.Get(msghdr::MsgNum), 1);
  // AddMessage fills in the number, block count, date and time in the header it was passed, so a
  // caller can read from it which number the message got.
  EXPECT_EQ(hdr.Get(msghdr::NumBlocks), 1);
  EXPECT_EQ(hdr.Get(msghdr::PostDate), "07-31-96");
  EXPECT_EQ(hdr.Get(msghdr::PostTime), "09:05");
}

// The cases cover what could lose a digit or round: 2005 must give "05", midnight must give
// "00:00", and 59 seconds past it must not move the minute on.
TEST_F(MsgBaseTest, PostDateAndTimeHaveTwoDigitsEach) {
  struct Case {
    WallTime when;
    const char* date;
    const char* time;
  } cases[] = {
      {{1996, 7, 31, 9, 5, 0, 0, 3}, "07-31-96", "09:05"},
      {{2005, 1, 2, 0, 0, 59, 0, 0}, "01-02-05", "00:00"},
      {{2026, 12, 22, 23, 59, 0, 0, 2}, "12-22-26", "23:59"},
  };
  for (const auto& c : cases) {
    FakeClock clock(c.when);
    SetClock(&clock);
    AddOne(Header(1, 0, "A", "B", "C"), NewMsgText("x"));
    // The case's clock dies at the end of this pass through the loop, while SetClock was given
    // only its address. The fixture's clock must be back in place before that.
    SetClock(&clock_);
  }
  HudsonBase b = ReadHudson(Dir());
  ASSERT_EQ(b.hdr.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(b.hdr[i].postDate, cases[i].date);
    EXPECT_EQ(b.hdr[i].postTime, cases[i].time);
  }
}

// AppendMsgText first tops up the last block to 255 characters and opens new blocks for the rest.
// With pieces of 200 and 100, 55 characters of the second go into the first block and 45 start the
// next.
TEST(MsgText, BlocksAreFullButTheLast) {
  struct Case {
    std::vector<size_t> pieces;  // first piece to NewMsgText, the rest appended
    std::vector<size_t> blocks;
  } cases[] = {
      {{0}, {0}},
      {{0, 0}, {0}},
      {{255}, {255}},
      {{255, 1}, {255, 1}},  // a full last block: the piece starts a new one
      {{200, 100}, {255, 45}},
      {{100, 100, 100, 100, 100, 100}, {255, 255, 90}},
      {{0, 255, 255, 10}, {255, 255, 10}},
      {{300}, {255}},  // a piece holds at most 255 characters
  };
  for (const auto& c : cases) {
    std::string all;
    char ch = 'a';
    // Each piece gets a letter of its own, so characters put in the wrong order show up in the
    // joined text. Only the first 255 characters are expected back: a piece of 300 loses its last
    // 45.
    auto piece = [&](size_t n) {
      std::string p(n, ch++);
      all += p.substr(0, 255);
      return p;
    };
    MsgText t = NewMsgText(piece(c.pieces[0]));
    for (size_t i = 1; i < c.pieces.size(); ++i) AppendMsgText(t, piece(c.pieces[i]));
    std::vector<size_t> got;
    std::string joined;
    for (const auto& b : t.blocks) {
      got.push_back(b.size());
      joined += b;
    }
    EXPECT_EQ(got, c.blocks) << "pieces " << c.pieces.size();
    EXPECT_EQ(joined, all);
  }
}

// The three messages go into one base, so each must start where the one before ended: one, two and
// three blocks give start blocks 0, 1 and 3.
TEST_F(MsgBaseTest, TextIsWrittenAsConsecutiveBlocks) {
  struct Case {
    size_t length;
    std::vector<uint8_t> blockLengths;
  } cases[] = {{255, {255}}, {256, {255, 1}}, {600, {255, 255, 90}}};
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    std::string text;
    for (size_t i = 0; i < c.length; ++i) text += char('A' + i % 26);
    MsgText t = NewMsgText("");
    // The text goes in by pieces of 100 because a single piece is cut at 255 characters; handed
    // over whole, the texts of 256 and 600 would lose their ends.
    for (size_t i = 0; i < text.size(); i += 100) AppendMsgText(t, text.substr(i, 100));
    AddOne(Header(2, 0, "All", "Me", "Text"), t);
    texts.push_back(text);
  }
  HudsonBase b = ReadHudson(Dir());
  ASSERT_EQ(b.hdr.size(), 3u);
  uint16_t start = 0;
  for (size_t i = 0; i < 3; ++i) {
    const auto& h = b.hdr[i];
    EXPECT_EQ(h.startBlock, start);
    ASSERT_EQ(h.numBlocks, cases[i].blockLengths.size());
    for (size_t k = 0; k < h.numBlocks; ++k) EXPECT_EQ(b.blockLen[h.startBlock + k], cases[i].blockLengths[k]);
    EXPECT_EQ(b.Text(h), texts[i]);
    start = uint16_t(start + h.numBlocks);
  }
  // Six blocks in all, 1 + 2 + 3, with no gap or spare block between the messages.
  EXPECT_EQ(b.txtRaw.size(), 6u * 256);
}

TEST_F(MsgBaseTest, ExistingBaseContinuesNumbersAndCounts) {
  std::vector<FixtureMessage> msgs = {
      {5, 3, 0, "Al", "Bo", "one", "01-02-96", "10:11", "first\r"},
      {6, 7, 8, "Cy", "Di", "two", "01-02-96", "10:12", std::string(300, 'x')},
      {7, 7, 0, "Ed", "Fi", "three", "01-03-96", "10:13", ""},
      {8, 12, 0, "Gu", "Ha", "four", "01-04-96", "10:14", "last\r"},
  };
  // A LowMsg that is set stays as it is; only a 0 is replaced, here by 5, the lowest number among
  // messages 5 to 8.
  struct Case {
    uint16_t low;
    uint16_t lowAfter;
  } cases[] = {{5, 5}, {0, 5}};  // a LowMsg of 0 takes the lowest message there
  for (const auto& c : cases) {
    Fresh();
    HudsonInfo info = InfoFor(msgs);
    info.low = c.low;
    WriteHudson(Dir(), info, msgs);
    HudsonBase before = ReadHudson(Dir());

    MsgHdrRecord hdr = Header(7, kMsgAttrPrivate, "Sysop", "New User", "NEW");
    AddOne(hdr, NewMsgText("hi\r"));
    HudsonBase b = ReadHudson(Dir());

    EXPECT_EQ(hdr.Get(msghdr::MsgNum), 9);
    ASSERT_EQ(b.hdr.size(), 5u);
    EXPECT_EQ(b.hdr[4].msgNum, 9);
    // The start block comes from the blocks in the text file, not from the number of messages: the
    // 300-character text alone takes two blocks.
    EXPECT_EQ(b.hdr[4].startBlock, before.blocks.size());
    EXPECT_EQ(b.Text(b.hdr[4]), "hi\r");
    EXPECT_EQ(b.idx[4].msgNum, 9);
    EXPECT_EQ(b.idx[4].board, 7);
    EXPECT_EQ(b.toIdx[4], "Sysop");
    EXPECT_EQ(b.info.low, c.lowAfter);
    EXPECT_EQ(b.info.high, 9);
    EXPECT_EQ(b.info.total, 5);
    HudsonInfo want = before.info;
    // Board 7 already has messages 6 and 7, so its counter goes from 2 to 3. The other 199
    // counters must equal what they were.
    want.onBoard[6] = 3;
    EXPECT_EQ(b.info.onBoard, want.onBoard);
    // What was there stays byte for byte.
    auto prefix = [](const std::vector<uint8_t>& v, size_t n) { return std::vector<uint8_t>(v.begin(), v.begin() + long(n)); };
    // Four files only grow at the end, so their old length is compared with their old content.
    // MSGINFO.BBS is left out because its one record is rewritten in place.
    EXPECT_EQ(prefix(b.idxRaw, before.idxRaw.size()), before.idxRaw);
    EXPECT_EQ(prefix(b.hdrRaw, before.hdrRaw.size()), before.hdrRaw);
    EXPECT_EQ(prefix(b.toIdxRaw, before.toIdxRaw.size()), before.toIdxRaw);
    EXPECT_EQ(prefix(b.txtRaw, before.txtRaw.size()), before.txtRaw);
  }
}

// A mail reader that makes a base leaves LowMsg at 0 and numbers its first
// message 1; deleting a message marks its MSGIDX.BBS number -1 (and its
// header's attribute bit 0). LowMsg then becomes the lowest number that is
// not deleted, the new message's own only when no other is there.
TEST_F(MsgBaseTest, LowMsgLeftAtZeroByAnotherWriterBecomesTheLowestLiveNumber) {
  // With 1 and 3 deleted, only 2 is live and LowMsg becomes 2. With all three deleted it becomes
  // 4, the new message's own number, and no line is logged because no earlier message was live.
  struct Case {
    std::vector<uint16_t> deleted;  // of messages 1 to 3
    uint16_t totalBefore;
    uint16_t lowAfter;
    bool mended;  // a log line tells the sysop
  } cases[] = {
      {{2}, 2, 1, true},
      {{1}, 2, 2, true},
      {{1, 3}, 1, 2, true},
      {{1, 2, 3}, 0, 4, false},
  };
  for (const auto& c : cases) {
    Fresh();
    std::vector<FixtureMessage> msgs(3);
    for (uint16_t i = 0; i < 3; ++i) {
      msgs[i].msgNum = uint16_t(i + 1);
      msgs[i].board = 1;
      msgs[i].text = "message " + std::to_string(i + 1) + "\r";
    }
    for (uint16_t d : c.deleted) msgs[d - 1].attr = 1;
    HudsonInfo info;
    info.low = 0;
    info.high = 3;
    info.total = c.totalBefore;
    info.onBoard[0] = c.totalBefore;
    WriteHudson(Dir(), info, msgs);
    // Deleted in the index: the number becomes -1.
    const std::string idxFile = base_ / FindCaseless(Dir(), "MSGIDX.BBS");
    Bytes idx = ReadFileBytes(idxFile);
    ASSERT_EQ(idx.size(), 9u);
    // Index records are three bytes, so message d has its number at (d - 1) * 3 and the byte
    // after: message 3 at offsets 6 and 7. Two bytes of FF read as -1 in signed 16 bits. The board
    // byte stays.
    for (uint16_t d : c.deleted) idx[size_t(d - 1) * 3] = idx[size_t(d - 1) * 3 + 1] = 0xFF;
    WriteFileBytes(idxFile, idx);
    // The log directory outlives Fresh(), and the second and third cases expect the same line,
    // "set to 2.". Without the removal the third could pass on the line of the second.
    std::remove((logDir_ / "ZOBU.LOG").c_str());

    AddOne(Header(5, kMsgAttrPrivate, "Sysop", "New User", "NEW NEW NEW NEW"), NewMsgText("hi\r"));

    Bytes after = ReadFileBytes(base_ / FindCaseless(Dir(), "MSGINFO.BBS"));
    ASSERT_EQ(after.size(), 406u);
    EXPECT_EQ(U16At(after, 0), c.lowAfter) << c.deleted.size();            // LowMsg
    EXPECT_EQ(U16At(after, 2), 4);                                         // HighMsg
    // TotalMsgs counts live messages only: with message 2 deleted it goes from 2 to 3, although
    // the index then holds four records.
    EXPECT_EQ(U16At(after, 4), c.totalBefore + 1) << c.deleted.size();     // TotalMsgs
    EXPECT_EQ(U16At(after, 6), c.totalBefore);                             // board 1 as it was
    EXPECT_EQ(U16At(after, 6 + 2 * 4), 1);                                 // board 5
    HudsonBase b = ReadHudson(Dir());
    ASSERT_EQ(b.idx.size(), 4u);
    // The new number follows HighMsg, not the highest live message: it is 4 even where message 3
    // is deleted, so a number is not given out twice.
    EXPECT_EQ(b.idx[3].msgNum, 4);
    bool logged = Log().find("Message base: LowMsg was 0 with messages in the base; set to " +
                             std::to_string(c.lowAfter) + ".") != std::string::npos;
    EXPECT_EQ(logged, c.mended) << Log();
  }
}

// Mail still to be sent goes on an export list: NETMAIL.BBS for outgoing
// net mail not yet sent (attribute bit 1, value 2), else ECHOMAIL.BBS for
// echo mail not yet sent (bit 5, value 32). Net mail as such (bit 2, value
// 4) and a private local message (value 8) touch neither list.
TEST_F(MsgBaseTest, ExportListsGetTheHeaderRecordNumber) {
  // Message numbers 10 to 12 lie in records 0 to 2: the new message is
  // number 13 in record 3, and the lists must name record 3.
  const Bytes net{1, 0}, echo{2, 0};
  struct Case {
    uint8_t attr;
    Bytes netmail, echomail;  // the lists' bytes afterwards
  } cases[] = {
      {kMsgAttrNetExport, {1, 0, 3, 0}, echo},
      {kMsgAttrNetExport | kMsgAttrNetmail | kMsgAttrPrivate, {1, 0, 3, 0}, echo},
      {kMsgAttrEchoExport, net, {2, 0, 3, 0}},
      {kMsgAttrNetExport | kMsgAttrEchoExport, {1, 0, 3, 0}, echo},
      {kMsgAttrNetmail, net, echo},
      {kMsgAttrNetmail | kMsgAttrPrivate, net, echo},
      {kMsgAttrPrivate, net, echo},
      {0, net, echo},
  };
  for (const auto& c : cases) {
    Fresh();
    std::vector<FixtureMessage> msgs(3);
    for (size_t i = 0; i < 3; ++i) msgs[i].msgNum = uint16_t(10 + i);
    WriteHudson(Dir(), InfoFor(msgs), msgs);
    WriteFileBytes(base_ / "NETMAIL.BBS", net);
    WriteFileBytes(base_ / "ECHOMAIL.BBS", echo);

    AddOne(Header(4, c.attr, "Far Away", "Me", "Netmail"), NewMsgText("text\r"));
    HudsonBase b = ReadHudson(Dir());
    ASSERT_EQ(b.hdr.size(), 4u);
    EXPECT_EQ(b.hdr[3].msgNum, 13);
    EXPECT_EQ(ReadFileBytes(base_ / "NETMAIL.BBS"), c.netmail) << int(c.attr);
    EXPECT_EQ(ReadFileBytes(base_ / "ECHOMAIL.BBS"), c.echomail) << int(c.attr);
  }
  // Without lists in the base, only the one due is made.
  Fresh();
  AddOne(Header(4, kMsgAttrNetmail | kMsgAttrPrivate, "A", "B", "C"), NewMsgText("x"));
  AddOne(Header(4, kMsgAttrNetExport, "A", "B", "C"), NewMsgText("x"));
  EXPECT_EQ(ReadFileBytes(base_ / "netmail.bbs"), (Bytes{1, 0}));
  EXPECT_EQ(FindCaseless(Dir(), "ECHOMAIL.BBS"), "");
}

TEST_F(MsgBaseTest, ExportListIsCreatedAndStaysOnRecordBoundaries) {
  AddOne(Header(1, kMsgAttrEchoExport, "All", "Me", "Echo"), NewMsgText("a\r"));
  // The first message lies in header record 0, so its entry is two zero bytes. It is a real entry,
  // not an empty one.
  EXPECT_EQ(ReadFileBytes(base_ / "ECHOMAIL.BBS"), (std::vector<uint8_t>{0, 0}));
  // A stray half record at the end is replaced by the new entry.
  WriteFileBytes(base_ / "ECHOMAIL.BBS", {0, 0, 7});
  AddOne(Header(1, kMsgAttrEchoExport, "All", "Me", "Echo"), NewMsgText("b\r"));
  // Three bytes hold one whole entry, so the next one goes to offset 2, over the stray 7. The
  // second message is in record 1, giving 1, 0.
  EXPECT_EQ(ReadFileBytes(base_ / "ECHOMAIL.BBS"), (std::vector<uint8_t>{0, 0, 1, 0}));
  EXPECT_FALSE(FileExists(base_ / "NETMAIL.BBS"));
}

// The highest number is that of a positive signed 16-bit value. HighMsg 32766 still gives one
// message, 32767 gives none. 65535 must be refused too: taken as signed it would be -1 and slip
// under the limit.
TEST_F(MsgBaseTest, MessageNumbersStopAt32767) {
  struct Case {
    uint16_t high;
    bool added;
  } cases[] = {{32766, true}, {32767, false}, {65535, false}};
  for (const auto& c : cases) {
    Fresh();
    std::vector<FixtureMessage> msgs(1);
    msgs[0].msgNum = c.high;
    WriteHudson(Dir(), InfoFor(msgs), msgs);
    auto before = SnapshotDir(Dir());

    MsgHdrRecord hdr = Header(1, 0, "A", "B", "C");
    // A copy from before the call, to prove that a refused message leaves the caller's header
    // without a number, date or time.
    MsgHdrRecord given = hdr;
    OpenMsgBase(Dir());
    ASSERT_TRUE(LockMsgBase());
    EXPECT_EQ(AddMessage(hdr, NewMsgText("x")), c.added) << c.high;
    CloseMsgBase();
    if (c.added) {
      HudsonBase b = ReadHudson(Dir());
      EXPECT_EQ(b.info.high, 32767);
      EXPECT_EQ(b.hdr.back().msgNum, 32767);
    } else {
      EXPECT_EQ(SnapshotDir(Dir()), before) << c.high;
      EXPECT_EQ(hdr.bytes(), given.bytes());
      EXPECT_NE(Log().find("Message base full"), std::string::npos) << Log();
    }
  }
}

// Record numbers of the index and block numbers of the text are 16-bit: a
// base whose file has no number left is refused, and the log names that
// file. The files are sparse: only their lengths matter here.
TEST_F(MsgBaseTest, AFullIndexOrTextFileIsNamedInTheLog) {
  // Record numbers 0 to 65535 are all taken once a file holds 65536 records. One case fills the
  // message files, the other only the text file, so each limit is reached on its own.
  struct Case {
    uint64_t messages, blocks;
    const char* line;
  } cases[] = {
      {65536, 0, "Message base full: MSGIDX.BBS has no room left; message not written."},
      {1, 65536, "Message base full: MSGTXT.BBS has no room left; message not written."},
  };
  for (const auto& c : cases) {
    Fresh();
    std::remove((logDir_ / "ZOBU.LOG").c_str());
    WriteHudson(Dir(), HudsonInfo{}, {});
    // Index, header and to-index get the same record count. If they differed, the base would be
    // stopped as damaged before the room left in it mattered.
    for (auto [name, size] : {std::pair<const char*, uint64_t>{"MSGIDX.BBS", c.messages * 3},
                              {"MSGHDR.BBS", c.messages * 187},
                              {"MSGTOIDX.BBS", c.messages * 36},
                              {"MSGTXT.BBS", c.blocks * 256}})
      ASSERT_EQ(truncate((base_ / FindCaseless(Dir(), name)).c_str(), off_t(size)), 0) << name;
    auto before = SnapshotDir(Dir());
    MsgHdrRecord hdr = Header(1, 0, "A", "B", "C");
    OpenMsgBase(Dir());
    ASSERT_TRUE(LockMsgBase());
    EXPECT_FALSE(AddMessage(hdr, NewMsgText("x")));
    CloseMsgBase();
    EXPECT_EQ(SnapshotDir(Dir()), before);
    EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
  }
}

// Counters exist for boards 1 to 200 only. Board 0 would fall before the first one, onto
// TotalMsgs, and board 201 at offset 406, just past the end of the record.
TEST_F(MsgBaseTest, BoardOutsideTheCountersIsNotWritten) {
  struct Case {
    uint8_t board;
    bool added;
  } cases[] = {{0, false}, {1, true}, {200, true}, {201, false}, {255, false}};
  for (const auto& c : cases) {
    Fresh();
    // This first open and close creates the files, so that the snapshot holds them. Otherwise
    // their creation would look like a change made by the refused message.
    OpenMsgBase(Dir());
    CloseMsgBase();
    auto before = SnapshotDir(Dir());
    MsgHdrRecord hdr = Header(c.board, 0, "A", "B", "C");
    OpenMsgBase(Dir());
    ASSERT_TRUE(LockMsgBase());
    EXPECT_EQ(AddMessage(hdr, NewMsgText("x")), c.added) << int(c.board);
    CloseMsgBase();
    HudsonBase b = ReadHudson(Dir());
    if (c.added) {
      EXPECT_EQ(b.info.onBoard[size_t(c.board - 1)], 1);
      // Board 200 is the last counter, at offset 404 of MSGINFO.BBS.
      if (c.board == 200) {
        EXPECT_EQ(b.infoRaw[404], 1);
      }
    } else {
      EXPECT_EQ(SnapshotDir(Dir()), before);
      EXPECT_NE(Log().find("board " + std::to_string(c.board)), std::string::npos) << Log();
    }
  }
}

TEST_F(MsgBaseTest, DirectoryGetsItsSeparatorUnlessShort) {
  TempDir drive;
  // Maps drive C: to a temporary directory, so that the DOS paths below lead to host files the
  // test can check.
  setenv("DOOR_DRIVE_C", drive.path().c_str(), 1);
  std::string sub = drive / "MAIL";
  ASSERT_EQ(system(("mkdir -p " + sub + "/MSG").c_str()), 0);
  struct Case {
    const char* dir;
    const char* kept;
    std::string infoFile;
  } cases[] = {
      {"C:\\MAIL\\MSG", "C:\\MAIL\\MSG\\", sub + "/MSG/MsgInfo.Bbs"},
      {"C:\\MAIL\\", "C:\\MAIL\\", sub + "/MsgInfo.Bbs"},
      {"C:\\", "C:\\", drive / "MsgInfo.Bbs"},
  };
  for (const auto& c : cases) {
    // Starts from an empty state, because an open base keeps the directory it was first given and
    // would ignore that of this case.
    MsgBase() = MsgBaseState{};
    OpenMsgBase(c.dir);
    EXPECT_EQ(MsgBase().dir, c.kept);
    EXPECT_TRUE(FileExists(c.infoFile)) << c.infoFile;
    CloseMsgBase();
  }
  // "C:" is used as it stands: the names follow the drive directly.
  MsgBase() = MsgBaseState{};
  OpenMsgBase("C:");
  EXPECT_EQ(MsgBase().dir, "C:");
  CloseMsgBase();
  // A host path that ends in "/" already has its separator.
  MsgBase() = MsgBaseState{};
  OpenMsgBase(Dir() + "/");
  EXPECT_EQ(MsgBase().dir, Dir() + "/");
  CloseMsgBase();
  // The variable belongs to the whole process; left set, it would send drive C: of later tests to
  // a directory that goes away with this one.
  unsetenv("DOOR_DRIVE_C");
}

TEST_F(MsgBaseTest, SecondOpenKeepsTheFirstDirectory) {
  TempDir other;
  OpenMsgBase(Dir());
  OpenMsgBase(other.path());
  // The second open changes nothing. The kept directory is the first with a backslash added, as
  // happens even to a host path that does not end in a separator.
  EXPECT_EQ(MsgBase().dir, Dir() + "\\");
  EXPECT_TRUE(SnapshotDir(other.path()).empty());
  // AddOne opens once more on the base that is still open, so its message must also land in the
  // first directory.
  AddOne(Header(1, 0, "A", "B", "C"), NewMsgText("x"));
  EXPECT_EQ(ReadHudson(Dir()).hdr.size(), 1u);
}

// ---- damaged and unwritable bases: a run-time error, and the exit handler
// lets the lock go and closes the files on the way out.

TEST_F(MsgBaseTest, DamagedBaseStopsWithRunTimeErrorAndLeavesItAlone) {
  std::vector<FixtureMessage> two(2);
  two[0].msgNum = 1;
  two[1].msgNum = 2;
  auto grow = [this](const char* name, size_t n) {
    auto b = ReadFileBytes(base_ / name);
    b.resize(b.size() + n, 0);
    WriteFileBytes(base_ / name, b);
  };
  auto shrink = [this](const char* name, size_t n) {
    auto b = ReadFileBytes(base_ / name);
    b.resize(b.size() - n);
    WriteFileBytes(base_ / name, b);
  };
  // "@/" stands for the base directory of the case.
  const std::string d = "@/";
  struct Case {
    const char* what;
    std::function<void()> damage;
    int code;
    std::string log;  // the line that says what is wrong
  } cases[] = {
      {"MSGINFO.BBS shorter than its record", [&] { WriteFileBytes(base_ / "MSGINFO.BBS", std::vector<uint8_t>(100, 1)); }, 100,
       d + "msginfo.bbs is shorter than its record (100 bytes of 406)"},
      {"MSGINFO.BBS with a ragged end", [&] { grow("MSGINFO.BBS", 10); }, 100,
       d + "msginfo.bbs ends in a cut-short record (416 bytes, records of 406)"},
      {"MSGINFO.BBS empty beside messages", [&] { WriteFileBytes(base_ / "MSGINFO.BBS", {}); }, 100,
       d + "msginfo.bbs is empty but " + d + "msgidx.bbs holds 6 bytes"},
      {"MSGIDX.BBS with a ragged end", [&] { grow("MSGIDX.BBS", 1); }, 100,
       d + "msgidx.bbs ends in a cut-short record (7 bytes, records of 3)"},
      {"MSGHDR.BBS one record short", [&] { shrink("MSGHDR.BBS", 187); }, 100,
       "the message files disagree: " + d + "msgidx.bbs holds 2, " + d + "msghdr.bbs 1 and " + d +
           "msgtoidx.bbs 2 records"},
      {"MSGHDR.BBS with its last record cut short", [&] { shrink("MSGHDR.BBS", 100); }, 100,
       d + "msghdr.bbs ends in a cut-short record (274 bytes, records of 187)"},
      {"MSGTOIDX.BBS one record more", [&] { grow("MSGTOIDX.BBS", 36); }, 100,
       "the message files disagree: " + d + "msgidx.bbs holds 2, " + d + "msghdr.bbs 2 and " + d +
           "msgtoidx.bbs 3 records"},
      {"MSGTOIDX.BBS with its last record cut short", [&] { shrink("MSGTOIDX.BBS", 1); }, 100,
       d + "msgtoidx.bbs ends in a cut-short record (71 bytes, records of 36)"},
      {"MSGTXT.BBS with a ragged end", [&] { grow("MSGTXT.BBS", 10); }, 100,
       d + "msgtxt.bbs ends in a cut-short record (522 bytes, records of 256)"},
      {"MSGHDR.BBS not writable", [&] {
         unlink((base_ / "msghdr.bbs").c_str());
         mkdir((base_ / "msghdr.bbs").c_str(), 0755);
       }, 5, ""},
  };
  for (const auto& c : cases) {
    Fresh();
    WriteHudson(Dir(), InfoFor(two), two);
    c.damage();
    auto before = SnapshotDir(Dir());
    const size_t logBefore = Log().size();
    ChildResult r = RunChild([&] {
      AddThenEnd(Header(1, 0, "A", "B", "C"), NewMsgText("x"));
    });
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_TRUE(r.closedOnExit) << c.what;
    EXPECT_EQ(SnapshotDir(Dir()), before) << c.what;
    const std::string log = Log().substr(logBefore);
    std::string expect = c.log;
    for (size_t at; (at = expect.find("@/")) != std::string::npos;) expect.replace(at, 2, Dir() + "/");
    if (!c.log.empty()) {
      EXPECT_NE(log.find(std::string(msgbaselog::kDamaged) + expect + "; message not written.\r\n"),
                std::string::npos)
          << c.what << "\n" << log;
    }
  }
}

// An empty MSGINFO.BBS counts as damage only when another file holds data. With all five empty,
// the base starts as if the files were not there, at message 1.
TEST_F(MsgBaseTest, FiveEmptyFilesAreANewBase) {
  for (const char* name : {"msginfo.bbs", "msgidx.bbs", "msghdr.bbs", "msgtoidx.bbs", "msgtxt.bbs"})
    WriteFileBytes(base_ / name, {});
  MsgHdrRecord hdr = Header(1, 0, "A", "B", "C");
  AddOne(hdr, NewMsgText("x"));
  HudsonBase base = ReadHudson(Dir());
  ASSERT_EQ(base.hdr.size(), 1u);
  EXPECT_EQ(base.hdr[0].msgNum, 1);
  EXPECT_EQ(base.info.total, 1);
  EXPECT_EQ(Log().find("damaged"), std::string::npos);
}

// Only the note is flushed under the lock byte; the message's files, its
// export list and its counts are flushed after it, and then the note is
// emptied: the other lines do not wait for those flushes, and what a power
// cut takes back of them the note gives again. A flush that fails stops
// the program as a failed write does, its note left for the next writer.
TEST_F(MsgBaseTest, OnlyTheNoteIsFlushedUnderTheLock) {
  // Each flush, and whether the lock byte was held at the time.
  class FlushWatch : public FaultPlan {
   public:
    explicit FlushWatch(std::string dir) : dir_(std::move(dir)) {}
    int Fsync(int fd) override {
      char buf[4096];
      const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
      const std::string path(buf, size_t(std::max<ssize_t>(n, 0)));
      flushes.push_back(path.substr(path.rfind('/') + 1) + (LockByteFree(dir_) ? " after" : " under the lock"));
      return FaultPlan::Fsync(fd);
    }
    std::vector<std::string> flushes;

   private:
    std::string dir_;
  };
  {
    FlushWatch watch(Dir());
    AddOne(Header(1, kMsgAttrNetExport, "A", "B", "C"), NewMsgText("x"));
    EXPECT_EQ(watch.flushes,
              (std::vector<std::string>{"kerfal01.mbj under the lock", "msgtxt.bbs after", "msghdr.bbs after",
                                        "msgidx.bbs after", "msgtoidx.bbs after", "netmail.bbs after",
                                        "msginfo.bbs after", "kerfal01.mbj after"}));
  }
  for (const char* file : {"msghdr.bbs", "msginfo.bbs"}) {
    ChildResult r = RunChild([&] {
      FaultPlan plan({{.call = SysCall::Fsync, .path = file, .error = EIO}});
      AddThenEnd(Header(1, 0, "A", "B", "C"), NewMsgText("x"));
    });
    EXPECT_EQ(r.code, 101) << file;
    EXPECT_TRUE(r.closedOnExit) << file;
    EXPECT_EQ(NotesHeld(Dir()), std::vector<std::string>{"kerfal01.mbj"}) << file;
    AddOne(Header(1, 0, "A", "B", "C"), NewMsgText("y"));
    EXPECT_EQ(NotesHeld(Dir()), std::vector<std::string>{}) << file;
    EXPECT_EQ(StrictProblems(ReadHudson(Dir())), std::vector<std::string>{}) << file;
  }
}

TEST_F(MsgBaseTest, WriteFailingPartWayTakesTheFilesBack) {
  // Ten messages, but MSGTXT.BBS cut to one block, so that with a file
  // size limit of 1900 bytes the text block and the index record still go
  // in and the header (MSGHDR.BBS from 1870 to 2057 bytes) fails half-way.
  std::vector<FixtureMessage> msgs(10);
  for (size_t i = 0; i < msgs.size(); ++i) msgs[i].msgNum = uint16_t(i + 1);
  WriteHudson(Dir(), InfoFor(msgs), msgs);
  WriteFileBytes(base_ / "MSGTXT.BBS", std::vector<uint8_t>(256, 0));
  auto before = SnapshotDir(Dir());
  ChildResult r = RunChild([&] {
    OpenMsgBase(Dir());
    if (!LockMsgBase()) EndProgram(77);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {1900, 1900};
    setrlimit(RLIMIT_FSIZE, &lim);
    MsgHdrRecord hdr = Header(1, 0, "A", "B", "C");
    AddMessage(hdr, NewMsgText("x"));
    EndProgram(78);
  });
  EXPECT_EQ(r.code, 101);
  EXPECT_TRUE(r.closedOnExit);
  EXPECT_EQ(BaseSnapshot(Dir()), before);
}

}  // namespace
}  // namespace kf::test
