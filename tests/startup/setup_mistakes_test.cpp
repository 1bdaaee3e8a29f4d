// A sysop's set-up mistakes, each made in a Remote Access node and the door
// run as the BBS runs it: the door's own message and exit code stay as they
// always were, and the line after the message says what was looked for and
// what to change, on standard error (no sysop's terminal) and, once the BBS
// log is known, in the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/kerfal_cfg.h"
#include "tests/support/node.h"
#include "tests/support/pty.h"
#include "tests/support/ra_files.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

// U+25A0 BLACK SQUARE: code 254 of code page 437 as the sysop sees it.
const std::string kSquare = "\xE2\x96\xA0";
// A directory where a file is expected is named for what it is.
const std::string kDirectory = "a directory, not a regular file";
// Starts with a blank, since the rows append it directly to "Set DOOR_COMn".
const std::string kSetLine =
    " to the caller's line: a device, fd:N, tcp:HOST:PORT or stdio, with telnet: in front for a "
    "telnet connection.";

// One row of the table: make spoils a node that is otherwise set up, the door runs once, and the
// remaining fields say what that run must leave behind. The test fills in its own defaults before
// it calls make, so a row may override them.
struct Mistake {
  const char* what;
  const char* program;  // kerfal, or kf_testdoor for a run that goes on
  std::function<void(Node&, RunOptions&)> make;
  int code;
  // Left empty, nothing is checked here; it does not mean that the caller must receive nothing.
  std::string received;  // what the caller must have been sent (the door's own message)
  // Consecutive lines of standard error; {node}, {door}, {system} and
  // {root} stand for the directories, {addr} for an error address.
  std::vector<std::string> stderrLines;
  // The messages of the BBS log's lines, in order; none: no log is written,
  // neither the BBS's nor ZOBU.LOG.
  std::vector<std::string> logLines;
};

// KERFAL.CFG's lines, and a file of lines ended by CR LF.
std::vector<std::string> CfgLines(const KerfalCfg& cfg) {
  std::vector<std::string> lines;
  const std::string text = cfg.Text();
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}
std::string CfgOfLines(const std::vector<std::string>& lines) {
  std::string t;
  for (const std::string& l : lines) t += l + "\r\n";
  return t;
}
// A KERFAL.CFG of the earlier layout, as KFCHANGE reads it: 30 lines, the
// questions on lines 26-28, the admit letter on 29.
std::vector<std::string> EarlierLayout() {
  std::vector<std::string> lines = {"KERFAL CFG FILE", "2", "20", "50", "N", "N", "1", "2", "3"};
  for (int i = 0; i < 16; ++i) lines.push_back(i == 0 ? "A1A3" : "");
  for (const char* q : {"Modem", "Heard of us", "Hobby"}) lines.push_back(q);
  lines.push_back("J");
  lines.push_back("3");
  return lines;
}

// A launcher that runs the program with a pseudo-terminal bound over
// /dev/ttyS0 in a mount namespace of its own: the serial port of COM1
// without DOOR_COM1, without touching the machine's device. The terminal
// lives as long as the test program.
std::vector<std::string> StandInSerialPort() {
  static Pty modem;
  return {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount --bind \"$0\" /dev/ttyS0 && exec \"$@\"", modem.slave};
}

// Whether this machine lets a test make that namespace (root, or a
// sandbox that allows it); elsewhere the case is left out.
bool StandInSerialPortWorks() {
  static const bool works = [] {
    if (!fs::exists("/dev/ttyS0") || !fs::exists("/usr/bin/unshare")) return false;
    std::vector<std::string> probe = StandInSerialPort();
    if (probe.back().empty()) return false;
    std::string command;
    for (const std::string& a : probe) command += "'" + a + "' ";
    return std::system((command + "/bin/true >/dev/null 2>&1").c_str()) == 0;
  }();
  return works;
}

// Gives the door what it needs to get past the KERFAL.CFG check. The row for the missing
// KERFAL.CFG copies the screens alone instead.
void WriteDoorFiles(Node& node, const KerfalCfg& cfg) {
  node.CopyDoorScreens();
  WriteFileText(node.DoorDir() + "/KERFAL.CFG", cfg.Text());
}

std::vector<Mistake> MakeMistakes() {
  std::vector<Mistake> table = {
      {"RA names drive C: and DOOR_DRIVE_C is not set", "kerfal",
       [](Node& n, RunOptions& o) {
         n.writeConfig = false;
         o.env["RA"] = "C:\\RA";
       },
       0,
       "",
       {" " + kSquare + " No BBS system detected, halting !",
        "CONFIG.RA is not in {node}/ (the start directory), and RA=C:\\RA is on drive C:, which "
        "has no DOOR_DRIVE_C: set DOOR_DRIVE_C to the host directory of drive C:."},
       {}},
      // Started in the node directory (EXITINFO.BBS is there): only RA is
      // missing.
      {"no CONFIG.RA and RA not set", "kerfal",
       [](Node& n, RunOptions& o) {
         n.writeConfig = false;
         o.unsetEnv.push_back("RA");
       },
       0,
       "",
       {" " + kSquare + " No BBS system detected, halting !",
        "CONFIG.RA is not in {node}/ (the start directory), the node directory (EXITINFO.BBS is "
        "there), and RA is not set: set RA to the Remote Access system directory, the one that "
        "holds CONFIG.RA."},
       {}},
      {"no CONFIG.RA and RA not set, started outside the node directory", "kerfal",
       [](Node& n, RunOptions& o) {
         n.writeConfig = false;
         o.cwd = n.Root();
       },
       0,
       "",
       {" " + kSquare + " No BBS system detected, halting !",
        "CONFIG.RA is not in {root}/ (the start directory) and RA is not set: start the door in "
        "the node directory, or set RA to the Remote Access system directory."},
       {}},
      // RA as the BBS writes it is right; the drive's variable is not.
      {"RA on drive C: and DOOR_DRIVE_C names no directory", "kerfal",
       [](Node& n, RunOptions& o) {
         n.writeConfig = false;
         o.env["RA"] = "C:\\RA";
         o.env["DOOR_DRIVE_C"] = n.Root() + "/dosc";
       },
       0,
       "",
       {" " + kSquare + " No BBS system detected, halting !",
        "CONFIG.RA is not in {node}/ (the start directory), and RA=C:\\RA is on drive C:, but "
        "DOOR_DRIVE_C={root}/dosc names no directory (set DOOR_DRIVE_C to the host directory of "
        "drive C:)."},
       {}},
      {"RA on drive C: and DOOR_DRIVE_C a directory without RA in it", "kerfal",
       [](Node& n, RunOptions& o) {
         n.writeConfig = false;
         o.env["RA"] = "C:\\RA";
         o.env["DOOR_DRIVE_C"] = n.DoorDir();
       },
       0,
       "",
       {" " + kSquare + " No BBS system detected, halting !",
        "CONFIG.RA is not in {node}/ (the start directory), and RA=C:\\RA names C:\\RA\\ "
        "({door}/RA/), which does not exist: set DOOR_DRIVE_C (now {door}) to the host directory "
        "of drive C:, or RA to the Remote Access system directory."},
       {}},
      {"RA names a directory without CONFIG.RA", "kerfal",
       [](Node& n, RunOptions& o) {
         n.writeConfig = false;
         o.env["RA"] = n.SystemDir();
       },
       0,
       "",
       {" " + kSquare + " No BBS system detected, halting !",
        "CONFIG.RA is not in {node}/ (the start directory) nor in {system}/ (RA=" "{system}): "
        "set RA to the directory that holds CONFIG.RA."},
       {}},
      {"RA names a directory that does not exist", "kerfal",
       [](Node& n, RunOptions& o) {
         n.writeConfig = false;
         o.env["RA"] = n.Root() + "/ra";
       },
       0,
       "",
       {" " + kSquare + " No BBS system detected, halting !",
        "CONFIG.RA is not in {node}/ (the start directory), and RA={root}/ra names {root}/ra/, "
        "which does not exist: set RA to the Remote Access system directory."},
       {}},
      // "@:" is no drive: the door took it for a drive letter and crashed
      // looking up a DOOR_DRIVE_@ that no sysop can set.
      {"RA names a drive that is no letter", "kerfal",
       [](Node& n, RunOptions& o) {
         n.writeConfig = false;
         o.env["RA"] = "@:\\..\\RA";
       },
       0,
       "",
       {" " + kSquare + " No BBS system detected, halting !",
        "CONFIG.RA is not in {node}/ (the start directory), and RA=@:\\..\\RA names @:\\..\\RA\\ "
        "(@:/../RA/), which does not exist: set RA to the Remote Access system directory."},
       {}},
      {"CONFIG.RA cannot be opened", "kerfal",
       [](Node& n, RunOptions&) {
         n.writeConfig = false;
         fs::create_directories(n.InNode("CONFIG.RA"));
       },
       0,
       "",
       {kSquare + " Error opening CONFIG.RA!", " " + kSquare + " No BBS system detected, halting !",
        "CONFIG.RA could not be opened: opening {node}/CONFIG.RA: " + kDirectory + "."},
       {}},
      {"CONFIG.RA of Remote Access 1.11", "kerfal",
       [](Node& n, RunOptions&) { n.config.version = 0x111; },
       0,
       "",
       {" " + kSquare + " Incompatible Remote Access version",
        "CONFIG.RA at {node}/config.ra has version number 273: the door needs the CONFIG.RA of "
        "Remote Access 2.00 or later (version number 512 or more)."},
       {}},
      {"MODEM.RA missing", "kf_testdoor",
       [](Node& n, RunOptions& o) {
         n.writeModem = false;
         o.env["KF_TESTDOOR"] = "end";
       },
       0,
       "",
       {kSquare + " Error opening MODEM.RA",
        "MODEM.RA is neither in {node}/ (the start directory) nor in {system}/ (the system "
        "directory); the door goes on without it (no break when output is purged, no error-free "
        "text on the status line)."},
       {"MODEM.RA is neither in {node}/ (the start directory) nor in {system}/ (the system "
        "directory); the door goes on without it (no break when output is purged, no error-free "
        "text on the status line)."}},
      {"EXITINFO.BBS missing", "kerfal",
       [](Node& n, RunOptions&) { n.writeExitInfo = false; },
       0,
       "",
       {kSquare + " Error opening EXITINFO.BBS! (READ)",
        "EXITINFO.BBS could not be read: opening {node}/EXITINFO.BBS: the file does not exist. "
        "Remote Access writes it before it starts the door, in the node directory, where the door "
        "is started (CONFIG.RA has multi-line on)."},
       {"EXITINFO.BBS could not be read: opening {node}/EXITINFO.BBS: the file does not exist. "
        "Remote Access writes it before it starts the door, in the node directory, where the door "
        "is started (CONFIG.RA has multi-line on)."}},
      // Before USERON.BBS is read the line's number is not known: a log
      // named per line (RA*N.LOG) is not written rather than line 1's.
      {"EXITINFO.BBS missing, a log per line", "kerfal",
       [](Node& n, RunOptions&) {
         n.writeExitInfo = false;
         n.config.logFileName = n.InSystem("RA*N.LOG");
       },
       0,
       "",
       {kSquare + " Error opening EXITINFO.BBS! (READ)",
        "EXITINFO.BBS could not be read: opening {node}/EXITINFO.BBS: the file does not exist. "
        "Remote Access writes it before it starts the door, in the node directory, where the door "
        "is started (CONFIG.RA has multi-line on)."},
       {}},
      {"DORINFO1.DEF missing on a remote call", "kerfal",
       [](Node& n, RunOptions&) { n.writeDorInfo = false; },
       0,
       "",
       {"Unable to initialize fossil driver!!",
        "The caller's line COM0 could not be opened: DOOR_COM0 is not set, and COM0 has no line of "
        "its own; DORINFO1.DEF was not found at {node}/DorInfo1.Def, so the port is COM0. Set "
        "DOOR_COM0" + kSetLine},
       {"The caller's line COM0 could not be opened: DOOR_COM0 is not set, and COM0 has no line of "
        "its own; DORINFO1.DEF was not found at {node}/DorInfo1.Def, so the port is COM0. Set "
        "DOOR_COM0" + kSetLine}},
      {"DOOR_COM1 names a device that does not exist", "kerfal",
       [](Node&, RunOptions& o) {
         o.caller = false;
         o.env["DOOR_COM1"] = "/nonexistent/ttyUSB9";
       },
       0,
       "",
       {"Unable to initialize fossil driver!!",
        "The caller's line COM1 could not be opened: DOOR_COM1=/nonexistent/ttyUSB9: "
        "/nonexistent/ttyUSB9: No such file or directory; COM1 is the port DORINFO1.DEF names "
        "({node}/dorinfo1.def). Set DOOR_COM1" + kSetLine},
       {"The caller's line COM1 could not be opened: DOOR_COM1=/nonexistent/ttyUSB9: "
        "/nonexistent/ttyUSB9: No such file or directory; COM1 is the port DORINFO1.DEF names "
        "({node}/dorinfo1.def). Set DOOR_COM1" + kSetLine}},
      {"KERFAL.CFG missing", "kerfal",
       [](Node& n, RunOptions&) { n.CopyDoorScreens(); },
       3,
       "There is no KERFAL.CFG",
       {"KERFAL.CFG is looked for in the door's directory, the directory of the program file: "
        "opening {door}/kerfal.cfg: the file does not exist. Write it there with KFSETUP, or copy "
        "it in."},
       {"KERFAL.CFG is looked for in the door's directory, the directory of the program file: "
        "opening {door}/kerfal.cfg: the file does not exist. Write it there with KFSETUP, or copy "
        "it in."}},
      {"KERFAL.DAT cannot be opened (a directory in its place)", "kerfal",
       [](Node& n, RunOptions&) {
         WriteDoorFiles(n, KerfalCfg{});
         fs::create_directories(n.DoorDir() + "/kerfal.dat");
       },
       5,
       "",
       {"Runtime error 5 at {addr}: opening {door}/kerfal.dat: " + kDirectory + "."},
       {"Runtime error 5 at {addr} within door, back to the BBS.",
        "Runtime error 5 at {addr}: opening {door}/kerfal.dat: " + kDirectory + "."}},
      {"a letter on KERFAL.CFG's number line 26", "kerfal",
       [](Node& n, RunOptions&) {
         KerfalCfg cfg;
         cfg.admit = "J";
         WriteDoorFiles(n, cfg);
       },
       106,
       "",
       {"Runtime error 106 at {addr}: reading {door}/KERFAL.CFG, line 26: the line holds no "
        "number."},
       {"Runtime error 106 at {addr} within door, back to the BBS.",
        "Runtime error 106 at {addr}: reading {door}/KERFAL.CFG, line 26: the line holds no "
        "number."}},
      // KERFAL.CFG's line count is checked before anything is read from
      // it: every later value would land one line off.
      {"KERFAL.CFG of the earlier 30-line layout", "kerfal",
       [](Node& n, RunOptions&) {
         n.CopyDoorScreens();
         WriteFileText(n.DoorDir() + "/KERFAL.CFG", CfgOfLines(EarlierLayout()));
       },
       100,
       "",
       {"Runtime error 100 at {addr}: reading {door}/KERFAL.CFG: it has 30 lines, the earlier "
        "30-line layout: convert it with KFCHANGE in the door's directory, then set the field "
        "positions with KFSETUP."},
       {"Runtime error 100 at {addr} within door, back to the BBS.",
        "Runtime error 100 at {addr}: reading {door}/KERFAL.CFG: it has 30 lines, the earlier "
        "30-line layout: convert it with KFCHANGE in the door's directory, then set the field "
        "positions with KFSETUP."}},
      {"KERFAL.CFG with a line missing", "kerfal",
       [](Node& n, RunOptions&) {
         std::vector<std::string> lines = CfgLines(KerfalCfg{});
         lines.erase(lines.begin() + 6);  // the first flag line
         n.CopyDoorScreens();
         WriteFileText(n.DoorDir() + "/KERFAL.CFG", CfgOfLines(lines));
       },
       100,
       "",
       {"Runtime error 100 at {addr}: reading {door}/KERFAL.CFG: it has 60 lines where the layout "
        "has 61, so a line is missing or one too many and every value after it would be read from "
        "the wrong line: write it anew with KFSETUP."},
       {"Runtime error 100 at {addr} within door, back to the BBS.",
        "Runtime error 100 at {addr}: reading {door}/KERFAL.CFG: it has 60 lines where the layout "
        "has 61, so a line is missing or one too many and every value after it would be read from "
        "the wrong line: write it anew with KFSETUP."}},
      {"KERFAL.CFG with a line too many", "kerfal",
       [](Node& n, RunOptions&) {
         std::vector<std::string> lines = CfgLines(KerfalCfg{});
         lines.push_back("7");
         n.CopyDoorScreens();
         WriteFileText(n.DoorDir() + "/KERFAL.CFG", CfgOfLines(lines));
       },
       100,
       "",
       {"Runtime error 100 at {addr}: reading {door}/KERFAL.CFG: it has 62 lines where the layout "
        "has 61, so a line is missing or one too many and every value after it would be read from "
        "the wrong line: write it anew with KFSETUP."},
       {"Runtime error 100 at {addr} within door, back to the BBS.",
        "Runtime error 100 at {addr}: reading {door}/KERFAL.CFG: it has 62 lines where the layout "
        "has 61, so a line is missing or one too many and every value after it would be read from "
        "the wrong line: write it anew with KFSETUP."}},
      // The caller's terminal settings are checked on a local call too.
      {"DOOR_CHARSET and DOOR_DEL of neither form, on a local call", "kf_testdoor",
       [](Node& n, RunOptions& o) {
         n.exitInfo.baudRate = 0;
         o.caller = false;
         o.env["DOOR_CHARSET"] = "latin1";
         o.env["DOOR_DEL"] = "bs";
       },
       0,
       "",
       {"DOOR_CHARSET is \"latin1\", which is none of cp437, utf8 and auto: auto is used. Set one of "
        "these or leave it unset.",
        "DOOR_DEL is \"bs\", which is neither delete nor backspace: the default is used. Set one of "
        "these or leave it unset."},
       {"DOOR_CHARSET is \"latin1\", which is none of cp437, utf8 and auto: auto is used. Set one of "
        "these or leave it unset.",
        "DOOR_DEL is \"bs\", which is neither delete nor backspace: the default is used. Set one of "
        "these or leave it unset."}},
  };
  // DOOR_COM1 not set on a remote call: the serial port of the number, and
  // the sysop is told which device that is. The machine's own /dev/ttyS0
  // is never opened (a modem there would see its lines move): the door
  // runs in a mount namespace of its own where a pseudo-terminal stands
  // at that name.
  if (StandInSerialPortWorks())
    table.push_back(
        {"DOOR_COM1 not set on a remote call", "kf_testdoor",
         [](Node&, RunOptions& o) {
           o.caller = false;
           o.launcher = StandInSerialPort();
         },
         0,
         "",
         {"DOOR_COM1 is not set, so the caller's line COM1 is the serial port /dev/ttyS0. If the caller "
          "is not on that port, set DOOR_COM1" + kSetLine},
         {"DOOR_COM1 is not set, so the caller's line COM1 is the serial port /dev/ttyS0. If the caller "
          "is not on that port, set DOOR_COM1" + kSetLine}});
  // A serial port of its own, as on DOS: DORINFO1.DEF says COM9 and
  // DOOR_COM9 is not set, so the port is /dev/ttyS8 (on a machine that has
  // none).
  if (!fs::exists("/dev/ttyS8"))
    table.push_back(
        {"COM9 without DOOR_COM9, and no /dev/ttyS8", "kerfal",
         [](Node& n, RunOptions& o) {
           o.caller = false;
           n.dorInfo.comPort = "COM9";
         },
         0,
         "",
         {"Unable to initialize fossil driver!!",
          "The caller's line COM9 could not be opened: DOOR_COM9 is not set, so COM9 is "
          "/dev/ttyS8: /dev/ttyS8: No such file or directory; COM9 is the port DORINFO1.DEF names "
          "({node}/dorinfo1.def). Set DOOR_COM9" + kSetLine},
         {"The caller's line COM9 could not be opened: DOOR_COM9 is not set, so COM9 is "
          "/dev/ttyS8: /dev/ttyS8: No such file or directory; COM9 is the port DORINFO1.DEF names "
          "({node}/dorinfo1.def). Set DOOR_COM9" + kSetLine}});
  return table;
}

// Built on first use and kept until the program ends, so the reference stays valid and /dev/ttyS8
// is looked for once.
const std::vector<Mistake>& Mistakes() {
  static const std::vector<Mistake> table = MakeMistakes();
  return table;
}

TEST(SetupMistakes, EachNamesWhatWasLookedForAfterTheDoorsOwnMessage) {
  for (const Mistake& m : Mistakes()) {
    SCOPED_TRACE(m.what);
    Node node(m.program);
    node.exitInfo.baudRate = 38400;
    node.config.logFileName = node.InSystem("RA.LOG");
    RunOptions o = CallerAtFastTime();
    m.make(node, o);
    DoorProcess p = node.Run(o);
    EXPECT_EQ(p.Wait(), m.code) << p.Stderr();

    std::string lines;
    for (const std::string& l : m.stderrLines) lines += LinePattern(l, node) + "\n";
    EXPECT_TRUE(std::regex_search(p.Stderr(), std::regex(lines))) << p.Stderr();
    // Without a sysop's terminal standard error has each line at once, and
    // not a second time at the end.
    for (const std::string& l : m.stderrLines) {
      const std::regex once(LinePattern(l, node));
      EXPECT_EQ(std::distance(std::sregex_iterator(p.Stderr().begin(), p.Stderr().end(), once),
                              std::sregex_iterator()),
                1)
          << l << "\n" << p.Stderr();
    }
    if (!m.received.empty()) {
      EXPECT_NE(p.Received().find(m.received), std::string::npos) << p.Received();
    }
    EXPECT_EQ(p.Received().find(fs::canonical(node.Root()).string()), std::string::npos)
        << "no host path reaches the caller";

    std::string logFile = node.config.logFileName;
    if (size_t n = logFile.find("*N"); n != std::string::npos) logFile.replace(n, 2, "1");
    const std::string log = ReadFileText(logFile);
    if (m.logLines.empty()) {
      EXPECT_FALSE(FileExists(logFile)) << log;
      EXPECT_FALSE(FileExists(node.DoorDir() + "/ZOBU.LOG"));
      EXPECT_FALSE(FileExists(node.DoorDir() + "/zobu.log"));
      continue;
    }
    std::vector<std::string> got = LogMessages(log);
    ASSERT_EQ(got.size(), m.logLines.size()) << log;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(std::regex_match(got[i], std::regex(LinePattern(m.logLines[i], node)))) << got[i];
  }
}

// A KERFAL.CFG straight from KFCHANGE: the door runs, and the sysop finds
// in the log why the questionnaire sits in the top left corner.
TEST(SetupMistakes, EmptyFieldPositionsAreLoggedNotShownToTheCaller) {
  Node node("kerfal");
  node.exitInfo.baudRate = 38400;
  node.config.logFileName = node.InSystem("RA.LOG");
  KerfalCfg cfg;
  cfg.emptyPositions = true;
  WriteDoorFiles(node, cfg);
  DoorProcess p = node.Run(CallerAtFastTime());
  // The file as it is spelt on disk.
  const std::string warning =
      "KERFAL.CFG (" + fs::canonical(node.DoorDir()).string() +
      "/KERFAL.CFG) has no field positions (lines 28-61 are empty, as KFCHANGE leaves them): "
      "every field is drawn in the top left corner. Set them with KFSETUP.";
  EXPECT_TRUE(WaitUntil([&] { return ReadFileText(node.InSystem("RA.LOG")).find(warning) != std::string::npos; }))
      << ReadFileText(node.InSystem("RA.LOG"));
  EXPECT_TRUE(p.ReadUntil("05-06-70")) << "the questionnaire still runs";
  p.CloseCaller();
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Received().find("field positions"), std::string::npos);
  EXPECT_EQ(LogMessages(ReadFileText(node.InSystem("RA.LOG"))),
            (std::vector<std::string>{warning, "Carrier lost."}));

  // With its positions set, not a word.
  Node set("kerfal");
  set.exitInfo.baudRate = 38400;
  set.config.logFileName = set.InSystem("RA.LOG");
  WriteDoorFiles(set, KerfalCfg{});
  DoorProcess q = set.Run(CallerAtFastTime());
  EXPECT_TRUE(q.ReadUntil("05-06-70"));
  q.CloseCaller();
  EXPECT_EQ(q.Wait(), 0);
  EXPECT_EQ(LogMessages(ReadFileText(set.InSystem("RA.LOG"))), (std::vector<std::string>{"Carrier lost."}));
}

// Mistakes the door goes on with: the call runs, the caller is not told,
// and the sysop finds the line in the BBS log and on standard error (once).
struct GoesOn {
  const char* what;
  std::function<void(Node&)> make;
  std::vector<std::string> logLines;  // before "Carrier lost."; {door} for the door directory
};

std::vector<GoesOn> GoingOn() {
  const std::string tail = ": the BBS may hang up the caller right after the door. Add a LIMITS.RA record for it.";
  auto limits = [](std::vector<LimitsRecord> records) {
    return [records](Node& n) { WriteFileBytes(n.SystemDir() + "/limits.ra", LimitsFile(records)); };
  };
  return {
      {"the screen kerfal-1.ans missing",
       [](Node& n) { fs::remove(CaselessPath(n.DoorDir() + "/kerfal-1.ans")); },
       {"The screen kerfal-1.ans could not be shown (opening {door}/kerfal-1.ans: the file does not "
        "exist): the caller gets its fields without the text around them. Put kerfal-1.ans into the "
        "door's directory."}},
      // KERFAL.CFG's levels (20 for a caller, 50 for a visiting sysop)
      // against LIMITS.RA in the system directory.
      {"LIMITS.RA without a record at or below the normal level",
       limits({{30, 60, {}}, {50, 60, {}}}),
       {"LIMITS.RA gives security level 20 no time (no record at or below it)" + tail}},
      {"the normal level falls under a record of 0 minutes",
       limits({{10, 0, {}}, {50, 60, {}}}),
       {"LIMITS.RA gives security level 20 no time (its record has 0 minutes)" + tail}},
      {"both levels without time", limits({{50, 0, {}}, {60, 90, {}}}),
       {"LIMITS.RA gives security level 20 no time (no record at or below it)" + tail,
        "LIMITS.RA gives security level 50 no time (its record has 0 minutes)" + tail}},
      {"every level with time", limits({{10, 30, {}}, {20, 60, {}}, {50, 120, {}}}), {}},
      {"no LIMITS.RA", [](Node&) {}, {}},
      {"a damaged LIMITS.RA is not judged",
       [](Node& n) { WriteFileBytes(n.SystemDir() + "/limits.ra", Bytes(100, 0)); }, {}},
  };
}

TEST(SetupMistakes, TheDoorGoesOnAndTheSysopReadsWhy) {
  for (const GoesOn& c : GoingOn()) {
    SCOPED_TRACE(c.what);
    Node node("kerfal");
    node.exitInfo.baudRate = 38400;
    node.config.logFileName = node.InSystem("RA.LOG");
    WriteDoorFiles(node, KerfalCfg{});
    c.make(node);
    DoorProcess p = node.Run(CallerAtFastTime());
    EXPECT_TRUE(p.ReadUntil("05-06-70")) << "the questionnaire runs";
    p.CloseCaller();
    EXPECT_EQ(p.Wait(), 0);
    std::vector<std::string> want;
    for (const std::string& l : c.logLines) {
      std::string line = l;
      const std::string door = fs::canonical(node.DoorDir()).string();
      if (size_t at = line.find("{door}"); at != std::string::npos) line.replace(at, 6, door);
      want.push_back(line);
      size_t count = 0;
      for (size_t at = p.Stderr().find(line); at != std::string::npos; at = p.Stderr().find(line, at + 1)) ++count;
      EXPECT_EQ(count, 1u) << p.Stderr();
      EXPECT_EQ(p.Received().find(line.substr(0, 20)), std::string::npos) << "the caller is not told";
    }
    want.push_back("Carrier lost.");
    EXPECT_EQ(LogMessages(ReadFileText(node.InSystem("RA.LOG"))), want);
  }
}

// The two levels are the same: one line.
TEST(SetupMistakes, OneLevelWithoutTimeIsNamedOnce) {
  Node node("kerfal");
  node.exitInfo.baudRate = 38400;
  node.config.logFileName = node.InSystem("RA.LOG");
  KerfalCfg cfg;
  cfg.sysopLevel = cfg.normalLevel;
  WriteDoorFiles(node, cfg);
  WriteFileBytes(node.SystemDir() + "/limits.ra", LimitsFile({{50, 60, {}}}));
  DoorProcess p = node.Run(CallerAtFastTime());
  EXPECT_TRUE(p.ReadUntil("05-06-70"));
  p.CloseCaller();
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(LogMessages(ReadFileText(node.InSystem("RA.LOG"))),
            (std::vector<std::string>{"LIMITS.RA gives security level 20 no time (no record at or below it): the "
                                      "BBS may hang up the caller right after the door. Add a LIMITS.RA record "
                                      "for it.",
                                      "Carrier lost."}));
}

// A caller on standard input and output whose standard error goes the same
// way (as a telnet daemon starts the BBS and the door, DOOR_CONSOLE=none):
// the sysop's lines of the call stay off the caller's screen; the log has
// them.
TEST(SetupMistakes, NoSysopsLineReachesACallerOnStandardError) {
  Node node("kerfal");
  node.exitInfo.baudRate = 38400;
  node.config.logFileName = node.InSystem("RA.LOG");
  WriteDoorFiles(node, KerfalCfg{});
  WriteFileBytes(node.SystemDir() + "/limits.ra", LimitsFile({{50, 60, {}}}));
  RunOptions o = CallerAtFastTime();
  o.comVariable = "DOOR_COM9";  // not the door's port: its line is stdio
  o.env["DOOR_COM1"] = "stdio";
  o.launcher = {"bash", "-c", "exec \"$0\" <&10 >&10 2>&10 10>&-"};
  DoorProcess p = node.Run(o);
  EXPECT_TRUE(p.ReadUntil("05-06-70")) << p.Received();
  p.CloseCaller();
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Received().find("LIMITS.RA"), std::string::npos) << p.Received();
  EXPECT_NE(ReadFileText(node.InSystem("RA.LOG")).find("LIMITS.RA gives security level 20 no time"),
            std::string::npos);
}

// A KERFAL.CFG of another line count stops the door before the caller
// sees a screen; 61 lines followed by the blank lines an editor leaves,
// and a file straight from KFCHANGE (lines 28-61 empty), are the layout.
TEST(SetupMistakes, TheLineCountIsCheckedBeforeAnythingIsShown) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int code;
  };
  std::vector<std::string> trailing = CfgLines(KerfalCfg{});
  trailing.insert(trailing.end(), {"", "   ", ""});
  KerfalCfg converted;
  converted.emptyPositions = true;
  std::vector<std::string> short60 = CfgLines(KerfalCfg{});
  short60.pop_back();
  const Case cases[] = {
      {"30 lines", EarlierLayout(), 100},
      {"60 lines", short60, 100},
      {"an empty file", {}, 100},
      {"61 lines and blank ones after them", trailing, 0},
      {"61 lines from KFCHANGE", CfgLines(converted), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node("kerfal");
    node.exitInfo.baudRate = 38400;
    node.CopyDoorScreens();
    WriteFileText(node.DoorDir() + "/KERFAL.CFG", CfgOfLines(c.lines));
    DoorProcess p = node.Run(CallerAtFastTime());
    if (c.code == 0) {
      EXPECT_TRUE(p.ReadUntil("05-06-70")) << p.Stderr();
      p.CloseCaller();
    }
    EXPECT_EQ(p.Wait(), c.code) << p.Stderr();
    if (c.code != 0) {
      EXPECT_EQ(p.Received().find("KERFAL test screen"), std::string::npos) << p.Received();
    }
  }
}

}  // namespace
}  // namespace kf::test
