// The door's test build (kerfal_faults) in a Remote Access node: a caller
// goes through the door while writes to its files and to the caller's line
// are interrupted and come back short; the caller receives, and the files
// hold, exactly what an undisturbed call gives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <string>
#include <vector>

#include "tests/support/hudson.h"
#include "tests/support/node.h"
#include "tests/support/ra_files.h"
#include "tests/support/wait.h"

namespace kf::test {
namespace {

constexpr int kWait = 10000;

// KERFAL.CFG, 61 lines: English, levels 20/50, no password, the notice to
// the sysop on, the flags A1 A3 set, three questions, and the field
// positions of the screens in tests/door/data.
std::string KerfalCfg() {
  std::string t;
  auto add = [&t](const std::string& l) { t += l + "\r\n"; };
  for (const char* l : {"KERFAL CFG FILE", "2", "20", "50", "N", "J", "A1A3"}) add(l);
  for (int i = 0; i < 15; ++i) add("");
  for (const char* l : {"Modem", "Heard of us", "Hobby", "1", "3"}) add(l);
  const int col[17] = {26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 36, 36, 20, 20, 20, 20, 22};
  const int row[17] = {3, 4, 5, 6, 7, 8, 10, 11, 12, 14, 5, 6, 16, 17, 18, 19, 21};
  for (int c : col) add(std::to_string(c));
  for (int r : row) add(std::to_string(r));
  return t;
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
  Bytes exitInfo, dat;
  std::vector<std::pair<std::string, Bytes>> base;  // the message base, file by file
  std::string lst, report, stderrText;
};

Call RunCaller(const std::string& faults) {
  Node node("kerfal_faults");
  node.exitInfo.baudRate = 38400;
  node.exitInfo.userName = "John Doe";
  node.exitInfo.addressLine1 = "Main Street 1";
  node.exitInfo.addressLine2 = "1234AB";
  node.exitInfo.userCity = "Amsterdam";
  node.exitInfo.securityLevel = 10;
  node.config.sysopName = "Joe Sysop";
  node.config.sysopMsgBoard = 7;
  node.CopyDoorScreens();
  WriteFileText(node.DoorDir() + "/KERFAL.CFG", KerfalCfg());
  node.WriteFiles();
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
  at("05-06-70", "\r\r\r\r\r\rUSR\rA friend\rChess\rJ\r");
  at("KERFAL new user registration", "J\r");
  at("020-1234567", "My BBS\r24 hours\r\r2:512/1\rJ\r");
  Call c;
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
  WriteFileText(node.DoorDir() + "/kerfal.cfg", KerfalCfg());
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
  EXPECT_EQ(Names(node.MsgBaseDir()),
            (std::vector<std::string>{"msghdr.bbs", "msgidx.bbs", "msginfo.bbs", "msgtoidx.bbs", "msgtxt.bbs"}));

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
  const std::vector<std::string> before = Names(node.MsgBaseDir());
  ASSERT_EQ(OneCall(node), 0);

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

  HudsonBase base = ReadHudson(node.MsgBaseDir());  // the lower-case one: ReadHudson picks it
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

}  // namespace
}  // namespace kf::test
