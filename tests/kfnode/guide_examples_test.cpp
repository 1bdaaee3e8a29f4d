// The sysop's guide's command lines run as they stand in docs/SYSOP.md,
// against a BBS laid out the way the guide describes it (drive C: is /bbs,
// CONFIG.RA in /bbs/ra, the door in /bbs/doors/kerfal), with /bbs moved
// into a test directory: the door examples with a caller on the line each
// one names, then the `kfnode show` examples on what the door left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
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

// The command lines of the guide's indented blocks: comments dropped, a
// line ending in a backslash joined with the next as sh joins them.
std::vector<std::string> GuideCommands() {
  const std::string guide = ReadFileText(std::string(KF_SOURCE_DIR) + "/docs/SYSOP.md");
  std::vector<std::string> commands;
  std::string current;
  size_t at = 0;
  while (at < guide.size()) {
    size_t end = guide.find('\n', at);
    if (end == std::string::npos) end = guide.size();
    const std::string line = guide.substr(at, end - at);
    at = end + 1;
    if (line.rfind("    ", 0) != 0 || line.size() == 4) continue;
    std::string text = line.substr(4);
    if (text.rfind("#", 0) == 0 || text.rfind("|", 0) == 0) continue;
    current += text;
    if (!current.empty() && current.back() == '\\') {
      current += "\n";
      continue;
    }
    commands.push_back(current);
    current.clear();
  }
  return commands;
}

void Replace(std::string* s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s->find(from, at)) != std::string::npos; at += to.size())
    s->replace(at, from.size(), to);
}

// The BBS of the guide's examples under root/bbs. Three lines: node1's
// DORINFO1.DEF says COM1, node2's COM0 (the telnet BBS), node3's COM1.
class GuideBbs {
 public:
  GuideBbs() : bbs_(tmp_.path() + "/bbs") {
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
      ei.WriteTo(node + "/EXITINFO.BBS");
      DorInfoFixture dor;
      dor.comPort = ports[n - 1];
      dor.WriteTo(node + "/DORINFO1.DEF");
    }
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

 private:
  TempDir tmp_;
  std::string bbs_;
};

struct Shell {
  pid_t pid = -1;
  std::string out, err;  // files the command's output goes to
};

// Runs command with sh in a session of its own (no controlling terminal:
// the door finds no sysop's terminal to take), in a plain environment plus
// env, with the descriptors of fds (child descriptor -> ours) in place and
// standard input from /dev/null unless fds names it.
Shell StartShell(const GuideBbs& bbs, const std::string& command, std::map<std::string, std::string> env,
                 const std::map<int, int>& fds) {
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
    int nul = open("/dev/null", O_RDWR);
    dup2(nul, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    for (const auto& [child, ours] : fds) dup2(ours, child);  // dup2 clears close-on-exec
    // Nothing else of ours: a caller's end left open here would keep the
    // line from ever hanging up.
    for (int fd = 3; fd < 1024; ++fd)
      if (!fds.count(fd)) close(fd);
    chdir(bbs.Root().c_str());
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

// Text the door writes once it is through its start-up and shows the
// questionnaire: the caller's date of birth, a default of screen 1.
const std::string kScreen1 = "05-06-70";

TEST(SysopGuide, EveryDoorExampleRunsAsWritten) {
  IgnoreSigpipe();
  GuideBbs bbs;
  int examples = 0;
  for (const std::string& written : GuideCommands()) {
    if (written.find("/bbs/doors/kerfal/kerfal") == std::string::npos) continue;
    SCOPED_TRACE(written);
    ++examples;
    std::string command = bbs.Here(written);
    int code = -1;
    bool sawScreen = false;
    if (written.find("/dev/ttyUSB0") != std::string::npos) {
      // The modem: a pseudo-terminal stands in for the USB serial port.
      Pty modem;
      ASSERT_TRUE(modem.Ok());
      Replace(&command, "/dev/ttyUSB0", modem.slave);
      Shell sh = StartShell(bbs, command, {}, {});
      sawScreen = modem.ReadUntil(kScreen1);
      modem.CloseMaster();
      code = WaitShell(sh.pid);
      EXPECT_TRUE(sawScreen) << modem.Received() << ReadFileText(sh.err);
      EXPECT_EQ(ReadFileText(sh.err), "") << "a start-up without a complaint";
    } else if (written.find("$SOCKET_FD") != std::string::npos ||
               written.find("stdio") != std::string::npos) {
      // The BBS's socket: on the descriptor SOCKET_FD names, or as the
      // door's standard input and output.
      SocketPair line;
      const bool onStdio = written.find("stdio") != std::string::npos;
      constexpr int kBbsFd = 7;
      std::map<int, int> fds = onStdio ? std::map<int, int>{{0, line.ours}, {1, line.ours}}
                                       : std::map<int, int>{{kBbsFd, line.ours}};
      Shell sh = StartShell(bbs, command, {{"SOCKET_FD", std::to_string(kBbsFd)}}, fds);
      close(line.ours);
      line.ours = -1;
      CallerEnd caller(line.peer);
      line.peer = -1;
      sawScreen = caller.ReadUntil(kScreen1);
      caller.Close();
      code = WaitShell(sh.pid);
      EXPECT_TRUE(sawScreen) << caller.Received() << ReadFileText(sh.err);
      EXPECT_EQ(ReadFileText(sh.err), "") << "a start-up without a complaint";
    } else {
      ADD_FAILURE() << "an example whose caller's line the test does not know";
      continue;
    }
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(examples, 3) << "the guide's examples of section 4";
  // Every call ended with the caller hanging up, logged in the BBS's log.
  const std::string log = ReadFileText(bbs.Bbs() + "/ra/RA.LOG");
  size_t lost = 0;
  for (size_t at = 0; (at = log.find("Carrier lost.", at)) != std::string::npos; ++at) ++lost;
  EXPECT_EQ(lost, 3u) << log;

  // The readers of section 6 on what the calls left: the call record, the
  // door's kerfal.dat (named KERFAL.DAT in the guide) and a message base.
  std::vector<FixtureMessage> msgs(1);
  msgs[0].msgNum = 1;
  msgs[0].subject = "NEW NEW NEW NEW";
  msgs[0].text = "Jane has logged in\r";
  WriteHudson(bbs.Bbs() + "/ra/msgbase", InfoFor(msgs), msgs);
  int shows = 0;
  for (const std::string& written : GuideCommands()) {
    if (written.rfind("kfnode show ", 0) != 0) continue;
    SCOPED_TRACE(written);
    ++shows;
    std::string command = bbs.Here(written);
    command.replace(0, 6, std::string(KF_BIN_DIR) + "/kfnode");
    Shell sh = StartShell(bbs, command, {}, {});
    EXPECT_EQ(WaitShell(sh.pid), 0) << ReadFileText(sh.err);
  }
  EXPECT_EQ(shows, 3);
}

}  // namespace
}  // namespace kf::test
