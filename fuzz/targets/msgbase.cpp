// The Hudson message base writer on the bases it may find: damaged files
// (any bytes, any lengths), or a sound base of fixture messages. One
// message is added as the door adds its notice to the sysop.
//
// After a write the base must hold exactly one more message, described the
// same way in every file, and counts that went up by one (from the counts
// of the live messages when MSGINFO.BBS had fallen behind); a message the
// base cannot hold changes nothing; damage found stops with an I/O error
// and no byte written.
//
// Input: a mode byte (bit 0: a sound base of fixture messages, else raw
// files), then either the five files' bytes (MSGINFO, MSGIDX, MSGHDR,
// MSGTOIDX, MSGTXT) each ended by the mark "\xfeMB\xfe", or a count of
// fixture messages and for each its board, attribute, text length and text;
// then the new message: board, attribute, recipient and subject ended by
// NUL, and its text, pieces ended by NUL.
// Dictionary: dict/msgbase.dict
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsfiles/msgbase.h"
#include "core/frame.h"
#include "fuzz/support/harness.h"
#include "tests/support/hudson.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

using namespace kf;
using namespace kf::fuzz;

namespace {

const char* const kFiles[] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTOIDX.BBS",
                              "MSGTXT.BBS"};

// The base's files without the request to unlock.
using Snapshot = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
Snapshot BaseFiles(const std::string& dir) {
  Snapshot s = test::SnapshotDir(dir);
  std::erase_if(s, [](const auto& f) { return f.first == "mbunlock.now"; });
  return s;
}

uint16_t Plus1(uint16_t v) { return uint16_t(v + 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return -1;
  static test::TempDir root;
  ResetRuntime();
  Frame().homeDir = root.path() + "/";  // the log
  const std::string dir = root / "base";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);

  Input in(data, size);
  const bool sound = in.Byte() & 1;
  std::vector<test::FixtureMessage> msgs;
  if (sound) {
    int count = in.Byte() % 12;
    for (int i = 0; i < count; ++i) {
      test::FixtureMessage m;
      m.msgNum = uint16_t(i + 1);
      m.board = uint8_t(in.Byte() % 200 + 1);
      m.attr = in.Byte();
      m.text = in.Take(in.Word() % 2048);
      msgs.push_back(m);
    }
    test::WriteHudson(dir, test::InfoFor(msgs), msgs);
  } else {
    for (const char* name : kFiles) test::WriteFileText(dir + "/" + name, in.Until("\xfeMB\xfe"));
  }
  const uint8_t board = in.Byte();
  const uint8_t attr = in.Byte();
  const std::string whoTo = in.Until(std::string(1, '\0'));
  const std::string subject = in.Until(std::string(1, '\0'));
  MsgText text = NewMsgText(in.Until(std::string(1, '\0')));
  while (!in.Empty()) AppendMsgText(text, in.Until(std::string(1, '\0')));
  for (size_t i = 0; i + 1 < text.blocks.size(); ++i) FUZZ_CHECK(text.blocks[i].size() == 255);
  FUZZ_CHECK(text.blocks.back().size() <= 255);

  MsgHdrRecord hdr;
  ClearMsgHeader(hdr);
  hdr.Set(msghdr::Board, board);
  hdr.Set(msghdr::MsgAttr, attr);
  hdr.Set(msghdr::WhoTo, whoTo);
  hdr.Set(msghdr::WhoFrom, "New User");
  hdr.Set(msghdr::Subject, subject);

  Snapshot opened;
  test::HudsonBase before;
  bool added = false;
  int code = RunCaught([&] {
    OpenMsgBase(dir);
    opened = BaseFiles(dir);
    before = test::ReadHudson(dir);
    FUZZ_CHECK(LockMsgBase());
    added = AddMessage(hdr, text);
    UnlockMsgBase();
  });
  // The exit handler's work.
  CloseMsgBase();
  // Damage is a read error; nothing else ends the program here.
  FUZZ_CHECK(code == -1 || code == 100, "ended with " + std::to_string(code));
  if (sound) FUZZ_CHECK(code == -1, "a sound base read as damaged");
  if (code != -1 || !added) {
    if (!opened.empty()) FUZZ_CHECK(BaseFiles(dir) == opened, "a message not written changed the base");
    if (sound && code == -1) FUZZ_CHECK(board < 1 || board > 200, "a sound base refused the message");
    return 0;
  }

  const test::HudsonBase after = test::ReadHudson(dir);
  const size_t n = before.idx.size();
  FUZZ_CHECK(after.idx.size() == n + 1 && after.hdr.size() == n + 1 && after.toIdx.size() == n + 1,
             "the parallel files do not hold one more message each");
  FUZZ_CHECK(after.blocks.size() == before.blocks.size() + text.blocks.size());
  // What was there is kept.
  FUZZ_CHECK(std::equal(before.idxRaw.begin(), before.idxRaw.end(), after.idxRaw.begin()));
  FUZZ_CHECK(std::equal(before.hdrRaw.begin(), before.hdrRaw.end(), after.hdrRaw.begin()));
  FUZZ_CHECK(std::equal(before.toIdxRaw.begin(), before.toIdxRaw.end(), after.toIdxRaw.begin()));
  FUZZ_CHECK(std::equal(before.txtRaw.begin(), before.txtRaw.end(), after.txtRaw.begin()));
  // The counts the message goes on from: MSGINFO.BBS's, unless they fell
  // behind the index (a live number above HighMsg, another total or board
  // count of live messages), when they are counted again from the headers.
  test::HudsonInfo from = before.info;
  {
    test::HudsonInfo live;
    uint16_t highest = 0, highestHeader = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint16_t x = before.idx[i].msgNum;
      if (before.hdr[i].msgNum != 0xFFFF) highestHeader = std::max(highestHeader, before.hdr[i].msgNum);
      if (x == 0 || x == 0xFFFF) continue;
      highest = std::max(highest, x);
      ++live.total;
      if (before.idx[i].board >= 1 && before.idx[i].board <= 200) ++live.onBoard[before.idx[i].board - 1u];
    }
    if (before.info.high < highest || before.info.total != live.total || before.info.onBoard != live.onBoard) {
      from.high = std::max(before.info.high, highestHeader);
      from.total = live.total;
      from.onBoard = live.onBoard;
    }
  }
  // The new message, alike in every file.
  const test::HudsonHeader& h = after.hdr[n];
  const uint16_t num = Plus1(from.high);
  FUZZ_CHECK(h.msgNum == num && after.idx[n].msgNum == num);
  FUZZ_CHECK(h.board == board && after.idx[n].board == board);
  FUZZ_CHECK(h.startBlock == before.blocks.size() && h.numBlocks == text.blocks.size());
  FUZZ_CHECK(after.toIdx[n] == h.whoTo && h.whoTo == whoTo.substr(0, 35));
  std::string joined;
  for (const std::string& b : text.blocks) joined += b;
  FUZZ_CHECK(after.Text(h) == joined, "the message text");
  // The counts: one more in all and on the board, the rest alike.
  FUZZ_CHECK(after.info.total == Plus1(from.total));
  FUZZ_CHECK(after.info.high == num);
  for (int b = 1; b <= 200; ++b) {
    uint16_t was = from.onBoard[size_t(b - 1)];
    FUZZ_CHECK(after.info.onBoard[size_t(b - 1)] == (b == board ? Plus1(was) : was), "board " + std::to_string(b));
  }
  if (sound) {
    msgs.push_back(test::FixtureMessage{num, board, attr, whoTo, "New User", subject, "", "", joined});
    const test::HudsonInfo want = test::InfoFor(msgs);
    FUZZ_CHECK(after.info.low == want.low && after.info.high == want.high &&
               after.info.total == want.total && after.info.onBoard == want.onBoard,
               "the counts of a sound base do not match its messages");
  }
  // Mail for export is listed by its header record number.
  if (attr & kMsgAttrNetExport)
    FUZZ_CHECK(!after.netmail.empty() && after.netmail.back() == n);
  else if (attr & kMsgAttrEchoExport)
    FUZZ_CHECK(!after.echomail.empty() && after.echomail.back() == n);
  return 0;
}
