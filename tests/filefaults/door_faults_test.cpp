// The door's test build (kerfal_faults) in a Remote Access node: a caller
// goes through the door while writes to its files and to the caller's line
// are interrupted and come back short; the caller receives, and the files
// hold, exactly what an undisturbed call gives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <strings.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/caller.h"
#include "tests/support/hudson.h"
#include "tests/support/kerfal_cfg.h"
#include "tests/support/node.h"
#include "tests/support/ra_files.h"
#include "tests/support/wait.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

constexpr int kWait = 10000;

// KERFAL.CFG: English, levels 20/50, no password, the notice to the sysop
// on, the flags A1 A3 set, three questions, and the field positions of the
// screens in tests/door/data.
std::string DoorCfg() {
  KerfalCfg cfg;
  cfg.notify = "J";
  cfg.sysopSet = {"", "", "", ""};
  cfg.sysopReset = {"", "", "", ""};
  return cfg.Text();
}

// Bytes of a file with the ranges [from, to) of every record of size rec
// blanked: the times of day a run stamps.
Bytes Without(Bytes b, size_t rec, std::vector<std::pair<size_t, size_t>> ranges) {
  for (size_t base = 0; base + rec <= b.size(); base += rec)
    for (auto [from, to] : ranges)
      for (size_t i = from; i < to; ++i) b[base + i] = 0;
  return b;
}

struct Call {
  int code = -1;
  std::string received;
  Bytes exitInfo, exitInfoBefore, dat;
  std::vector<std::pair<std::string, Bytes>> base;  // the message base, file by file
  std::string lst, report, stderrText, log;
  HudsonBase hudson;
};

// The node of the calls below, ready to run: John Doe, 38400 baud, level
// 10, the log in system/RA.LOG.
void PrepareNode(Node& node) {
  SetNewCaller(node.exitInfo);
  node.config.sysopName = "Joe Sysop";
  node.config.sysopMsgBoard = 7;
  node.config.logFileName = node.InSystem("RA.LOG");
  node.CopyDoorScreens();
  WriteFileText(node.DoorDir() + "/KERFAL.CFG", DoorCfg());
}

// A call in a node made ready. keys: the caller answers the screens;
// false: the door is expected to stop before them, and nothing is typed.
Call RunIn(Node& node, const std::string& faults, bool keys = true) {
  const Bytes exitInfoBefore = Without(ReadFileBytes(node.InNode("EXITINFO.BBS")), kExitInfoBytes,
                                       {{off::kCreatedAt, off::kCreatedAt + 6}});
  RunOptions o = CallerAtFastTime();
  const std::string report = node.Root() + "/faults.txt";
  if (!faults.empty()) {
    o.env["KF_FAULTS"] = faults;
    o.env["KF_FAULTS_REPORT"] = report;
  }
  DoorProcess p = node.Run(o);
  // Keys go once the door has drawn what it waits behind (a screen file's
  // display drops the keys typed while it runs).
  auto at = [&p](const std::string& marker, const std::string& keys) {
    EXPECT_TRUE(p.ReadUntil(marker, kWait)) << "never saw: " << marker;
    p.Send(keys);
  };
  if (keys) {
    at("05-06-70", "\r\r\r\r\r\rUSR\rA friend\rChess\rJ\r");
    at("KERFAL new user registration", "J\r");
    at("020-1234567", "My BBS\r24 hours\r\r2:512/1\rJ\r");
  }
  Call c;
  c.exitInfoBefore = exitInfoBefore;
  c.code = p.Wait(30000);
  p.ReadFor(100);
  c.received = p.Received();
  c.stderrText = p.Stderr();
  // CreatedAt of EXITINFO.BBS, PostTime and PostDate of each header.
  c.exitInfo = Without(ReadFileBytes(node.InNode("EXITINFO.BBS")), kExitInfoBytes,
                       {{off::kCreatedAt, off::kCreatedAt + 6}});
  c.dat = ReadFileBytes(node.DoorDir() + "/kerfal.dat");
  c.lst = ReadFileText(node.DoorDir() + "/USERS.LST");
  c.base = SnapshotDir(node.MsgBaseDir());
  for (auto& [name, bytes] : c.base)
    if (strcasecmp(name.c_str(), "MSGHDR.BBS") == 0) bytes = Without(bytes, 187, {{27, 42}});
  c.report = ReadFileText(report);
  c.log = ReadFileText(node.InSystem("RA.LOG"));
  c.hudson = ReadHudson(node.MsgBaseDir());
  return c;
}

// A call in a new node; before changes the node's files first.
Call RunCaller(const std::string& faults, const std::function<void(Node&)>& before = {}, bool keys = true) {
  Node node("kerfal_faults");
  PrepareNode(node);
  node.WriteFiles();
  if (before) before(node);
  return RunIn(node, faults, keys);
}

TEST(DoorFaults, ACallWithInterruptedAndShortWritesGivesTheSameBytes) {
  const Call calm = RunCaller("");
  ASSERT_EQ(calm.code, 0) << calm.stderrText;
  ASSERT_EQ(calm.dat.size(), 720u);
  ASSERT_FALSE(calm.lst.empty());
  ASSERT_GE(calm.base.size(), 5u);

  const Call rough = RunCaller(
      "write:path=kerfal.dat:short=5;"
      "open:path=kerfal.dat:errno=EINTR;"
      "write:path=users.lst:times=0:most=7;"
      "write:path=exitinfo.bbs:times=3:errno=EINTR;"
      "write:path=msghdr.bbs:short=3;"
      "write:path=msgtxt.bbs:times=2:errno=EINTR;"
      "write:fd=line:nth=3:errno=EINTR;"
      "write:fd=line:nth=6:times=4:short=9;"
      "read:fd=line:times=2:errno=EINTR");
  EXPECT_EQ(rough.code, 0) << rough.stderrText;
  // Every rule met its call.
  EXPECT_EQ(rough.report.find(" fired 0"), std::string::npos) << rough.report;
  EXPECT_EQ(std::count(rough.report.begin(), rough.report.end(), '\n'), 9) << rough.report;
  EXPECT_TRUE(rough.received == calm.received) << "the caller received other bytes";
  EXPECT_EQ(rough.exitInfo, calm.exitInfo);
  EXPECT_EQ(rough.dat, calm.dat);
  EXPECT_EQ(rough.lst, calm.lst);
  EXPECT_TRUE(rough.base == calm.base) << "the message base differs";
}

// The message base holds together: as many index, header and to-index
// records as MSGINFO.BBS counts messages, and every header's text inside
// MSGTXT.BBS.
std::string BaseProblem(const HudsonBase& b) {
  if (b.infoRaw.empty() && b.hdrRaw.empty() && b.txtRaw.empty()) return "";
  if (b.hdrRaw.size() % 187 != 0) return "MSGHDR.BBS is not whole headers";
  if (b.idx.size() != b.hdr.size() || b.toIdx.size() != b.hdr.size()) return "the index files and headers differ";
  if (b.info.total != b.hdr.size()) return "MSGINFO.BBS counts another number of messages";
  if (b.txtRaw.size() % 256 != 0) return "MSGTXT.BBS is not whole blocks";
  for (const HudsonHeader& h : b.hdr)
    if (size_t(h.startBlock) + h.numBlocks > b.blocks.size()) return "a header points past MSGTXT.BBS";
  return "";
}

// USERS.LST of whole blocks: 16 lines each, each block opened by its rule.
bool WholeBlocks(const std::string& lst) {
  std::string text = lst.substr(0, lst.find('\x1A'));
  size_t lines = 0;
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  if (lines % 16 != 0 || (!text.empty() && text.substr(text.size() - 2) != "\r\n")) return false;
  return text.empty() || text.rfind(std::string(70, '-'), 0) == 0;
}

// A fault at each write of the files the door shares with the BBS, and a
// lock another program holds on each: what the door ends with, what it
// logs, and that every file holds whole records afterwards.
TEST(DoorFaults, EachFaultEndsWithItsCodeAndLeavesWholeFiles) {
  const Call calm = RunCaller("");
  ASSERT_EQ(calm.code, 0) << calm.stderrText;
  struct Case {
    const char* name;
    std::string faults;
    std::string lockFile;  // held by another process; "" none
    long lockAt = 0, lockLen = 0;
    int code;
    const char* logged;  // a text the log holds; "" nothing logged
    bool registered;     // KERFAL.DAT and USERS.LST hold the caller
    bool screens = true;  // the door gets as far as the questionnaire
    const char* said = "";  // a text on the door's standard error
  };
  const Case cases[] = {
      {"KERFAL.DAT, disk full", "write:path=kerfal.dat:errno=ENOSPC", "", 0, 0, 101, "Runtime error 101", false},
      {"KERFAL.DAT, I/O error", "write:path=kerfal.dat:errno=EIO", "", 0, 0, 101, "Runtime error 101", false},
      {"KERFAL.DAT, interrupted", "write:path=kerfal.dat:times=3:errno=EINTR", "", 0, 0, 0, "", true},
      {"USERS.LST, disk full", "write:path=users.lst:errno=ENOSPC", "", 0, 0, 101, "Runtime error 101", false},
      {"USERS.LST, I/O error", "write:path=users.lst:errno=EIO", "", 0, 0, 101, "Runtime error 101", false},
      {"USERS.LST, interrupted", "write:path=users.lst:times=3:errno=EINTR", "", 0, 0, 0, "", true},
      {"MSGHDR.BBS, disk full", "write:path=msghdr.bbs:errno=ENOSPC", "", 0, 0, 101, "Runtime error 101", true},
      {"MSGTXT.BBS, I/O error", "write:path=msgtxt.bbs:errno=EIO", "", 0, 0, 101, "Runtime error 101", true},
      {"MSGINFO.BBS, interrupted", "write:path=msginfo.bbs:times=3:errno=EINTR", "", 0, 0, 0, "", true},
      // The call record as the BBS left it, and the error in the log.
      {"EXITINFO.BBS, disk full", "write:path=exitinfo.bbs:errno=ENOSPC", "", 0, 0, 101, "Runtime error 101", true},
      {"EXITINFO.BBS, I/O error", "write:path=exitinfo.bbs:errno=EIO", "", 0, 0, 101, "Runtime error 101", true},
      {"EXITINFO.BBS, interrupted", "write:path=exitinfo.bbs:times=3:errno=EINTR", "", 0, 0, 0, "", true},
      {"the line, short writes", "write:fd=line:times=0:most=3", "", 0, 0, 0, "", true},
      // KERFAL.DAT and USERS.LST are written under a lock on the whole
      // file: another program that keeps it for the whole wait (15 seconds)
      // stops the door, before the questionnaire for KERFAL.DAT's look-up,
      // before the upgrade for the user list, with the file named.
      {"KERFAL.DAT locked", "", "kerfal.dat", 0, 0, 33, "kerfal.dat stayed locked by another program for 15 seconds",
       false, false},
      {"USERS.LST locked", "", "USERS.LST", 0, 0, 33, "USERS.LST stayed locked by another program for 15 seconds",
       false},
      {"message base locked", "", "MSGINFO.BBS", 407, 1, 0, "not written: message base locked by another program",
       true},
      // The call record cannot be read: the orderly stop of the start-up.
      {"EXITINFO.BBS locked", "", "EXITINFO.BBS", 0, 0, 0, "EXITINFO.BBS could not be read", false, false, "EXITINFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ForeignLock> lock;
    const Call got = RunCaller(c.faults, [&](Node& node) {
      if (c.lockFile.empty()) return;
      std::string path;
      if (c.lockFile == "MSGINFO.BBS") {
        WriteHudson(node.MsgBaseDir(), InfoFor({}), {});
        path = node.MsgBaseDir() + "/MSGINFO.BBS";
      } else if (c.lockFile == "EXITINFO.BBS") {
        path = node.InNode("EXITINFO.BBS");
      } else {
        path = node.DoorDir() + "/" + c.lockFile;
        WriteFileText(path, "");
      }
      lock = std::make_unique<ForeignLock>(path, c.lockAt, c.lockLen);
      ASSERT_TRUE(lock->held());
    }, c.screens);
    lock.reset();
    const std::string logLine = c.logged;
    EXPECT_EQ(got.code, c.code) << got.stderrText << got.log;
    EXPECT_NE(got.stderrText.find(c.said), std::string::npos) << got.stderrText;
    if (logLine.empty())
      EXPECT_EQ(got.log, "") << got.log;
    else
      EXPECT_NE(got.log.find(logLine), std::string::npos) << got.log;
    // The call record is whole, and the caller's upgrade in it all or
    // nothing: level, flags and address lines together.
    EXPECT_EQ(got.exitInfo.size(), kExitInfoBytes);
    auto upgrade = [](const Bytes& ei) {
      return std::make_tuple(U16At(ei, off::kSecurityLevel), Bytes(ei.begin() + off::kAccessFlags, ei.begin() + off::kAccessFlags + 4),
                             PStrAt(ei, off::kAddressLine1), PStrAt(ei, off::kAddressLine2), PStrAt(ei, off::kAddressLine3));
    };
    EXPECT_TRUE(upgrade(got.exitInfo) == upgrade(got.exitInfoBefore) || upgrade(got.exitInfo) == upgrade(calm.exitInfo));
    // Once the caller's answers are stored, the upgrade goes back with the
    // record, unless the write-back itself failed.
    const bool upgraded = c.registered && c.faults.find("exitinfo.bbs:errno=E") == std::string::npos;
    EXPECT_EQ(upgrade(got.exitInfo) == upgrade(calm.exitInfo), upgraded);
    EXPECT_EQ(PStrAt(got.exitInfo, off::kUserName), "John Doe");
    EXPECT_EQ(got.dat.size() % 720, 0u);
    EXPECT_TRUE(WholeBlocks(got.lst)) << got.lst;
    EXPECT_EQ(BaseProblem(got.hudson), "");
    if (c.registered) {
      EXPECT_EQ(got.dat, calm.dat);
      EXPECT_EQ(got.lst, calm.lst);
    }
  }
}

// The BBS log of calls, line by line, indented under a test's summary.
void PrintLog(const std::string& log) {
  for (size_t at = 0; at < log.size();) {
    const size_t end = std::min(log.find("\r\n", at), log.size());
    std::printf("    %s\n", log.substr(at, end - at).c_str());
    at = end + 2;
  }
}

// A write of KERFAL.DAT or USERS.LST that fails part-way (some bytes
// written, then a full disk, the quota or an I/O error) or whose flush
// fails: the door puts the file back as it was before it stops with error
// 101, and the next call stores the caller whole, as if the failed call
// had not been.
TEST(DoorFaults, AFailedWriteOfAnAnswerFileIsUndoneAndTheNextCallStoresTheCaller) {
  // Another caller's record, and a list whose editor left a Ctrl-Z.
  auto earlier = [](Node& node) {
    Bytes other(720, 0);
    PokePStr(other, 0, 47, "Piet Pietersen");
    WriteFileBytes(node.DoorDir() + "/kerfal.dat", other);
    WriteFileText(node.DoorDir() + "/users.lst", "an earlier block\r\n\x1A");
  };
  const Call calm = RunCaller("", earlier);
  ASSERT_EQ(calm.code, 0) << calm.stderrText;
  ASSERT_EQ(calm.dat.size(), 1440u);
  struct Case {
    const char* name;
    std::string faults;
    bool list;  // the fault is USERS.LST's; KERFAL.DAT has the record by then
  } cases[] = {
      {"KERFAL.DAT, 300 bytes, then a full disk", "write:path=kerfal.dat:most=300;write:path=kerfal.dat:nth=2:errno=ENOSPC", false},
      {"KERFAL.DAT, 300 bytes, then the quota", "write:path=kerfal.dat:most=300;write:path=kerfal.dat:nth=2:errno=EDQUOT", false},
      {"KERFAL.DAT, 700 bytes, then an I/O error", "write:path=kerfal.dat:most=700;write:path=kerfal.dat:nth=2:errno=EIO", false},
      {"KERFAL.DAT, the flush fails", "fsync:path=kerfal.dat:errno=EIO", false},
      {"USERS.LST, 400 bytes, then a full disk", "write:path=users.lst:most=400;write:path=users.lst:nth=2:errno=ENOSPC", true},
      {"USERS.LST, 400 bytes, then the quota", "write:path=users.lst:most=400;write:path=users.lst:nth=2:errno=EDQUOT", true},
      {"USERS.LST, the flush fails", "fsync:path=users.lst:errno=EIO", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node("kerfal_faults");
    PrepareNode(node);
    node.WriteFiles();
    earlier(node);
    const Bytes datBefore = ReadFileBytes(node.DoorDir() + "/kerfal.dat");
    const std::string lstBefore = ReadFileText(node.DoorDir() + "/users.lst");
    const Call failed = RunIn(node, c.faults);
    EXPECT_EQ(failed.code, 101) << failed.stderrText;
    EXPECT_EQ(failed.report.find(" fired 0"), std::string::npos) << failed.report;
    EXPECT_NE(failed.log.find("Runtime error 101"), std::string::npos) << failed.log;
    EXPECT_EQ(failed.dat, c.list ? calm.dat : datBefore);
    EXPECT_EQ(failed.lst, lstBefore);

    // The next caller, with the disk mended.
    node.WriteFiles();
    const Call next = RunIn(node, "");
    EXPECT_EQ(next.code, 0) << next.stderrText;
    EXPECT_EQ(next.dat, calm.dat);
    EXPECT_EQ(next.lst, calm.lst);
    std::printf("[ undone ] %s: exit %d, KERFAL.DAT %zu -> %zu bytes, USERS.LST %zu -> %zu bytes; next call exit %d, "
                "KERFAL.DAT %zu, USERS.LST %zu bytes, as an undisturbed call\n",
                c.name, failed.code, datBefore.size(), failed.dat.size(), lstBefore.size(), failed.lst.size(),
                next.code, next.dat.size(), next.lst.size());
    PrintLog(next.log);  // the log of both calls
  }
}

TEST(DoorFaults, APlanThatDoesNotParseStopsTheTestBuildAtOnce) {
  Node node("kerfal_faults");
  node.WriteFiles();
  RunOptions o;
  o.env["KF_FAULTS"] = "write:path=kerfal.dat:sometimes=2";
  DoorProcess p = node.Run(o);
  EXPECT_EQ(p.Wait(kWait), 250);
  EXPECT_NE(p.Stderr().find("unknown field sometimes"), std::string::npos) << p.Stderr();
}

// What the caller was told was saved is on the disk when the door ends: the
// record, the user-list block, the message and the call record are each
// flushed once; a flush of the call record that fails is a write error.
TEST(DoorFaults, EveryFileTheCallChangedIsFlushedOnce) {
  const Call c = RunCaller(
      "fsync:path=exitinfo.bbs:times=0:delay=1;fsync:path=kerfal.dat:times=0:delay=1;"
      "fsync:path=users.lst:times=0:delay=1;fsync:path=msghdr.bbs:times=0:delay=1;"
      "fsync:path=msginfo.bbs:times=0:delay=1");
  ASSERT_EQ(c.code, 0) << c.stderrText;
  for (const char* file : {"exitinfo.bbs", "kerfal.dat", "users.lst", "msghdr.bbs", "msginfo.bbs"})
    EXPECT_NE(c.report.find(std::string("fsync:path=") + file + ":nth=1:times=0:delay=1 fired 1\n"),
              std::string::npos)
        << file << "\n" << c.report;

  const Call failed = RunCaller("fsync:path=exitinfo.bbs:errno=EIO");
  EXPECT_EQ(failed.code, 101) << failed.stderrText;
}

// ---- several lines of one BBS registering at the same moment, in one door
// directory: each line's look-up, save and user-list block run under the
// file's lock, so a line whose writes stall half-way holds the others off
// instead of sharing its record number or its place in USERS.LST.

// A line of the BBS with a caller on it, driven up to the last key of the
// questionnaire (the one that saves).
struct Line {
  DoorProcess p;
  std::string name;
};

void PrepareShared(Node& node) {
  node.config.sysopName = "Joe Sysop";
  node.config.sysopMsgBoard = 7;
  node.exitInfo.baudRate = 38400;
  node.exitInfo.securityLevel = 10;
  node.CopyDoorScreens();
  WriteFileText(node.DoorDir() + "/kerfal.cfg", DoorCfg());
}

Line StartLine(Node& node, int n, const std::string& name, const std::string& faults) {
  node.exitInfo.userName = name;
  node.WriteFiles(n);
  RunOptions o = CallerAtFastTime();
  o.line = n;
  if (!faults.empty()) o.env["KF_FAULTS"] = faults;
  Line l{node.Run(o), name};
  auto at = [&l](const std::string& marker, const std::string& keys) {
    EXPECT_TRUE(l.p.ReadUntil(marker, kWait)) << l.name << " never saw: " << marker;
    l.p.Send(keys);
  };
  at("05-06-70", "\r\r\r\r\r\rUSR\rA friend\rChess\rJ\r");
  at("KERFAL new user registration", "J\r");
  EXPECT_TRUE(l.p.ReadUntil("020-1234567", kWait)) << l.name;
  return l;
}

// The keys of the last screen; its closing "J" saves.
void Finish(Line& l) { l.p.Send("My BBS\r24 hours\r\r2:512/1\rJ\r"); }

// Each record and block of the answer files, as a reader finds them.
std::vector<std::string> RecordNames(const Bytes& dat) {
  std::vector<std::string> names;
  for (size_t r = 0; r + 720 <= dat.size(); r += 720) names.push_back(PStrAt(dat, r));
  return names;
}
std::vector<std::string> BlockNames(const std::string& lst) {
  std::vector<std::string> names;
  const std::string rule = std::string(70, '-') + "\r\n\r\nName                   : ";
  for (size_t at = 0; (at = lst.find(rule, at)) != std::string::npos; at += rule.size())
    names.push_back(lst.substr(at + rule.size(), lst.find("\r\n", at + rule.size()) - at - rule.size()));
  return names;
}

// Line 1's record goes to KERFAL.DAT in two writes with a stall between
// them, as does its USERS.LST block and its message text. The door runs
// on a clock 20 times as fast: a stall of 6 seconds of it is 0.3
// seconds, well inside the 15 seconds another line waits for the lock.
constexpr const char* kStall =
    "write:path=kerfal.dat:most=300;write:path=kerfal.dat:nth=2:delay=6000;"
    "write:path=users.lst:most=400;write:path=users.lst:nth=2:delay=6000;"
    "write:path=msgtxt.bbs:delay=3000";

TEST(SharedFiles, EightLinesRegisteringAtOnceEachKeepTheirRecordBlockAndMessage) {
  Node node("kerfal_faults");
  PrepareShared(node);
  constexpr int kLines = 8;
  std::vector<Line> lines;
  for (int n = 1; n <= kLines; ++n)
    lines.push_back(StartLine(node, n, "Caller " + std::to_string(n), n == 1 ? kStall : ""));
  // Line 1 saves first; the others save while its record is half written.
  Finish(lines[0]);
  const std::string dat = node.DoorDir() + "/kerfal.dat";
  ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(dat).size() % 720 == 300; })) << "line 1 never stalled";
  for (int n = 1; n < kLines; ++n) Finish(lines[size_t(n)]);
  for (Line& l : lines) EXPECT_EQ(l.p.Wait(30000), 0) << l.name << ": " << l.p.Stderr();

  const Bytes records = ReadFileBytes(dat);
  ASSERT_EQ(records.size(), size_t(kLines) * 720);
  std::vector<std::string> names = RecordNames(records), blocks = BlockNames(ReadFileText(node.DoorDir() + "/users.lst"));
  std::sort(names.begin(), names.end());
  std::sort(blocks.begin(), blocks.end());
  std::vector<std::string> expect;
  for (const Line& l : lines) expect.push_back(l.name);
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(names, expect);
  EXPECT_EQ(blocks, expect);
  EXPECT_EQ(ReadFileText(node.DoorDir() + "/users.lst").size() % (ReadFileText(node.DoorDir() + "/users.lst").size() / kLines), 0u);

  HudsonBase base = ReadHudson(node.MsgBaseDir());
  ASSERT_EQ(base.hdr.size(), size_t(kLines));
  std::vector<uint16_t> numbers;
  for (const HudsonHeader& h : base.hdr) numbers.push_back(h.msgNum);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "a message number twice";
  EXPECT_EQ(base.info.total, kLines);
  EXPECT_EQ(base.info.high, numbers.back());
  std::printf("[ concurrent ] %d lines, %d callers, %zu records, %zu blocks, %zu messages numbered %u-%u, unique\n",
              kLines, kLines, records.size() / 720, blocks.size(), base.hdr.size(), numbers.front(),
              numbers.back());
}

TEST(SharedFiles, ReturningCallerIsUpdatedInPlaceWhileAnotherLineRegisters) {
  Node node("kerfal_faults");
  PrepareShared(node);
  // Three callers stored before; the second comes back on line 2.
  Bytes dat(3 * 720, 0);
  const char* stored[3] = {"First Caller", "Old Caller", "Third Caller"};
  for (size_t r = 0; r < 3; ++r) PokePStr(dat, r * 720, 47, stored[r]);
  PokePStr(dat, 720 + 48 * 3, 47, "Haarlem");
  PokePStr(dat, 720 + 48 * 6, 47, "05-06-70");
  WriteFileBytes(node.DoorDir() + "/kerfal.dat", dat);

  Line fresh = StartLine(node, 1, "New Caller", kStall);
  Line back = StartLine(node, 2, "Old Caller", "");
  Finish(fresh);
  const std::string path = node.DoorDir() + "/kerfal.dat";
  ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(path).size() == 3 * 720 + 300; }));
  Finish(back);
  EXPECT_EQ(fresh.p.Wait(30000), 0) << fresh.p.Stderr();
  EXPECT_EQ(back.p.Wait(30000), 0) << back.p.Stderr();

  const Bytes after = ReadFileBytes(path);
  ASSERT_EQ(after.size(), 4u * 720);
  EXPECT_EQ(RecordNames(after), (std::vector<std::string>{"First Caller", "Old Caller", "Third Caller", "New Caller"}));
  EXPECT_EQ(PStrAt(after, 720 + 48 * 3), "Haarlem");   // the stored city, kept
  EXPECT_EQ(PStrAt(after, 720 + 48 * 8), "USR");       // the new answer, in place
  EXPECT_EQ(PStrAt(after, 3 * 720 + 48 * 8), "USR");
  std::vector<std::string> blocks = BlockNames(ReadFileText(node.DoorDir() + "/users.lst"));
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks, (std::vector<std::string>{"New Caller", "Old Caller"}));
}

// ---- the names the door gives the files it makes, and the names it finds.

// The names in a directory, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : SnapshotDir(dir)) out.push_back(name);
  return out;
}

// A whole call of one caller on line 1 of node.
int OneCall(Node& node) {
  Line l = StartLine(node, 1, node.exitInfo.userName, "");
  Finish(l);
  int code = l.p.Wait(30000);
  EXPECT_EQ(code, 0) << l.p.Stderr();
  return code;
}

TEST(SharedFiles, FirstCallOnAnEmptyNodeMakesEveryFileInLowerCase) {
  Node node("kerfal");
  PrepareShared(node);
  node.exitInfo.userName = "John Doe";
  const std::vector<std::string> doorBefore = Names(node.DoorDir());
  ASSERT_EQ(OneCall(node), 0);

  std::vector<std::string> made;
  for (const std::string& n : Names(node.DoorDir()))
    if (std::find(doorBefore.begin(), doorBefore.end(), n) == doorBefore.end()) made.push_back(n);
  EXPECT_EQ(made, (std::vector<std::string>{"kerfal.dat", "users.lst"}));
  // Beside the five files, the door's note (emptied once the message is on
  // the disk).
  EXPECT_EQ(Names(node.MsgBaseDir()), (std::vector<std::string>{"kerfal01.mbj", "msghdr.bbs", "msgidx.bbs",
                                                                "msginfo.bbs", "msgtoidx.bbs", "msgtxt.bbs"}));
  EXPECT_EQ(NotesHeld(node.MsgBaseDir()), std::vector<std::string>{});

  // A reader that opens the lower-case names only, with plain open(), finds
  // the message: MSGINFO.BBS counts one, and record 0 of the index,
  // header, recipient index and text files hold it.
  auto raw = [&node](const char* name) {
    Bytes b;
    int fd = open((node.MsgBaseDir() + "/" + name).c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << name;
    if (fd < 0) return b;
    uint8_t buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) b.insert(b.end(), buf, buf + n);
    close(fd);
    return b;
  };
  Bytes info = raw("msginfo.bbs"), idx = raw("msgidx.bbs"), hdr = raw("msghdr.bbs"), to = raw("msgtoidx.bbs"),
        txt = raw("msgtxt.bbs");
  ASSERT_EQ(info.size(), 406u);
  EXPECT_EQ(U16At(info, 0), 1);  // LowMsg
  EXPECT_EQ(U16At(info, 2), 1);  // HighMsg
  EXPECT_EQ(U16At(info, 4), 1);  // TotalMsgs
  EXPECT_EQ(U16At(info, 6 + 2 * 6), 1);  // board 7
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_EQ(U16At(idx, 0), 1);
  EXPECT_EQ(U8At(idx, 2), 7);
  ASSERT_EQ(hdr.size(), 187u);
  EXPECT_EQ(U16At(hdr, 0), 1);
  EXPECT_EQ(PStrAt(hdr, 42), "Joe Sysop");
  EXPECT_EQ(PStrAt(to, 0), "Joe Sysop");
  ASSERT_GE(txt.size(), 256u);
  EXPECT_EQ(txt.size() / 256, U16At(hdr, 10));  // NumBlocks
}

TEST(SharedFiles, MixedCaseBaseOfAnotherProgramIsWrittenAndNoSecondBaseMade) {
  Node node("kerfal");
  PrepareShared(node);
  node.exitInfo.userName = "John Doe";
  std::vector<FixtureMessage> msgs(2);
  msgs[0].msgNum = 1;
  msgs[1].msgNum = 2;
  msgs[1].board = 7;
  const HudsonNames names{"MsgInfo.Bbs", "MSGIDX.BBS", "MsgHdr.BBS", "msgtoidx.BBS", "MSGTXT.bbs"};
  WriteHudson(node.MsgBaseDir(), InfoFor(msgs), msgs, names);
  // Export lists and the lock note of the mail programs, in their case.
  WriteFileBytes(node.MsgBaseDir() + "/NetMail.Bbs", Bytes{5, 0});
  std::vector<std::string> before = Names(node.MsgBaseDir());
  ASSERT_EQ(OneCall(node), 0);

  // Only the door's own note is new.
  before.push_back("kerfal01.mbj");
  std::sort(before.begin(), before.end());
  EXPECT_EQ(Names(node.MsgBaseDir()), before);
  HudsonBase base = ReadHudson(node.MsgBaseDir());
  ASSERT_EQ(base.hdr.size(), 3u);
  EXPECT_EQ(base.hdr[2].msgNum, 3);
  EXPECT_EQ(base.hdr[2].whoTo, "Joe Sysop");
  EXPECT_EQ(base.info.total, 3);
  EXPECT_EQ(base.info.high, 3);
  EXPECT_EQ(base.netmail, (std::vector<uint16_t>{5}));
}

TEST(SharedFiles, TwoNamesDifferingOnlyInCaseAreLoggedAndTheLowerCaseOneUsed) {
  Node node("kerfal");
  PrepareShared(node);
  node.config.logFileName = node.SystemDir() + "/RA.LOG";
  node.exitInfo.userName = "John Doe";
  std::vector<FixtureMessage> one(1);
  one[0].msgNum = 1;
  WriteHudson(node.MsgBaseDir(), InfoFor(one), one);
  // An old upper-case MSGINFO.BBS beside the lower-case base.
  const Bytes stale(406, 0xEE);
  WriteFileBytes(node.MsgBaseDir() + "/MSGINFO.BBS.tmp", stale);
  ASSERT_EQ(rename((node.MsgBaseDir() + "/MSGINFO.BBS.tmp").c_str(), (node.MsgBaseDir() + "/MSGINFO.BBS").c_str()), 0);
  ASSERT_EQ(OneCall(node), 0);

  Bytes lower = ReadFileBytes(node.MsgBaseDir() + "/msginfo.bbs");
  EXPECT_EQ(U16At(lower, 4), 2) << "the message went to msginfo.bbs";
  int fd = open((node.MsgBaseDir() + "/MSGINFO.BBS").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Bytes upper(406);
  ASSERT_EQ(read(fd, upper.data(), upper.size()), 406);
  close(fd);
  EXPECT_EQ(upper, stale);
  const std::string log = ReadFileText(node.InSystem("RA.LOG"));
  const std::string line = "Two files differ only in case: " + node.MsgBaseDir() +
                           "/msginfo.bbs and MSGINFO.BBS; using msginfo.bbs.";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  size_t first = log.find(line);
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "told once";
}

// ---- a real file system that fills up: the door directory on a small
// tmpfs of its own.

// A tmpfs mounted over a directory in a mount namespace of this test
// process alone, so that nothing stays mounted whatever becomes of the test
// (and it is unmounted at the end all the same). Where mounting is not
// allowed, Why() says what stood in the way.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, size_t bytes) : dir_(dir) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::unshare(CLONE_NEWNS) != 0)
      why_ = "unshare(CLONE_NEWNS)";
    // The mounts of this namespace reach no other.
    else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      why_ = "making / private";
    else if (::mount("kf-small-disk", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      why_ = "mounting a tmpfs on " + dir;
    else
      mounted_ = true;
    if (!mounted_) why_ += std::string(": ") + std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  const std::string& Why() const { return why_; }

  // Takes every free block with a filler file; false if the disk did not
  // fill.
  bool Fill() {
    const std::string filler = dir_ + "/filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<char> chunk(65536, 'f');
    for (size_t n : {size_t(65536), size_t(4096), size_t(1)})
      while (::write(fd, chunk.data(), n) > 0) {
      }
    ::close(fd);
    struct statvfs st {};
    return ::statvfs(dir_.c_str(), &st) == 0 && st.f_bavail == 0;
  }
  void Free() { ::unlink((dir_ + "/filler").c_str()); }

 private:
  std::string dir_, why_;
  bool mounted_ = false;
};

// Each write of the answer files meets a full disk for real: the kernel
// takes what fits in the file's last block and refuses the rest. The door
// puts the file back and stops with error 101 (for a torn end it cannot
// move aside, before the questionnaire); once space is freed, the next call
// stores the caller and both files are whole.
TEST(FullDisk, EachWriteOfTheAnswerFilesOnAFullFileSystemIsUndoneAndTheNextCallWorks) {
  // The build the calls below start (they run under libfaketime).
  const std::string program = ProgramBuild("kerfal", CallerAtFastTime());
  // n records of other callers.
  auto others = [](size_t n) {
    Bytes b(n * 720, 0);
    for (size_t r = 0; r < n; ++r) PokePStr(b, r * 720, 47, "Other Caller " + std::to_string(r));
    return b;
  };
  struct Case {
    const char* name;
    Bytes dat;        // KERFAL.DAT before
    std::string lst;  // USERS.LST before
    bool screens;     // the door gets as far as the questionnaire
    bool recordFirst;  // the caller's record is stored before the failing write
    const char* logged;
  } cases[] = {
      // 3600 bytes: the record's first 496 bytes fit in the last block.
      {"the record of KERFAL.DAT", others(5), "", true, false, "Runtime error 101"},
      // The record fits; 96 bytes of the block do.
      {"the block of USERS.LST", others(4), std::string(3998, 'x') + "\r\n", true, true, "Runtime error 101"},
      // The torn 100 bytes find no room in kerfal.dat.torn.
      {"the torn end of KERFAL.DAT", [&] {
         Bytes b = others(2);
         for (int i = 0; i < 100; ++i) b.push_back(uint8_t(0x80 + i));
         return b;
       }(),
       "", false, false, "kerfal.dat ended in a torn record (100 bytes); they could not be moved to kerfal.dat.torn and were "
                  "left in place."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node("kerfal");
    PrepareNode(node);
    node.WriteFiles();
    SmallDisk disk(node.DoorDir(), fs::file_size(program) + (1 << 20));
    if (!disk.Why().empty()) GTEST_SKIP() << "no small file system to fill here (" << disk.Why() << ")";
    // The door directory again, on the small disk.
    fs::copy_file(program, node.ProgramPath());
    fs::permissions(node.ProgramPath(), fs::perms::owner_all);
    PrepareNode(node);
    WriteFileBytes(node.DoorDir() + "/kerfal.dat", c.dat);
    WriteFileText(node.DoorDir() + "/users.lst", c.lst);
    ASSERT_TRUE(disk.Fill());

    const Call full = RunIn(node, "", c.screens);
    EXPECT_EQ(full.code, 101) << full.stderrText;
    EXPECT_NE(full.log.find(c.logged), std::string::npos) << full.log;
    if (c.recordFirst) {
      ASSERT_EQ(full.dat.size(), c.dat.size() + 720);
      EXPECT_TRUE(std::equal(c.dat.begin(), c.dat.end(), full.dat.begin()));
      EXPECT_EQ(PStrAt(full.dat, c.dat.size()), "John Doe");
    } else {
      EXPECT_EQ(full.dat, c.dat);
    }
    EXPECT_EQ(full.lst, c.lst);
    EXPECT_TRUE(ReadFileBytes(node.DoorDir() + "/kerfal.dat.torn").empty());

    disk.Free();
    node.WriteFiles();
    const Call next = RunIn(node, "");
    EXPECT_EQ(next.code, 0) << next.stderrText;
    const size_t whole = c.dat.size() - c.dat.size() % 720;
    ASSERT_EQ(next.dat.size(), whole + 720);
    EXPECT_TRUE(std::equal(c.dat.begin(), c.dat.begin() + long(whole), next.dat.begin()));
    EXPECT_EQ(PStrAt(next.dat, whole), "John Doe");
    EXPECT_EQ(next.dat.size() % 720, 0u);
    EXPECT_EQ(next.lst.substr(0, c.lst.size()), c.lst);
    EXPECT_TRUE(WholeBlocks(next.lst.substr(c.lst.size()))) << next.lst;
    EXPECT_EQ(BlockNames(next.lst), std::vector<std::string>{"John Doe"});
    if (whole < c.dat.size()) {
      EXPECT_EQ(ReadFileBytes(node.DoorDir() + "/kerfal.dat.torn"), Bytes(c.dat.begin() + long(whole), c.dat.end()));
      EXPECT_NE(next.log.find("they were moved to kerfal.dat.torn."), std::string::npos) << next.log;
    }
    std::printf("[ full disk ] %s: exit %d, KERFAL.DAT %zu -> %zu bytes, USERS.LST %zu -> %zu bytes; freed, next "
                "call exit %d, KERFAL.DAT %zu bytes (%zu records), USERS.LST %zu bytes\n",
                c.name, full.code, c.dat.size(), full.dat.size(), c.lst.size(), full.lst.size(), next.code,
                next.dat.size(), next.dat.size() / 720, next.lst.size());
    PrintLog(next.log);  // the log of both calls
  }
}

// Seconds since midnight of a log line's time of day, -1 without one.
int LogSeconds(const std::string& log, const std::string& message) {
  std::smatch m;
  std::regex line("(\\d\\d):(\\d\\d):(\\d\\d) RA\\d\\d " + std::regex_replace(message, std::regex("[.;()]"), "\\$&"));
  if (!std::regex_search(log, m, line)) return -1;
  return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
}

// A caller on a TCP line with one minute left reads the first screen, then
// only types and never reads again: the door's output backs up in the
// kernel until the line takes nothing more. The time limit still ends the
// call: the time-up text is given up after a few seconds, the line is hung
// up, the end is logged and the call record goes back, within 70 seconds of
// the call's start. The door's clock runs 20 times as fast.
TEST(StuckCaller, TheTimeLimitEndsACallerWhoStopsReading) {
  struct Case {
    const char* name;
    std::string keys;  // typed over and over
  };
  const Case cases[] = {
      // Field moves redraw fast enough to fill the door's own buffer: the
      // door waits in the line's write wait.
      {"cursor keys", "\x1b[B\x1b[A"},
      // A bell for each key refused by a full field: the door waits for its
      // output to drain behind the time-up text.
      {"refused keys", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node("kerfal");
    PrepareNode(node);
    node.exitInfo.minutesAllowed = 1;
    node.exitInfo.minutesUsed = 30;
    LoopbackListener listener;
    ASSERT_TRUE(listener.Ok());
    // A small receive window, so that a little output fills it.
    int small = 4096;
    ASSERT_EQ(setsockopt(listener.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    RunOptions o;
    o.fakeTime = FakeTime("2024-03-02 12:34:00", "x20");
    o.env["DOOR_COM1"] = "tcp:127.0.0.1:" + std::to_string(listener.Port());
    DoorProcess p = node.Run(o);
    CallerEnd caller(listener.Accept(kWait));
    ASSERT_TRUE(caller.Connected()) << p.Stderr();
    ASSERT_TRUE(caller.ReadUntil("05-06-70", kWait)) << caller.Received();
    const auto start = std::chrono::steady_clock::now();
    std::string keys;
    while (keys.size() < 4096) keys += c.keys;
    size_t typed = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
          ssize_t r = ::send(caller.Fd(), keys.data(), keys.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          if (r > 0) typed += size_t(r);
          return !p.Running();
        },
        30000, 20))
        << "the door still runs; typed " << typed;
    const int64_t realMs = MsSince(start);
    EXPECT_EQ(p.Wait(kWait), 0) << p.Stderr();
    const std::string log = ReadFileText(node.InSystem("RA.LOG"));
    const int end = LogSeconds(log, "Time limit reached; the caller's line took no more output. User disconnected.");
    ASSERT_GE(end, 0) << log;
    // The fake clock started at 12:34:00 with the door.
    const int seconds = end - (12 * 3600 + 34 * 60);
    EXPECT_LE(seconds, 70) << log;
    EXPECT_EQ(log.find("Carrier lost."), std::string::npos) << log;
    Bytes ei = ReadFileBytes(node.InNode("EXITINFO.BBS"));
    ASSERT_EQ(ei.size(), kExitInfoBytes);
    EXPECT_EQ(PStrAt(ei, off::kUserName), "John Doe");
    EXPECT_EQ(U16At(ei, off::kMinutesAllowed), 0);
    EXPECT_EQ(U16At(ei, off::kMinutesUsed), 31);
    // The line was hung up: the caller's end sees the connection close.
    EXPECT_TRUE(caller.ReadUntilEnd(kWait));
    std::printf("stuck caller (%s): typed %zu bytes, ended %d s after the start (fake clock), %lld ms real\n",
                c.name, typed, seconds, (long long)realMs);
  }
}

}  // namespace
}  // namespace kf::test
