// The door's test build killed (SIGKILL) at each write, flush and lock call
// of its notice to the sysop, as a crash or the BBS killing the node would,
// and a power cut at many of those points (what was not flushed yet lost,
// or its pages zeros): the message base it leaves holds the old base or a
// message the next writer can finish, and the next caller's door finishes
// it from the note it left, counts MSGINFO.BBS again where it fell behind,
// and adds its own notice under a new, unique number, in a base a strict
// reader accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fault_plan.h"
#include "tests/support/hudson.h"
#include "tests/support/kerfal_cfg.h"
#include "tests/support/node.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf::test {
namespace {

constexpr int kWait = 10000;

struct CrashPoint {
  const char* point;
  std::string faults;   // KF_FAULTS of the call that is killed
  bool newBase;         // the message base directory starts empty
  std::string changed;  // what the killed call left changed in the base
  bool finished;        // the next call finishes the killed call's message
  std::string recount;  // what the next call logs did not match; "" nothing
  // A power cut the moment the call was killed: what it did to the writes
  // not flushed yet (all files but those in kept).
  std::optional<PowerCutLoss> cut = std::nullopt;
  std::vector<std::pair<std::string, PowerCutLoss>> kept = {};
};

void PrintTo(const CrashPoint& c, std::ostream* os) { *os << c.point; }

// Messages 1 to 3 on boards 7, 2 and 7: the killed call's notice is 4.
const std::string kBehind = "HighMsg 3 below message 4, TotalMsgs 3 for 4 live messages, board 7 counted 2 for 3 live";
// The note: its fixed part, the text block, the header, index and
// recipient records (each with the head of its piece), the check word.
const std::string kNote = "kerfal01.mbj new 550 held";
const std::string kText = kNote + ", msgtxt.bbs +256";
const std::string kHeader = kNote + ", msghdr.bbs +187, msgtxt.bbs +256";
const std::string kIndex = kNote + ", msghdr.bbs +187, msgidx.bbs +3, msgtxt.bbs +256";
const std::string kRecords = kNote + ", msghdr.bbs +187, msgidx.bbs +3, msgtoidx.bbs +36, msgtxt.bbs +256";
const std::string kWhole = "msghdr.bbs +187, msgidx.bbs +3, msginfo.bbs rewritten, msgtoidx.bbs +36, msgtxt.bbs +256";
const std::string kCounts = kNote + ", " + kWhole;
const std::string kEmptied = "kerfal01.mbj new 550 empty, " + kWhole;

const CrashPoint kCrashPoints[] = {
    // Under the lock byte: the note, then the message's writes.
    {"note written", "write:path=kerfal01.mbj:after=kill", false, kNote, true, kBehind},
    {"note flushed", "fsync:path=kerfal01.mbj:after=kill", false, kNote, true, kBehind},
    {"text written", "write:path=msgtxt.bbs:after=kill", false, kText, true, kBehind},
    {"header written", "write:path=msghdr.bbs:after=kill", false, kHeader, true, kBehind},
    {"index written", "write:path=msgidx.bbs:after=kill", false, kIndex, true, kBehind},
    {"recipient written", "write:path=msgtoidx.bbs:after=kill", false, kRecords, false, kBehind},
    {"counts written", "write:path=msginfo.bbs:after=kill", false, kCounts, false, ""},
    // The lock byte let go (the second lock call on MSGINFO.BBS); then the
    // flushes, and the note emptied.
    {"lock let go", "lock:path=msginfo.bbs:nth=2:after=kill", false, kCounts, false, ""},
    {"text flushed", "fsync:path=msgtxt.bbs:after=kill", false, kCounts, false, ""},
    {"header flushed", "fsync:path=msghdr.bbs:after=kill", false, kCounts, false, ""},
    {"index flushed", "fsync:path=msgidx.bbs:after=kill", false, kCounts, false, ""},
    {"recipient flushed", "fsync:path=msgtoidx.bbs:after=kill", false, kCounts, false, ""},
    {"counts flushed", "fsync:path=msginfo.bbs:after=kill", false, kCounts, false, ""},
    {"note emptied", "write:path=kerfal01.mbj:nth=2:after=kill", false, kEmptied, false, ""},
    {"emptied note flushed", "fsync:path=kerfal01.mbj:nth=2:after=kill", false, kEmptied, false, ""},
    // A new base: its first MSGINFO.BBS record of zeros, and a message
    // half written into it.
    {"new base, zero counts written", "write:path=msginfo.bbs:after=kill", true,
     "msghdr.bbs new 0, msgidx.bbs new 0, msginfo.bbs new 406, msgtoidx.bbs new 0, msgtxt.bbs new 0", false, ""},
    {"new base, header written", "write:path=msghdr.bbs:after=kill", true,
     kNote + ", msghdr.bbs new 187, msgidx.bbs new 0, msginfo.bbs new 406, msgtoidx.bbs new 0, msgtxt.bbs new 256",
     true, "HighMsg 0 below message 1, TotalMsgs 0 for 1 live message, board 7 counted 0 for 1 live"},
    // Power cuts. Before its flush the note is lost with the message (a
    // note made and never flushed is gone), and the base is the old one.
    {"power cut: note written", "write:path=kerfal01.mbj:after=kill", false, "", false, "", PowerCutLoss::Lost},
    {"power cut: note flushed", "fsync:path=kerfal01.mbj:after=kill", false, kNote, true, kBehind, PowerCutLoss::Lost},
    {"power cut: counts written, every write lost", "write:path=msginfo.bbs:after=kill", false, kNote, true, kBehind,
     PowerCutLoss::Lost},
    {"power cut: counts written, pages zeros", "write:path=msginfo.bbs:after=kill", false,
     kNote + ", msghdr.bbs +187, msgidx.bbs +3, msgtoidx.bbs +36, msgtxt.bbs +256", true, kBehind,
     PowerCutLoss::Zeroed},
    {"power cut: counts written, the index and recipient there, not the header", "write:path=msginfo.bbs:after=kill",
     false, kNote + ", msgidx.bbs +3, msgtoidx.bbs +36", true, kBehind, PowerCutLoss::Lost,
     {{"msgidx.bbs", PowerCutLoss::Kept}, {"msgtoidx.bbs", PowerCutLoss::Kept}}},
    {"power cut: counts written, the counts there, no record", "write:path=msginfo.bbs:after=kill", false,
     kNote + ", msginfo.bbs rewritten", true, "", PowerCutLoss::Lost, {{"msginfo.bbs", PowerCutLoss::Kept}}},
    {"power cut: lock let go, pages zeros", "lock:path=msginfo.bbs:nth=2:after=kill", false,
     kNote + ", msghdr.bbs +187, msgidx.bbs +3, msgtoidx.bbs +36, msgtxt.bbs +256", true, kBehind,
     PowerCutLoss::Zeroed},
    {"power cut: header flushed", "fsync:path=msghdr.bbs:after=kill", false, kHeader, true, kBehind,
     PowerCutLoss::Lost},
    {"power cut: counts flushed", "fsync:path=msginfo.bbs:after=kill", false, kCounts, false, "", PowerCutLoss::Lost},
    // The note emptied but not flushed: it comes back whole, and its
    // message is all there.
    {"power cut: note emptied", "write:path=kerfal01.mbj:nth=2:after=kill", false, kCounts, false, "",
     PowerCutLoss::Lost},
    {"power cut: emptied note flushed", "fsync:path=kerfal01.mbj:nth=2:after=kill", false, kEmptied, false, "",
     PowerCutLoss::Lost},
};

using Snapshot = std::vector<std::pair<std::string, Bytes>>;

// What changed in a directory, file by file: "NAME new SIZE", "NAME +N",
// "NAME rewritten", "NAME gone"; a note made new says whether it holds a
// message ("held") or was emptied.
std::string Changes(const Snapshot& before, const Snapshot& after, const std::vector<std::string>& held) {
  std::vector<std::string> parts;
  for (const auto& [name, bytes] : after) {
    const Bytes* old = nullptr;
    for (const auto& [n, b] : before)
      if (n == name) old = &b;
    const bool note = name.size() == 12 && name.compare(0, 6, "kerfal") == 0;
    if (!old && note)
      parts.push_back(name + " new " + std::to_string(bytes.size()) +
                      (std::find(held.begin(), held.end(), name) != held.end() ? " held" : " empty"));
    else if (!old)
      parts.push_back(name + " new " + std::to_string(bytes.size()));
    else if (bytes.size() > old->size() && std::equal(old->begin(), old->end(), bytes.begin()))
      parts.push_back(name + " +" + std::to_string(bytes.size() - old->size()));
    else if (bytes != *old)
      parts.push_back(name + " rewritten");
  }
  for (const auto& [name, bytes] : before) {
    bool kept = false;
    for (const auto& [n, b] : after) kept = kept || n == name;
    if (!kept) parts.push_back(name + " gone");
  }
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : ", ") + p;
  return s;
}

class NoticeCrash : public ::testing::TestWithParam<CrashPoint> {
 protected:
  NoticeCrash() : node_("kerfal_faults") {
    SetNewCaller(node_.exitInfo);
    node_.config.sysopName = "Joe Sysop";
    node_.config.sysopMsgBoard = 7;
    node_.config.logFileName = node_.SystemDir() + "/RA.LOG";
    node_.CopyDoorScreens();
    KerfalCfg cfg;
    cfg.notify = "J";
    WriteFileText(node_.DoorDir() + "/KERFAL.CFG", cfg.Text());
  }

  // A caller through the door, with the fault plan given (and the files
  // as flushed copied to durable); the exit code.
  int Call(const std::string& name, const std::string& faults, const std::string& durable = "") {
    node_.exitInfo.userName = name;
    node_.WriteFiles();
    RunOptions o = CallerAtFastTime();
    if (!faults.empty()) o.env["KF_FAULTS"] = faults;
    if (!durable.empty()) o.env["KF_FAULTS_DURABLE"] = durable;
    DoorProcess p = node_.Run(o);
    auto at = [&p](const std::string& marker, const std::string& keys) {
      EXPECT_TRUE(p.ReadUntil(marker, kWait)) << "never saw: " << marker << "\n" << p.Stderr();
      p.Send(keys);
    };
    at("05-06-70", "\r\r\r\r\r\rUSR\rA friend\rChess\rJ\r");
    at("KERFAL new user registration", "N\r");
    const int code = p.Wait(30000);
    EXPECT_FALSE(p.TimedOut()) << p.Stderr();
    return code;
  }
  std::string RaLog() const {
    const std::string name = FindCaseless(node_.SystemDir(), "RA.LOG");
    return name.empty() ? "" : ReadFileText(node_.SystemDir() + "/" + name);
  }

  Node node_;
};

TEST_P(NoticeCrash, TheNextCallFinishesTheBaseAndAddsANewNumber) {
  const CrashPoint& c = GetParam();
  const std::string dir = node_.MsgBaseDir();
  const uint16_t first = c.newBase ? 0 : 3;  // messages there before
  if (!c.newBase) {
    std::vector<FixtureMessage> msgs(3);
    const uint8_t boards[3] = {7, 2, 7};
    for (uint16_t i = 0; i < 3; ++i) {
      msgs[i].msgNum = uint16_t(i + 1);
      msgs[i].board = boards[i];
      msgs[i].text = "an earlier message\r";
    }
    WriteHudson(dir, InfoFor(msgs), msgs);
  }
  const Snapshot before = SnapshotDir(dir);

  // The call that is killed: no exit path runs, nothing is logged.
  TempDir durable;
  EXPECT_EQ(Call("John Doe", c.faults, durable.path()), 128 + 9);
  if (c.cut) PowerCut(dir, before, durable.path(), *c.cut, c.kept);
  const Snapshot crashed = SnapshotDir(dir);
  const std::string changed = Changes(before, crashed, NotesHeld(dir));
  EXPECT_EQ(changed, c.changed);
  EXPECT_EQ(RaLog(), "");

  // The next caller.
  EXPECT_EQ(Call("Jane Roe", ""), 0);
  const std::string log = RaLog();
  const HudsonBase b = ReadHudson(dir);
  std::string problems;
  for (const std::string& p : StrictProblems(b)) problems += "\n  " + p;
  EXPECT_EQ(problems, "");
  EXPECT_EQ(NotesHeld(dir), std::vector<std::string>{}) << "no note holds a message";

  // The killed call's notice, when its note or the whole of it reached
  // the files, and the next one's, each numbered once and in its own
  // records.
  const bool begun = c.changed.find("kerfal01.mbj") != std::string::npos;
  const uint16_t killedNum = uint16_t(first + 1), nextNum = uint16_t(first + (begun ? 2 : 1));
  ASSERT_EQ(b.hdr.size(), size_t(nextNum));
  if (begun) {
    EXPECT_EQ(b.hdr[first].msgNum, killedNum);
    EXPECT_NE(b.Text(b.hdr[first]).find("John Doe  has logged in"), std::string::npos);
  }
  EXPECT_EQ(b.hdr.back().msgNum, nextNum);
  EXPECT_NE(b.Text(b.hdr.back()).find("Jane Roe  has logged in"), std::string::npos);
  EXPECT_EQ(b.info.high, nextNum);
  EXPECT_EQ(b.info.total, nextNum);
  EXPECT_FALSE(b.netmailExists || b.echomailExists);

  std::vector<std::string> lines;
  if (c.finished) lines.push_back("Message base: message " + std::to_string(killedNum) +
                                  " was left half written by a program that stopped; finished from KERFAL01.MBJ.");
  if (!c.recount.empty())
    lines.push_back("Message base: MSGINFO.BBS did not match the index (" + c.recount + "); counted again.");
  std::string expect;
  for (const std::string& l : lines) expect += l + "\n";
  std::string got;
  for (size_t at = 0; (at = log.find("RA01 ", at)) != std::string::npos; at += 5)
    got += log.substr(at + 5, log.find("\r\n", at) - at - 5) + "\n";
  EXPECT_EQ(got, expect);

  std::string said;
  for (const std::string& l : lines) said += (said.empty() ? "" : " + ") + l;
  std::printf("[ crash point ] %s | killed: exit 137, base: %s | next call: exit 0, log: %s | base: %zu messages, "
              "numbers %u..%u, strict reader: %s\n",
              c.point, changed.c_str(), said.empty() ? "nothing" : said.c_str(), b.hdr.size(),
              b.hdr.empty() ? 0 : b.hdr.front().msgNum, nextNum, problems.empty() ? "accepted" : "REFUSED");
}

INSTANTIATE_TEST_SUITE_P(EveryWriteAndFlush, NoticeCrash, ::testing::ValuesIn(kCrashPoints),
                         [](const ::testing::TestParamInfo<CrashPoint>& i) {
                           std::string n;
                           for (const char* p = i.param.point; *p; ++p)
                             n += (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ? *p : '_';
                           return n;
                         });

}  // namespace
}  // namespace kf::test
