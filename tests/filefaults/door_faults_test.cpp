// The door's test build (kerfal_faults) in a Remote Access node: a caller
// goes through the door while writes to its files and to the caller's line
// are interrupted and come back short; the caller receives, and the files
// hold, exactly what an undisturbed call gives.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/caller.h"
#include "tests/support/hudson.h"
#include "tests/support/kerfal_cfg.h"
#include "tests/support/node.h"
#include "tests/support/ra_files.h"

namespace kf::test {
namespace {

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
  node.exitInfo.baudRate = 38400;
  node.exitInfo.userName = "John Doe";
  node.exitInfo.addressLine1 = "Main Street 1";
  node.exitInfo.addressLine2 = "1234AB";
  node.exitInfo.userCity = "Amsterdam";
  node.exitInfo.securityLevel = 10;
  node.config.sysopName = "Joe Sysop";
  node.config.sysopMsgBoard = 7;
  node.config.logFileName = node.InSystem("RA.LOG");
  node.CopyDoorScreens();
  WriteFileText(node.DoorDir() + "/KERFAL.CFG", DoorCfg());
}

// keys: the caller answers the screens; false: the door is expected to stop
// before them, and nothing is typed.
Call RunCaller(const std::string& faults, const std::function<void(Node&)>& before = {}, bool keys = true) {
  Node node("kerfal_faults");
  PrepareNode(node);
  node.WriteFiles();
  if (before) before(node);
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
      // KERFAL.DAT is opened deny-write at the start: another program's
      // lock stops the door before the caller is asked anything.
      {"KERFAL.DAT locked", "", "kerfal.dat", 0, 0, 5, "Runtime error 5", false, false},
      {"USERS.LST locked", "", "USERS.LST", 0, 0, 0, "", true},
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

TEST(DoorFaults, APlanThatDoesNotParseStopsTheTestBuildAtOnce) {
  Node node("kerfal_faults");
  node.WriteFiles();
  RunOptions o;
  o.env["KF_FAULTS"] = "write:path=kerfal.dat:sometimes=2";
  DoorProcess p = node.Run(o);
  EXPECT_EQ(p.Wait(kWait), 250);
  EXPECT_NE(p.Stderr().find("unknown field sometimes"), std::string::npos) << p.Stderr();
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
