// The sysop's guide's recipes run as they stand in docs/SYSOP.md, against a
// BBS laid out the way the guide describes it (drive C: is /bbs, CONFIG.RA
// in /bbs/ra, the door in /bbs/doors/kerfal), with /bbs moved into a test
// directory: each setup's script or command line with the caller on the
// line that setup gives the door, then the `kfnode show` examples on what
// the door left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/caller.h"
#include "tests/support/hudson.h"
#include "tests/support/kerfal_cfg.h"
#include "tests/support/pty.h"
#include "tests/support/ra_files.h"
#include "tests/support/ral_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

const std::string& Guide() {
  static const std::string text = ReadFileText(std::string(KF_SOURCE_DIR) + "/docs/SYSOP.md");
  return text;
}

// The guide's indented blocks, each as its lines without the indent. Blank
// lines inside a block (between two indented lines) stay in it.
std::vector<std::vector<std::string>> GuideBlocks() {
  std::vector<std::vector<std::string>> blocks;
  std::vector<std::string> current;
  size_t blanks = 0;  // blank lines seen since the last indented one
  size_t at = 0;
  const std::string& guide = Guide();
  while (at <= guide.size()) {
    size_t end = guide.find('\n', at);
    if (end == std::string::npos) end = guide.size();
    const std::string line = guide.substr(at, end - at);
    at = end + 1;
    if (line.rfind("    ", 0) == 0 && line.size() > 4) {
      if (!current.empty()) current.insert(current.end(), blanks, "");
      blanks = 0;
      current.push_back(line.substr(4));
    } else if (line.find_first_not_of(' ') == std::string::npos) {
      ++blanks;
    } else {
      if (!current.empty()) blocks.push_back(current);
      current.clear();
      blanks = 0;
    }
  }
  if (!current.empty()) blocks.push_back(current);
  return blocks;
}

bool IsScript(const std::vector<std::string>& block) { return block[0].rfind("#!", 0) == 0; }

// The command lines of the blocks that are neither a script nor a settings
// file: comments dropped, a line ending in a backslash joined with the next
// as sh joins them.
std::vector<std::string> GuideCommands() {
  std::vector<std::string> commands;
  for (const auto& block : GuideBlocks()) {
    if (IsScript(block) || block[0].rfind("[", 0) == 0) continue;
    std::string current;
    for (const std::string& text : block) {
      if (text.empty() || text.rfind("#", 0) == 0 || text.rfind("|", 0) == 0) continue;
      current += text;
      if (current.back() == '\\') {
        current += "\n";
        continue;
      }
      commands.push_back(current);
      current.clear();
    }
  }
  return commands;
}

// The guide's scripts by the path their second line gives them
// ("# /bbs/doors/kerfal/kerfal-stdio [NODE-DIRECTORY]").
std::map<std::string, std::string> GuideScripts() {
  std::map<std::string, std::string> scripts;
  for (const auto& block : GuideBlocks()) {
    if (!IsScript(block)) continue;
    std::string path = block.size() > 1 && block[1].rfind("# /", 0) == 0 ? block[1].substr(2) : "";
    path = path.substr(0, path.find_first_of(" :"));
    std::string text;
    for (const std::string& line : block) text += line + "\n";
    scripts[path] = text;
  }
  return scripts;
}

// A block of settings whose first line is header ("[dos]").
std::string GuideSettings(const std::string& header) {
  for (const auto& block : GuideBlocks()) {
    if (block[0] != header) continue;
    std::string text;
    for (const std::string& line : block) text += line + "\n";
    return text;
  }
  return "";
}

void Replace(std::string* s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s->find(from, at)) != std::string::npos; at += to.size())
    s->replace(at, from.size(), to);
}

// The BBS of the guide's recipes under root/bbs. Three lines: node1's
// DORINFO1.DEF says COM1, node2's COM0 (a BBS that hands over a socket),
// node3's COM1. A BBS that runs on Linux writes the call files in lower
// case; Remote Access writes them in upper case.
class GuideBbs {
 public:
  explicit GuideBbs(bool lowerCaseCallFiles = false) : bbs_(tmp_.path() + "/bbs") {
    const std::string ra = bbs_ + "/ra", door = bbs_ + "/doors/kerfal";
    fs::create_directories(ra + "/msgbase");
    fs::create_directories(door);
    ConfigRaFixture config;
    config.systemPath = "C:\\RA\\";
    config.msgBasePath = "C:\\RA\\MSGBASE\\";
    config.logFileName = "C:\\RA\\RA.LOG";
    config.WriteTo(ra + "/CONFIG.RA");
    ModemRaFixture().WriteTo(ra + "/MODEM.RA");
    WriteLanguageRa(ra + "/LANGUAGE.RA", {{"English", "C:\\RA\\ENGLISH.RAL", ""}});
    WriteRalFileSparse(ra + "/ENGLISH.RAL", {{1, RalText{}}});
    const char* ports[] = {"COM1", "COM0", "COM1"};
    for (int n = 1; n <= 3; ++n) {
      const std::string node = ra + "/node" + std::to_string(n);
      fs::create_directories(node);
      ExitInfoFixture ei;
      ei.baudRate = 38400;
      ei.WriteTo(node + (lowerCaseCallFiles ? "/exitinfo.bbs" : "/EXITINFO.BBS"));
      DorInfoFixture dor;
      dor.comPort = ports[n - 1];
      dor.WriteTo(node + (lowerCaseCallFiles ? "/dorinfo1.def" : "/DORINFO1.DEF"));
    }
    fs::create_directories(ra + "/empty");  // a directory without call files
    fs::copy_file(std::string(KF_BIN_DIR) + "/kerfal", door + "/kerfal");
    WriteFileText(door + "/KERFAL.CFG", KerfalCfg{}.Text());
    for (const char* f : {"kerfal-1.ans", "kerfal-2.ans", "kerfal-3.ans"})
      fs::copy_file(std::string(KF_SOURCE_DIR) + "/tests/door/data/" + f, door + "/" + f);
  }

  const std::string& Bbs() const { return bbs_; }
  const std::string& Root() const { return tmp_.path(); }
  // The command as it would run on the sysop's machine, with /bbs here.
  std::string Here(std::string command) const {
    Replace(&command, "/bbs", bbs_);
    return command;
  }
  // The guide's script at path (e.g. /bbs/doors/kerfal/kerfal-stdio), put
  // where the guide puts it and made executable; its path here.
  std::string InstallScript(const std::string& path) const {
    const auto scripts = GuideScripts();
    auto it = scripts.find(path);
    if (it == scripts.end()) {
      ADD_FAILURE() << "the guide has no script " << path;
      return "/nonexistent";
    }
    const std::string here = Here(path);
    WriteFileText(here, Here(it->second));
    chmod(here.c_str(), 0755);
    return here;
  }
  std::string Log() const { return ReadFileText(bbs_ + "/ra/RA.LOG"); }
  std::string DoorErrors() const { return ReadFileText(bbs_ + "/doors/kerfal/errors.log"); }

 private:
  TempDir tmp_;
  std::string bbs_;
};

struct Shell {
  pid_t pid = -1;
  std::string out, err;  // files the command's output goes to
};

// How the child's descriptors are laid out: those of fds (child descriptor
// -> ours) in place; with tty, the pseudo-terminal at that path as its
// standard input, output and error and its controlling terminal, as a
// telnet daemon starts a BBS; else standard input from /dev/null (unless
// fds names it) and output and error to files.
struct ChildIo {
  std::map<int, int> fds;
  std::string tty;
  std::string dir;  // the working directory, the test's root when empty
};

// Runs command with sh in a session of its own (without tty: no
// controlling terminal, so the door finds no sysop's terminal to take), in
// a plain environment plus env, started in the test's root directory.
Shell StartShell(const GuideBbs& bbs, const std::string& command, std::map<std::string, std::string> env,
                 const ChildIo& io = {}) {
  Shell s;
  static int runs = 0;
  s.out = bbs.Root() + "/out" + std::to_string(runs);
  s.err = bbs.Root() + "/err" + std::to_string(runs++);
  for (const char* name : {"PATH", "HOME", "TMPDIR", "TZ", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                           "LSAN_OPTIONS"})
    if (const char* v = getenv(name)) env.emplace(name, v);
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int outFd = open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int errFd = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  s.pid = fork();
  if (s.pid == 0) {
    setsid();
    signal(SIGPIPE, SIG_DFL);
    if (!io.tty.empty()) {
      int t = open(io.tty.c_str(), O_RDWR);  // a session leader's first terminal: its controlling one
      for (int fd : {0, 1, 2}) dup2(t, fd);
      if (t > 2) close(t);
    } else {
      int nul = open("/dev/null", O_RDWR);
      dup2(nul, 0);
      dup2(outFd, 1);
      dup2(errFd, 2);
    }
    for (const auto& [child, ours] : io.fds) dup2(ours, child);  // dup2 clears close-on-exec
    // Nothing else of ours: a caller's end left open here would keep the
    // line from ever hanging up.
    for (int fd = 3; fd < 1024; ++fd)
      if (!io.fds.count(fd)) close(fd);
    if (chdir(io.dir.empty() ? bbs.Root().c_str() : io.dir.c_str()) != 0) _exit(126);
    execle("/bin/sh", "sh", "-c", command.c_str(), nullptr, envp.data());
    _exit(127);
  }
  close(outFd);
  close(errFd);
  return s;
}

int WaitShell(pid_t pid) {
  int status = -1;
  bool done = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
  return n;
}

// Text the door writes once it is through its start-up and shows the
// questionnaire: the caller's date of birth, a default of screen 1.
const std::string kScreen1 = "05-06-70";
// The door asks a telnet caller's terminal for its name; a refusal lets it
// go on at once.
const std::string kDoTerminalType = "\xFF\xFD\x18";
const std::string kWontTerminalType = "\xFF\xFC\x18";

// The guide holds these recipes and no other: a new one needs its test.
TEST(SysopGuide, EveryRecipeHasItsTest) {
  std::set<std::string> scripts;
  for (const auto& [path, text] : GuideScripts()) scripts.insert(path);
  EXPECT_EQ(scripts, (std::set<std::string>{"/bbs/doors/kerfal/kerfal-socket", "/bbs/doors/kerfal/kerfal-stdio",
                                            "/bbs/ra/node1/dosbox-node"}));
  int doorLines = 0;
  for (const std::string& c : GuideCommands())
    if (c.find("/bbs/doors/kerfal/kerfal") != std::string::npos && c.rfind("cd ", 0) == 0) ++doorLines;
  EXPECT_EQ(doorLines, 1) << "the modem's command line";
  for (const char* test : {"SysopGuide.LinuxBbsBehindATelnetDaemon", "SysopGuide.BbsThatHandsOverASocket",
                           "SysopGuide.ModemOnASerialPort", "SysopGuide.RemoteAccessInDosboxX",
                           "TelnetdBbs.TheDoorBehindATelnetDaemonSpeaksUtf8AndHandsOnOnlyTheLine"})
    EXPECT_NE(Guide().find(test), std::string::npos) << test << " is named in the guide's table";
}

// Recipe A: the BBS runs under a telnet daemon, which leaves the caller on
// a pseudo-terminal as the BBS's standard input, output and error and its
// controlling terminal; the BBS starts the guide's script. The script takes
// the BBS's place in the session (exec), so that the hang-up's SIGHUP,
// which goes to the session's first process, reaches the door.
TEST(SysopGuide, LinuxBbsBehindATelnetDaemon) {
  const std::string script = "/bbs/doors/kerfal/kerfal-stdio";
  struct Case {
    const char* what;
    std::string dir;      // where the BBS starts it, /bbs as on the sysop's machine
    std::string command;  // as the BBS runs it
    bool lowerCase;
    bool callFiles;  // the directory holds the call's files
  } cases[] = {
      {"started in the node directory", "/bbs/ra/node1", script, false, true},
      {"given the node directory", "/", script + " /bbs/ra/node1", true, true},
      {"COM0 in DORINFO1.DEF", "/bbs/ra", script + " /bbs/ra/node2", true, true},
      {"a directory without the call files", "/", script + " /bbs/ra/empty", false, false},
  };
  IgnoreSigpipe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GuideBbs bbs(c.lowerCase);
    bbs.InstallScript(script);
    Pty caller;
    ASSERT_TRUE(caller.Ok());
    Shell sh = StartShell(bbs, "exec " + bbs.Here(c.command), {},
                          {.fds = {}, .tty = caller.slave, .dir = c.dir == "/" ? "/" : bbs.Here(c.dir)});
    if (c.callFiles) {
      EXPECT_TRUE(caller.ReadUntil(kScreen1)) << caller.Received() << bbs.DoorErrors();
      caller.CloseMaster();  // the caller hangs up: the daemon's side goes away
      EXPECT_EQ(WaitShell(sh.pid), 0);
      EXPECT_EQ(bbs.DoorErrors(), "") << "a start-up without a complaint";
      EXPECT_EQ(Count(bbs.Log(), "Carrier lost."), 1u) << bbs.Log();
    } else {
      EXPECT_EQ(WaitShell(sh.pid), 0);
      caller.ReadAvailable();
      // The reason is the sysop's, in the file the script names; the
      // caller's terminal gets none of it.
      EXPECT_NE(bbs.DoorErrors().find("EXITINFO.BBS"), std::string::npos) << bbs.DoorErrors();
      EXPECT_EQ(caller.Received().find("EXITINFO"), std::string::npos) << caller.Received();
    }
  }
}

// Recipe B: the BBS hands the door the caller's socket on a descriptor
// whose number the script is given; or, as inetd starts a program, the
// socket is standard input, output and error, so that only the script's
// errors.log keeps the sysop's messages from the caller.
TEST(SysopGuide, BbsThatHandsOverASocket) {
  const std::string script = "/bbs/doors/kerfal/kerfal-socket";
  struct Case {
    const char* what;
    std::string command;
    std::vector<int> fds;  // where the child has the socket
    bool callFiles;        // the directory holds the call's files
  } cases[] = {
      {"descriptor 5, COM0", "cd /bbs/ra/node2 && " + script + " 5", {5}, true},
      {"as inetd gives it, COM1, the node directory named", script + " 0 /bbs/ra/node3", {0, 1, 2}, true},
      {"as inetd gives it, a directory without the call files", script + " 0 /bbs/ra/empty", {0, 1, 2}, false},
  };
  IgnoreSigpipe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GuideBbs bbs;
    bbs.InstallScript(script);
    SocketPair line;
    ChildIo io;
    for (int fd : c.fds) io.fds[fd] = line.ours;
    Shell sh = StartShell(bbs, bbs.Here(c.command), {}, io);
    close(line.ours);
    line.ours = -1;
    CallerEnd caller(line.peer);
    line.peer = -1;
    if (c.callFiles) {
      // The caller's telnet refuses to name its terminal.
      EXPECT_TRUE(caller.ReadUntil(kDoTerminalType)) << caller.Received() << bbs.DoorErrors();
      caller.Send(kWontTerminalType);
      EXPECT_TRUE(caller.ReadUntil(kScreen1)) << caller.Received() << bbs.DoorErrors();
      EXPECT_EQ(caller.Received().rfind(TelnetOffers(), 0), 0u) << "the line speaks telnet";
      caller.Close();
      EXPECT_EQ(WaitShell(sh.pid), 0);
      EXPECT_EQ(bbs.DoorErrors(), "") << "a start-up without a complaint";
      EXPECT_EQ(Count(bbs.Log(), "Carrier lost."), 1u) << bbs.Log();
    } else {
      EXPECT_EQ(WaitShell(sh.pid), 0);
      caller.ReadUntilEnd();
      EXPECT_NE(bbs.DoorErrors().find("EXITINFO.BBS"), std::string::npos) << bbs.DoorErrors();
      EXPECT_EQ(caller.Received().find("EXITINFO"), std::string::npos) << caller.Received();
    }
  }
}

// Recipe C: a pseudo-terminal stands for the modem's serial device. Then
// the readers of section 6 on what the call left: the call record, the
// door's kerfal.dat (named KERFAL.DAT in the guide) and a message base.
TEST(SysopGuide, ModemOnASerialPort) {
  IgnoreSigpipe();
  GuideBbs bbs;
  std::string written;
  for (const std::string& c : GuideCommands())
    if (c.find("/bbs/doors/kerfal/kerfal") != std::string::npos && c.rfind("cd ", 0) == 0) written = c;
  ASSERT_NE(written.find("/dev/ttyUSB0"), std::string::npos) << written;
  Pty modem;
  ASSERT_TRUE(modem.Ok());
  std::string command = bbs.Here(written);
  Replace(&command, "/dev/ttyUSB0", modem.slave);
  Shell sh = StartShell(bbs, command, {});
  EXPECT_TRUE(modem.ReadUntil(kScreen1)) << modem.Received() << ReadFileText(sh.err);
  modem.CloseMaster();
  EXPECT_EQ(WaitShell(sh.pid), 0);
  EXPECT_EQ(ReadFileText(sh.err), "") << "a start-up without a complaint";
  EXPECT_EQ(Count(bbs.Log(), "Carrier lost."), 1u) << bbs.Log();

  std::vector<FixtureMessage> msgs(1);
  msgs[0].msgNum = 1;
  msgs[0].subject = "NEW NEW NEW NEW";
  msgs[0].text = "Jane has logged in\r";
  WriteHudson(bbs.Bbs() + "/ra/msgbase", InfoFor(msgs), msgs);
  int shows = 0;
  for (const std::string& c : GuideCommands()) {
    if (c.rfind("kfnode show ", 0) != 0) continue;
    SCOPED_TRACE(c);
    ++shows;
    std::string show = bbs.Here(c);
    show.replace(0, 6, std::string(KF_BIN_DIR) + "/kfnode");
    Shell s = StartShell(bbs, show, {});
    EXPECT_EQ(WaitShell(s.pid), 0) << ReadFileText(s.err);
  }
  EXPECT_EQ(shows, 3);
}

// Recipe D: Remote Access in DOSBox-X, which is not run here. Its stand-in
// does what DOSBox-X does with the guide's settings when Remote Access
// runs the door entry: it takes the socket named by -socket and starts the
// command line after START.COM through /bin/sh, with its own descriptors,
// working directory and environment, and waits for it.
TEST(SysopGuide, RemoteAccessInDosboxX) {
  IgnoreSigpipe();
  const std::string settings = GuideSettings("[dos]");
  for (const char* s : {"startcmd = true", "startwait = true", "serial1 = nullmodem inhsocket:1"})
    EXPECT_NE(settings.find(s), std::string::npos) << settings;
  std::string start;
  for (const std::string& c : GuideCommands())
    if (c.rfind("Z:\\SYSTEM\\START.COM ", 0) == 0) start = c.substr(20);
  ASSERT_EQ(start, "/bbs/doors/kerfal/kerfal");

  GuideBbs bbs;
  const std::string launcher = bbs.InstallScript("/bbs/ra/node1/dosbox-node");
  const std::string bin = bbs.Root() + "/bin";
  fs::create_directories(bin);
  WriteFileText(bin + "/dosbox-x",
                "#!/bin/sh\n"
                "[ \"$1\" = -socket ] && [ -S \"/proc/self/fd/$2\" ] || { echo \"no socket: $*\" >&2; exit 97; }\n"
                "[ \"$3\" = -conf ] || exit 98\n"
                "/bin/sh -c \"$KF_START_COMMAND\"\n"
                "echo \"door ended with $?\"\n");
  chmod((bin + "/dosbox-x").c_str(), 0755);

  SocketPair line;
  ChildIo io;
  io.fds[0] = line.ours;  // as inetd starts the script
  Shell sh = StartShell(bbs, launcher,
                        {{"PATH", bin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")},
                         {"KF_START_COMMAND", bbs.Here(start)}},
                        io);
  close(line.ours);
  line.ours = -1;
  CallerEnd caller(line.peer);
  line.peer = -1;
  EXPECT_TRUE(caller.ReadUntil(kDoTerminalType)) << caller.Received();
  caller.Send(kWontTerminalType);
  EXPECT_TRUE(caller.ReadUntil(kScreen1)) << caller.Received() << ReadFileText(bbs.Bbs() + "/ra/node1/dosbox.log");
  caller.Close();
  EXPECT_EQ(WaitShell(sh.pid), 0);
  EXPECT_EQ(ReadFileText(bbs.Bbs() + "/ra/node1/dosbox.log"), "door ended with 0\n")
      << "the door's start-up without a complaint, in the file the script names";
  EXPECT_EQ(Count(bbs.Log(), "Carrier lost."), 1u) << bbs.Log();
}

}  // namespace
}  // namespace kf::test
