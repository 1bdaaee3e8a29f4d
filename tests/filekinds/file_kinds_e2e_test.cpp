// The real kerfal in a Remote Access node where a neighbour has left
// something else than a regular file at a name the door reads (a FIFO, a
// link to /dev/zero, a file far larger than its format), or a symbolic link
// at a name the door makes and deletes again. The door never waits on such
// a name: it ends by itself, names the file in its log and on the sysop's
// screen, writes nothing through a link, and the next call after the sysop
// removed the fault goes through as any other.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/hudson.h"
#include "tests/support/kerfal_cfg.h"
#include "tests/support/node.h"
#include "tests/support/ra_files.h"
#include "tests/support/wait.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

// Long enough for a loaded machine, far shorter than a door stuck in open().
constexpr int kEndMs = 10000;
const std::string kVictimText = "the sysop's own file\r\n";

// The door's node: John Doe on a remote line, the test screens, KERFAL.CFG
// with the notice on, the log in system/RA.LOG.
void PrepareNode(Node& node) {
  SetNewCaller(node.exitInfo);
  node.config.logFileName = node.InSystem("RA.LOG");
  node.config.sysopName = "Joe Sysop";
  node.CopyDoorScreens();
  KerfalCfg cfg;
  cfg.notify = "J";
  WriteFileText(node.DoorDir() + "/KERFAL.CFG", cfg.Text());
  node.WriteFiles();
}

void MakeFifo(const std::string& path) {
  unlink(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

void LinkTo(const std::string& target, const std::string& path) {
  unlink(path.c_str());
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

// A regular file of size bytes that take no room on the disk (after the
// bytes it held).
void MakeHuge(const std::string& path, off_t size) { ASSERT_EQ(truncate(path.c_str(), size), 0) << path; }

bool IsFifo(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool IsRegular(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where a fault goes, in node's directories.
using Where = std::function<std::string(const Node&)>;
const Where kCfg = [](const Node& n) { return n.DoorDir() + "/KERFAL.CFG"; };
const Where kScreen1 = [](const Node& n) { return n.DoorDir() + "/kerfal-1.ans"; };
const Where kNodeMsg = [](const Node& n) { return n.SystemDir() + "/node1.ra"; };
const Where kExitInfo = [](const Node& n) { return n.InNode("EXITINFO.BBS"); };
const Where kDorInfo = [](const Node& n) { return n.InNode("DORINFO1.DEF"); };
const Where kUsersLst = [](const Node& n) { return n.DoorDir() + "/users.lst"; };
const Where kKerfalDat = [](const Node& n) { return n.DoorDir() + "/kerfal.dat"; };
const Where kConfigRa = [](const Node& n) { return n.InNode("CONFIG.RA"); };
const Where kModemRa = [](const Node& n) { return n.InNode("MODEM.RA"); };
const Where kLanguageRa = [](const Node& n) { return n.InSystem("LANGUAGE.RA"); };
const Where kRal = [](const Node& n) { return n.InSystem("ENGLISH.RAL"); };
const Where kUserOn = [](const Node& n) { return n.SystemDir() + "/useron.bbs"; };
const Where kLimits = [](const Node& n) { return n.NodeDir() + "/limits.ra"; };
const Where kMsgInfo = [](const Node& n) { return n.MsgBaseDir() + "/msginfo.bbs"; };
const Where kLog = [](const Node& n) { return n.InSystem("RA.LOG"); };
const Where kUserDoes = [](const Node& n) { return n.SystemDir() + "/userdoes.1"; };
const Where kUnlock = [](const Node& n) { return n.MsgBaseDir() + "/mbunlock.now"; };
const Where kTorn = [](const Node& n) { return n.DoorDir() + "/kerfal.dat.torn"; };
constexpr size_t kTornBytes = 100;

// A FIFO nobody writes to (an open for reading would wait for a writer), a
// FIFO another program holds open (a read would wait for its bytes), a
// link to /dev/zero, a file larger than its format, a planted link; and a
// link planted at kerfal.dat.torn while KERFAL.DAT ends in a torn record.
enum class Kind { Fifo, HeldFifo, DevZero, Huge, Link, TornLink };

struct Fault {
  const char* what;
  Kind kind;
  Where where;
  int code;
  // The door gets as far as the questionnaire (the caller answers it), and
  // the caller is registered: level 50 in EXITINFO.BBS, a record and a
  // block written. A call stopped by a run-time error before that hands
  // the BBS its level 10 back.
  bool keys;
  bool registered;
  // Patterns (LinePattern) of the BBS log's messages, in order, and of one
  // line of standard error (the sysop's screen).
  std::vector<std::string> log;
  std::string said;
};

std::string NotRegular(const std::string& kind) { return kind + ", not a regular file"; }
const std::string kFifo = NotRegular("a FIFO (named pipe)");
const std::string kDevice = NotRegular("a character device");

std::vector<std::string> RuntimeError(int code, const std::string& note) {
  const std::string head = "Runtime error " + std::to_string(code) + " at {addr}";
  return {head + " within door, back to the BBS.", head + ": " + note + "."};
}

std::string TooLarge(const std::string& limit) {
  return "larger than such a file can be (more than " + limit + " bytes)";
}

const std::string kExitInfoNote =
    "EXITINFO.BBS could not be read: opening {node}/exitinfo.bbs: {what}. Remote Access writes it "
    "before it starts the door, in the node directory, where the door is started (CONFIG.RA has "
    "multi-line on).";
std::string Fill(std::string s, const std::string& what) { return s.replace(s.find("{what}"), 6, what); }

const std::vector<Fault>& Faults() {
  static const std::vector<Fault> table = {
      // A FIFO at each file read.
      {"a FIFO at KERFAL.CFG", Kind::Fifo, kCfg, 5, false, false,
       RuntimeError(5, "opening {door}/KERFAL.CFG: " + kFifo), ""},
      {"a FIFO at screen 1", Kind::Fifo, kScreen1, 5, false, false,
       RuntimeError(5, "opening {door}/kerfal-1.ans: " + kFifo), ""},
      {"a FIFO at NODE1.RA", Kind::Fifo, kNodeMsg, 5, false, false,
       RuntimeError(5, "opening {system}/node1.ra: " + kFifo), ""},
      {"a FIFO at EXITINFO.BBS", Kind::Fifo, kExitInfo, 0, false, false, {Fill(kExitInfoNote, kFifo)},
       "Error opening EXITINFO.BBS! (READ)"},
      {"a FIFO at DORINFO1.DEF", Kind::Fifo, kDorInfo, 5, false, false,
       RuntimeError(5, "opening {node}/dorinfo1.def: " + kFifo), ""},
      {"a FIFO at USERS.LST", Kind::Fifo, kUsersLst, 5, true, false,
       RuntimeError(5, "opening {door}/users.lst: " + kFifo), ""},
      {"a FIFO at KERFAL.DAT", Kind::Fifo, kKerfalDat, 5, false, false,
       RuntimeError(5, "opening {door}/kerfal.dat: " + kFifo), ""},
      // Without CONFIG.RA there is no log yet: the sysop's screen only.
      {"a FIFO at CONFIG.RA", Kind::Fifo, kConfigRa, 0, false, false, {},
       "CONFIG.RA could not be opened: opening {node}/config.ra: " + kFifo + "."},
      {"a FIFO at MODEM.RA", Kind::Fifo, kModemRa, 0, true, true,
       {"MODEM.RA could not be opened: opening {node}/modem.ra: " + kFifo +
        "; the door goes on without it (no break when output is purged, no error-free text on the "
        "status line)."},
       ""},
      {"a FIFO at LANGUAGE.RA", Kind::Fifo, kLanguageRa, 0, true, true,
       {"Language 1 could not be used: opening {system}/language.ra: " + kFifo + ".",
        "WARNING: Unable to open any .RAL file. Some text may be suppressed!"},
       ""},
      {"a FIFO at the .RAL file", Kind::Fifo, kRal, 0, true, true,
       {"Language 1 could not be used: opening {system}/english.ral: " + kFifo + ".",
        "WARNING: Unable to open any .RAL file. Some text may be suppressed!"},
       ""},
      {"a FIFO at USERON.BBS", Kind::Fifo, kUserOn, 5, false, false,
       RuntimeError(5, "opening {system}/useron.bbs: " + kFifo), ""},
      // Read at start-up, for the levels KERFAL.CFG hands out.
      {"a FIFO at LIMITS.RA", Kind::Fifo, kLimits, 5, false, false,
       RuntimeError(5, "opening {node}/limits.ra: " + kFifo), ""},
      {"a FIFO at MSGINFO.BBS", Kind::Fifo, kMsgInfo, 5, true, true,
       [] {
         const std::string note = "opening {system}/msgbase/msginfo.bbs: " + kFifo;
         std::vector<std::string> log = RuntimeError(5, note);
         log.insert(log.begin(), "New-user notice for John Doe (logged in 03-02-24 12:34) not written: "
                                 "run-time error 5: " + kFifo + ".");
         return log;
       }(),
       ""},
      // The log itself: nothing can be logged, and nothing waits for it.
      {"a FIFO at the log", Kind::Fifo, kLog, 0, true, true, {}, ""},
      {"a FIFO held open at KERFAL.CFG", Kind::HeldFifo, kCfg, 5, false, false,
       RuntimeError(5, "opening {door}/KERFAL.CFG: " + kFifo), ""},
      {"a FIFO held open at NODE1.RA", Kind::HeldFifo, kNodeMsg, 5, false, false,
       RuntimeError(5, "opening {system}/node1.ra: " + kFifo), ""},
      {"a FIFO held open at USERS.LST", Kind::HeldFifo, kUsersLst, 5, true, false,
       RuntimeError(5, "opening {door}/users.lst: " + kFifo), ""},
      // A link to /dev/zero at each file read whole, and at the records.
      {"/dev/zero at KERFAL.CFG", Kind::DevZero, kCfg, 5, false, false,
       RuntimeError(5, "opening {door}/KERFAL.CFG: " + kDevice), ""},
      {"/dev/zero at NODE1.RA", Kind::DevZero, kNodeMsg, 5, false, false,
       RuntimeError(5, "opening {system}/node1.ra: " + kDevice), ""},
      {"/dev/zero at DORINFO1.DEF", Kind::DevZero, kDorInfo, 5, false, false,
       RuntimeError(5, "opening {node}/dorinfo1.def: " + kDevice), ""},
      {"/dev/zero at USERON.BBS", Kind::DevZero, kUserOn, 5, false, false,
       RuntimeError(5, "opening {system}/useron.bbs: " + kDevice), ""},
      {"/dev/zero at LIMITS.RA", Kind::DevZero, kLimits, 5, false, false,
       RuntimeError(5, "opening {node}/limits.ra: " + kDevice), ""},
      {"/dev/zero at EXITINFO.BBS", Kind::DevZero, kExitInfo, 0, false, false, {Fill(kExitInfoNote, kDevice)},
       "Error opening EXITINFO.BBS! (READ)"},
      {"/dev/zero at CONFIG.RA", Kind::DevZero, kConfigRa, 0, false, false, {},
       "CONFIG.RA could not be opened: opening {node}/config.ra: " + kDevice + "."},
      // A regular file far larger than its format (1 GiB, sparse).
      {"a 1 GiB KERFAL.CFG", Kind::Huge, kCfg, 100, false, false,
       RuntimeError(100, "reading {door}/KERFAL.CFG: " + TooLarge("65536")), ""},
      {"a 1 GiB NODE1.RA", Kind::Huge, kNodeMsg, 100, false, false,
       RuntimeError(100, "reading {system}/node1.ra: " + TooLarge("65536")), ""},
      {"a 1 GiB DORINFO1.DEF", Kind::Huge, kDorInfo, 100, false, false,
       RuntimeError(100, "reading {node}/dorinfo1.def: " + TooLarge("4096")), ""},
      {"a 1 GiB USERON.BBS", Kind::Huge, kUserOn, 100, false, false,
       RuntimeError(100, "reading {system}/useron.bbs: " + TooLarge("54784")), ""},
      {"a 1 GiB LIMITS.RA", Kind::Huge, kLimits, 100, false, false,
       RuntimeError(100, "reading {node}/limits.ra: " + TooLarge("5242880")), ""},
      // A symbolic link planted at each file the door makes and deletes.
      {"a link at USERDOES.1", Kind::Link, kUserDoes, 0, true, true, {}, ""},
      {"a link at MBUNLOCK.NOW", Kind::Link, kUnlock, 0, true, true, {}, ""},
      // The torn bytes go nowhere but a file of the door's own: the link is
      // left for the sysop, KERFAL.DAT as it was.
      {"a link at KERFAL.DAT.TORN", Kind::TornLink, kTorn, 5, false, false,
       [] {
         std::vector<std::string> log = RuntimeError(5, "creating {door}/kerfal.dat.torn: " + NotRegular("a symbolic link"));
         log.insert(log.begin(), "kerfal.dat ended in a torn record (100 bytes); they could not be moved to "
                                 "kerfal.dat.torn and were left in place.");
         return log;
       }(),
       ""},
  };
  return table;
}

// Another program's descriptor of a FIFO, open for as long as it lives.
struct Holder {
  int fd = -1;
  ~Holder() {
    if (fd >= 0) close(fd);
  }
};

// Puts the fault at its place; the victim of a link is system/victim.
void Plant(Node& node, const Fault& f, Holder* holder) {
  const std::string path = f.where(node);
  switch (f.kind) {
    case Kind::Fifo: MakeFifo(path); break;
    case Kind::HeldFifo:
      MakeFifo(path);
      holder->fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(holder->fd, 0);
      break;
    case Kind::DevZero: LinkTo("/dev/zero", path); break;
    case Kind::Huge:
      if (!FileExists(path)) WriteFileText(path, "");
      MakeHuge(path, off_t(1) << 30);
      break;
    case Kind::TornLink:
      WriteFileText(node.DoorDir() + "/kerfal.dat", std::string(kTornBytes, 'x'));
      [[fallthrough]];
    case Kind::Link:
      WriteFileText(node.SystemDir() + "/victim", kVictimText);
      LinkTo(node.SystemDir() + "/victim", path);
      break;
  }
}

struct CallResult {
  int code = -1;
  std::string log, err, received;
};

// One call as the BBS makes it: the caller answers the screens (keys), or
// types nothing when the door is to stop before them.
CallResult Call(Node& node, bool keys, const std::function<void(DoorProcess&)>& during = {}) {
  DoorProcess p = node.Run(CallerAtFastTime());
  if (keys) {
    auto at = [&p](const std::string& marker, const std::string& keys) {
      EXPECT_TRUE(p.ReadUntil(marker, kEndMs)) << "never saw: " << marker << "\n" << p.Stderr();
      p.Send(keys);
    };
    at("05-06-70", "\r\r\r\r\r\rUSR\rA friend\rChess\rJ\r");
    at("KERFAL new user registration", "J\r");
    at("020-1234567", "My BBS\r24 hours\r\r2:512/1\rJ\r");
  }
  if (during) during(p);
  CallResult r;
  r.code = p.Wait(kEndMs);
  EXPECT_FALSE(p.TimedOut()) << "the door did not end by itself";
  r.err = p.Stderr();
  r.received = p.Received();
  r.log = IsRegular(node.InSystem("RA.LOG")) ? ReadFileText(node.InSystem("RA.LOG")) : "";
  return r;
}

// What a call that went through leaves: the caller's level, one record
// and a block in the user list.
void ExpectRegistered(const Node& node) {
  EXPECT_EQ(U16At(ReadFileBytes(node.InNode("EXITINFO.BBS")), off::kSecurityLevel), 50);
  EXPECT_EQ(ReadFileBytes(node.DoorDir() + "/kerfal.dat").size(), 720u);
  EXPECT_NE(ReadFileText(node.DoorDir() + "/users.lst").find("Name                   : John Doe"),
            std::string::npos);
  EXPECT_FALSE(FileExists(node.SystemDir() + "/userdoes.1")) << "USERDOES.1 outlived the door";
}

class FileKinds : public ::testing::TestWithParam<size_t> {};

TEST_P(FileKinds, TheDoorEndsByItselfNamesTheFileAndTheNextCallWorks) {
  const Fault& f = Faults()[GetParam()];
  SCOPED_TRACE(f.what);
  Node node("kerfal");
  PrepareNode(node);
  const std::string path = f.where(node);
  Holder holder;
  Plant(node, f, &holder);

  std::unique_ptr<ForeignLock> baseLock;
  std::function<void(DoorProcess&)> during;
  if (path == kUnlock(node)) {
    // Another program keeps the message base locked until it is asked,
    // with MBUNLOCK.NOW, to let go.
    WriteHudson(node.MsgBaseDir(), InfoFor({}), {});
    baseLock = std::make_unique<ForeignLock>(node.MsgBaseDir() + "/MSGINFO.BBS", 407, 1);
    ASSERT_TRUE(baseLock->held());
    during = [&](DoorProcess&) {
      EXPECT_TRUE(WaitUntil([&] { return IsRegular(path); }, kEndMs)) << "no request to let go";
      baseLock.reset();
    };
  }
  const CallResult r = Call(node, f.keys, during);
  EXPECT_EQ(r.code, f.code) << r.err;
  const std::vector<std::string> got = LogMessages(r.log);
  EXPECT_EQ(got.size(), f.log.size()) << r.log;
  for (size_t i = 0; i < got.size() && i < f.log.size(); ++i)
    EXPECT_TRUE(std::regex_match(got[i], std::regex(LinePattern(f.log[i], node)))) << got[i];
  if (!f.said.empty()) {
    EXPECT_TRUE(std::regex_search(r.err, std::regex(LinePattern(f.said, node)))) << r.err;
  }
  // What the sysop reads about the file reaches no caller.
  EXPECT_EQ(r.received.find(fs::canonical(node.Root()).string()), std::string::npos);

  // Afterwards: the fault is where it was, nothing was written through a
  // link, and what the door makes for itself is gone again.
  switch (f.kind) {
    case Kind::Fifo:
    case Kind::HeldFifo: EXPECT_TRUE(IsFifo(path)) << "the FIFO was replaced"; break;
    case Kind::DevZero: EXPECT_EQ(fs::read_symlink(path).string(), "/dev/zero"); break;
    case Kind::Huge: EXPECT_EQ(fs::file_size(path), uintmax_t(1) << 30); break;
    case Kind::Link:
      EXPECT_EQ(ReadFileText(node.SystemDir() + "/victim"), kVictimText);
      EXPECT_FALSE(fs::is_symlink(path)) << "the planted link is still there";
      break;
    case Kind::TornLink:
      EXPECT_EQ(ReadFileText(node.SystemDir() + "/victim"), kVictimText);
      EXPECT_TRUE(fs::is_symlink(path)) << "the sysop's to look at";
      EXPECT_EQ(fs::file_size(node.DoorDir() + "/kerfal.dat"), kTornBytes) << "left in place";
      break;
  }
  if (f.registered) ExpectRegistered(node);
  if (!f.registered && f.code != 0 && path != kExitInfo(node)) {
    EXPECT_EQ(U16At(ReadFileBytes(node.InNode("EXITINFO.BBS")), off::kSecurityLevel), 10)
        << "the call record goes back as the door found it";
  }
  EXPECT_FALSE(FileExists(node.SystemDir() + "/userdoes.1"));

  // The sysop removes the fault (the door's own files are written anew);
  // the next caller goes through.
  if (f.kind != Kind::Link) {
    unlink(path.c_str());
    PrepareNode(node);
  }
  const CallResult next = Call(node, true);
  EXPECT_EQ(next.code, 0) << next.err;
  ExpectRegistered(node);
  if (f.kind == Kind::Link || f.kind == Kind::TornLink) {
    EXPECT_EQ(ReadFileText(node.SystemDir() + "/victim"), kVictimText);
  }
  if (f.kind == Kind::TornLink) {
    // Set aside into a file of the door's own, for the owner and the group.
    EXPECT_TRUE(IsRegular(path));
    EXPECT_EQ(ReadFileText(path), std::string(kTornBytes, 'x'));
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0660 & ~mask));
  }
}

INSTANTIATE_TEST_SUITE_P(EachFault, FileKinds, ::testing::Range(size_t(0), Faults().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (char c : std::string(Faults()[info.param].what))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

// The caller hangs up (SIGHUP) or the BBS ends the door (SIGTERM) while a
// FIFO sits at the log: the door still ends at once, with code 0.
TEST(FileKinds, SignalsEndTheDoorWithAFifoAtTheLog) {
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(sig);
    Node node("kerfal");
    PrepareNode(node);
    MakeFifo(node.InSystem("RA.LOG"));
    DoorProcess p = node.Run(CallerAtFastTime());
    ASSERT_TRUE(p.ReadUntil("05-06-70", kEndMs)) << p.Stderr();
    ASSERT_TRUE(p.Signal(sig));
    EXPECT_EQ(p.Wait(kEndMs), 0) << p.Stderr();
    EXPECT_FALSE(p.TimedOut());
    EXPECT_TRUE(IsFifo(node.InSystem("RA.LOG")));
  }
}

}  // namespace
}  // namespace kf::test
