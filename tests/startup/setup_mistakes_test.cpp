// A sysop's set-up mistakes, each made in a Remote Access node and the door
// run as the BBS runs it: the door's own message and exit code stay as they
// always were, and the line after the message says what was looked for and
// what to change, on standard error (no sysop's terminal) and, once the BBS
// log is known, in the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/kerfal_cfg.h"
#include "tests/support/node.h"
#include "tests/support/ra_files.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

// U+25A0 BLACK SQUARE: code 254 of code page 437 as the sysop sees it.
const std::string kSquare = "\xE2\x96\xA0";
// A directory where a file is expected is named for what it is.
const std::string kDirectory = "a directory, not a regular file";
const std::string kSetLine =
    " to the caller's line: a device, fd:N, tcp:HOST:PORT or stdio, with telnet: in front for a "
    "telnet connection.";

struct Mistake {
  const char* what;
  const char* program;  // kerfal, or kf_testdoor for a run that goes on
  std::function<void(Node&, RunOptions&)> make;
  int code;
  std::string received;  // what the caller must have been sent (the door's own message)
  // Consecutive lines of standard error; {node}, {door}, {system} and
  // {root} stand for the directories, {addr} for an error address.
  std::vector<std::string> stderrLines;
  // The messages of the BBS log's lines, in order; none: no log is written,
  // neither the BBS's nor ZOBU.LOG.
  std::vector<std::string> logLines;
};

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
      {"no CONFIG.RA and RA not set", "kerfal",
       [](Node& n, RunOptions& o) {
         n.writeConfig = false;
         o.unsetEnv.push_back("RA");
       },
       0,
       "",
       {" " + kSquare + " No BBS system detected, halting !",
        "CONFIG.RA is not in {node}/ (the start directory) and RA is not set: start the door in "
        "the node directory, or set RA to the Remote Access system directory."},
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
  };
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
  const std::string warning =
      "KERFAL.CFG (" + fs::canonical(node.DoorDir()).string() +
      "/kerfal.cfg) has no field positions (lines 28-61 are empty, as KFCHANGE leaves them): "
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

}  // namespace
}  // namespace kf::test
