// kfnode, the Remote Access stand-in, as a sysop uses it: the node it lays
// out (checked at the documented offsets), the demo in a terminal, a
// telnet caller with Debian's telnet client, the readers of the door's
// files on good, short and damaged files, and the sysop's guide against
// the environment variables and exit codes the programs use.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/caller.h"
#include "tests/support/hudson.h"
#include "tests/support/programs.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/wait.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kKfnode = std::string(KF_BIN_DIR) + "/kfnode";
// The sample caller's last default on screen 1, written after the screen.
const std::string kScreen1Done = "05-21-71";
const std::string kScreen2Title = "KERFAL new user registration";
// CRC-32 register of "SECRET" from FFFFFFFFh, not inverted (the BBS's
// password checksum).
constexpr uint32_t kSecretCrc = 0x53A5D09Cu;

std::string Quote(const std::string& s) { return ShellQuote(s); }

bool WaitFor(const std::function<bool()>& done) { return WaitUntil(done); }

struct Result {
  int code = -1;
  std::string out, err;
};

// Runs kfnode with args to its end, without a terminal.
Result RunKfnode(const std::vector<std::string>& args, const std::string& tmp) {
  std::string cmd = Quote(kKfnode);
  for (const std::string& a : args) cmd += " " + Quote(a);
  cmd += " </dev/null >" + Quote(tmp + "/out") + " 2>" + Quote(tmp + "/err");
  Result r;
  int st = system(cmd.c_str());
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = ReadFileText(tmp + "/out");
  r.err = ReadFileText(tmp + "/err");
  return r;
}

std::string Cells(const std::string& row, int col, int n) { return Utf8Cells(row, col, n); }

bool HaveTmux() { return TmuxPane::Available(); }

class KfnodeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(access(kKfnode.c_str(), X_OK), 0) << "build kfnode first: " << kKfnode; }
  std::string Node() const { return tmp_ / "node"; }
  std::string InNode(const std::string& p) const { return Node() + "/" + p; }
  Bytes ExitInfo() const { return ReadFileBytes(InNode("RA/NODE1/EXITINFO.BBS")); }
  Bytes Dat() const { return ReadFileBytes(InNode("DOORS/KERFAL/kerfal.dat")); }

  // What a caller who kept every default of the sample and answered the
  // extra questions leaves behind, as a normal caller (level 20, A1 A2).
  void ExpectNormalCallerStored(const std::string& address) {
    Bytes ei = ExitInfo();
    ASSERT_EQ(ei.size(), kExitInfoBytes);
    EXPECT_EQ(U16At(ei, off::kSecurityLevel), 20);
    EXPECT_EQ(U8At(ei, off::kAccessFlags), 0x03);
    EXPECT_EQ(PStrAt(ei, off::kAddressLine1), address);
    EXPECT_EQ(PStrAt(ei, off::kAddressLine3), "Amsterdam");
    Bytes dat = Dat();
    ASSERT_EQ(dat.size(), 720u);
    EXPECT_EQ(PStrAt(dat, 0), "Jane Newcomer");
    EXPECT_EQ(PStrAt(dat, 48), address);
    EXPECT_EQ(PStrAt(dat, 48 * 11), "N");
    HudsonBase base = ReadHudson(InNode("RA/MSGBASE"));
    ASSERT_EQ(base.hdr.size(), 1u);
    EXPECT_EQ(base.hdr[0].whoFrom, "New User");
    EXPECT_EQ(base.hdr[0].whoTo, "The Sysop");
    EXPECT_EQ(base.hdr[0].subject, "NEW NEW NEW NEW");
    EXPECT_NE(base.Text(base.hdr[0]).find("Jane Newcomer  has logged in as a NEW USER"), std::string::npos);
  }

  TempDir tmp_;
};

// ---- the node it lays out ----------------------------------------------------

TEST_F(KfnodeTest, InitLaysOutARemoteAccessNodeOnDriveC) {
  Result r = RunKfnode({"init", Node()}, tmp_.path());
  ASSERT_EQ(r.code, 0) << r.err;

  Bytes cfg = ReadFileBytes(InNode("RA/CONFIG.RA"));
  ASSERT_EQ(cfg.size(), kConfigRaBytes);
  EXPECT_GE(U16At(cfg, off::kConfigVersion), 0x200);
  EXPECT_EQ(PStrAt(cfg, off::kSystemPath), "C:\\RA\\");
  EXPECT_EQ(PStrAt(cfg, off::kMsgBasePath), "C:\\RA\\MSGBASE\\");
  EXPECT_EQ(PStrAt(cfg, off::kTextFilePath), "C:\\RA\\TXTFILES\\");
  EXPECT_EQ(PStrAt(cfg, off::kLogFileName), "C:\\RA\\RA.LOG");
  EXPECT_EQ(U8At(cfg, off::kMultiLine), 1);
  EXPECT_EQ(U8At(cfg, off::kSysopMsgBoard), 1);
  EXPECT_EQ(PStrAt(cfg, off::kSysopName), "The Sysop");
  EXPECT_EQ(ReadFileBytes(InNode("RA/MODEM.RA")).size(), kModemRaBytes);

  Bytes limits = ReadFileBytes(InNode("RA/LIMITS.RA"));
  ASSERT_EQ(limits.size(), 3 * kLimitsRecordBytes);
  EXPECT_EQ(U16At(limits, 80), 20);  // the second record's level

  Bytes lang = ReadFileBytes(InNode("RA/LANGUAGE.RA"));
  ASSERT_EQ(lang.size(), 466u);
  EXPECT_EQ(PStrAt(lang, 0), "English");
  EXPECT_EQ(PStrAt(lang, 22), "C:\\RA\\ENGLISH.RAL");
  Bytes ral = ReadFileBytes(InNode("RA/ENGLISH.RAL"));
  ASSERT_GE(ral.size(), 4u);
  EXPECT_EQ(U16At(ral, 0), 1);

  for (const char* p : {"kerfal", "kfsetup", "kfchange"})
    EXPECT_EQ(access(InNode(std::string("DOORS/KERFAL/") + p).c_str(), X_OK), 0) << p;
  // The sample's KERFAL.CFG: 61 lines, English, the fields on the screens.
  std::string cfgText = ReadFileText(InNode("DOORS/KERFAL/KERFAL.CFG"));
  std::vector<std::string> lines;
  std::istringstream in(cfgText);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 61u);
  EXPECT_EQ(lines[0], "KERFAL CFG FILE\r");
  EXPECT_EQ(lines[1], "2\r");
  for (const char* s : {"kerfal-1.ans", "kerfal-2.ans", "kerfal-3.ans"}) {
    std::string ans = ReadFileText(InNode(std::string("DOORS/KERFAL/") + s));
    EXPECT_NE(ans.find("\x1b["), std::string::npos) << s;          // ANSI
    EXPECT_NE(ans.find_first_of("\xba\xcd\xc4\xfa"), std::string::npos) << s;  // code page 437
  }
  EXPECT_TRUE(FileExists(InNode("KFNODE.TAG")));
  EXPECT_TRUE(fs::is_directory(InNode("RA/NODE1")));
  EXPECT_TRUE(fs::is_directory(InNode("RA/MSGBASE")));
}

TEST_F(KfnodeTest, RefusesADirectoryItDidNotMake) {
  fs::create_directories(Node());
  WriteFileText(InNode("precious.txt"), "keep me");
  for (const char* cmd : {"init", "demo", "call", "listen"}) {
    Result r = RunKfnode({cmd, Node(), "--no-wait"}, tmp_.path());
    EXPECT_EQ(r.code, 2) << cmd;
    EXPECT_NE(r.err.find("KFNODE.TAG"), std::string::npos) << cmd << ": " << r.err;
  }
  EXPECT_EQ(ReadFileText(InNode("precious.txt")), "keep me");
  EXPECT_EQ(std::distance(fs::directory_iterator(Node()), fs::directory_iterator{}), 1);
  // A file where the tree should be is refused as well.
  WriteFileText(tmp_ / "plain", "x");
  Result r = RunKfnode({"init", tmp_ / "plain"}, tmp_.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(ReadFileText(tmp_ / "plain"), "x");
}

TEST_F(KfnodeTest, ATreeItMadeIsMadeAnew) {
  ASSERT_EQ(RunKfnode({"init", Node()}, tmp_.path()).code, 0);
  WriteFileText(InNode("DOORS/KERFAL/kerfal.dat"), std::string(720, 'x'));
  ASSERT_EQ(RunKfnode({"init", Node()}, tmp_.path()).code, 0);
  EXPECT_FALSE(FileExists(InNode("DOORS/KERFAL/kerfal.dat")));
  EXPECT_TRUE(FileExists(InNode("RA/CONFIG.RA")));
}

TEST_F(KfnodeTest, ASysopsOwnDoorFilesAreUsed) {
  fs::create_directories(tmp_ / "mine");
  WriteFileText(tmp_ / "mine/kerfal.cfg", "KERFAL CFG FILE\r\n1\r\n");
  WriteFileText(tmp_ / "mine/KERFAL-1.ANS", "my screen");
  Result r = RunKfnode({"init", Node(), "--door-files", tmp_ / "mine"}, tmp_.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFileText(InNode("DOORS/KERFAL/KERFAL.CFG")), "KERFAL CFG FILE\r\n1\r\n");
  EXPECT_EQ(ReadFileText(InNode("DOORS/KERFAL/kerfal-1.ans")), "my screen");
  // The ones missing come from the sample, and the sysop is told.
  EXPECT_NE(ReadFileText(InNode("DOORS/KERFAL/kerfal-2.ans")).find("\x1b["), std::string::npos);
  EXPECT_NE(r.err.find("kerfal-2.ans"), std::string::npos) << r.err;
}

TEST_F(KfnodeTest, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{}, "no command"},
      {{"frobnicate"}, "unknown command"},
      {{"listen", "x", "--port", "70000"}, "--port"},
      {{"call", "x", "--name", std::string(36, 'a')}, "--name"},
      {{"show", "exitinfo"}, "show takes"},
      {{"show", "users", "x"}, "show knows"},
      {{"init", "x", "--bogus"}, "unknown option"},
      {{"listen", "x", "--nodes", "0"}, "--nodes takes a number from 1 to 99"},
      {{"listen", "x", "--nodes", "100"}, "--nodes takes a number from 1 to 99"},
      {{"listen", "x", "--nodes", "two"}, "--nodes takes a number"},
      {{"listen", "x", "--log"}, "--log needs a value"},
      {{"install"}, "install takes the door directory"},
  };
  for (const Case& c : cases) {
    Result r = RunKfnode(c.args, tmp_.path());
    EXPECT_EQ(r.code, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: kfnode"), std::string::npos);
  }
  Result help = RunKfnode({"help"}, tmp_.path());
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("listen DIR"), std::string::npos);
}

// ---- a caller over the line ---------------------------------------------------

// The stand-in's listener as a background process writing to a file; by
// default for one call.
class Listener {
 public:
  Listener(const std::string& node, const std::string& outFile,
           const std::vector<std::string>& options = {"--once", "--no-console"})
      : outFile_(outFile) {
    std::vector<std::string> args = {kKfnode, "listen", node, "--port", "0"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("DOOR_CONSOLE", "none", 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  // Ends it as Ctrl-C or a service manager does; its exit code, or -1.
  int Stop() {
    kill(pid_, SIGTERM);
    return Wait();
  }
  ~Listener() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The port it listens on, once it says so; 0 when it never did.
  int Port() {
    std::smatch m;
    std::string out;
    WaitFor([&] {
      out = ReadFileText(outFile_);
      return std::regex_search(out, m, std::regex("Listening on 127\\.0\\.0\\.1:([0-9]+)"));
    });
    return m.empty() ? 0 : std::stoi(m[1]);
  }
  // Its exit code once it ended by itself within ms, else -1.
  int Wait(int ms = kPatienceMs) {
    int st = 0;
    bool ended = WaitUntil([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, ms);
    if (!ended) return -1;
    done_ = true;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string Output() const { return ReadFileText(outFile_); }

 private:
  std::string outFile_;
  pid_t pid_ = -1;
  bool done_ = false;
};

TEST_F(KfnodeTest, EachConnectionGetsANewCallerAndTheReportFollows) {
  ASSERT_EQ(RunKfnode({"init", Node()}, tmp_.path()).code, 0);
  Listener listener(Node(), tmp_ / "listen.out");
  int port = listener.Port();
  ASSERT_GT(port, 0) << listener.Output();
  CallerEnd caller(ConnectLoopback(port));
  ASSERT_TRUE(caller.Connected());
  ASSERT_TRUE(caller.ReadUntil(kScreen1Done)) << caller.Received();
  // The door offers telnet options: echo, suppress go-ahead, binary.
  EXPECT_NE(caller.Received().find("\xff\xfb\x01"), std::string::npos);

  // The call record Remote Access handed over, at its offsets.
  Bytes ei = ExitInfo();
  ASSERT_EQ(ei.size(), kExitInfoBytes);
  EXPECT_EQ(U16At(ei, off::kBaudRate), 38400);
  EXPECT_EQ(PStrAt(ei, off::kUserName), "Jane Newcomer");
  EXPECT_EQ(PStrAt(ei, off::kUserCity), "Amsterdam");
  EXPECT_EQ(PStrAt(ei, off::kDataPhoneNumber), "020-5550123");
  EXPECT_EQ(PStrAt(ei, off::kVoicePhoneNumber), "020-5550199");
  EXPECT_EQ(PStrAt(ei, off::kDateOfBirth), "05-21-71");
  EXPECT_EQ(U32At(ei, off::kPasswordCrc32), kSecretCrc);
  EXPECT_EQ(U8At(ei, off::kUserAttributes) & 8, 8);  // ANSI
  EXPECT_EQ(U16At(ei, off::kSecurityLevel), 10);
  EXPECT_EQ(U8At(ei, off::kUserLanguage), 1);
  EXPECT_EQ(PStrAt(ei, off::kAddressLine1), "");
  std::string dor = ReadFileText(InNode("RA/NODE1/DORINFO1.DEF"));
  EXPECT_NE(dor.find("\r\nCOM1\r\n38400 BAUD,N,8,1\r\n"), std::string::npos) << dor;

  caller.ClearReceived();
  ASSERT_TRUE(caller.Send("\rMain Street 1\r1234AB\r\r\r\rUSR\rA friend\rChess\rY\r"));
  ASSERT_TRUE(caller.ReadUntil(kScreen2Title)) << caller.Received();
  caller.ClearReceived();
  ASSERT_TRUE(caller.Send("N\r"));
  ASSERT_TRUE(caller.ReadUntil("Password : ")) << caller.Received();
  ASSERT_TRUE(caller.Send("secret\r"));
  ASSERT_TRUE(caller.ReadUntil("Your level  =    20")) << caller.Received();
  // The stand-in hangs up after the door: the caller sees the end.
  EXPECT_TRUE(caller.ReadUntilEnd());
  caller.Close();
  ASSERT_EQ(listener.Wait(), 0) << listener.Output();

  ExpectNormalCallerStored("Main Street 1");
  std::string report = listener.Output();
  EXPECT_NE(report.find("Exit code 0: normal end"), std::string::npos) << report;
  EXPECT_NE(report.find("Security level        10  ->  20"), std::string::npos) << report;
  EXPECT_NE(report.find("->  A:12------ B:-------- C:-------- D:--------"), std::string::npos) << report;
  EXPECT_NE(report.find("Address line 1        \"\"  ->  \"Main Street 1\""), std::string::npos) << report;
  EXPECT_NE(report.find("Record 1 (new)"), std::string::npos) << report;
  EXPECT_NE(report.find("Which modem do you use : USR"), std::string::npos) << report;
  EXPECT_NE(report.find("Subject: \"NEW NEW NEW NEW\""), std::string::npos) << report;
  // The password is neither typed into the report nor its checksum shown.
  EXPECT_EQ(report.find("53A5D09C"), std::string::npos);
  // The banner and the report fit a terminal of 80 columns.
  std::istringstream lines(report);
  for (std::string l; std::getline(lines, l);) EXPECT_LE(Utf8Cells(l, 81, 1), " ") << "wider than 80: " << l;
}

// ---- several lines at once -------------------------------------------------------

// dir/name with the case name has in dir (the node's files are found
// without regard to case).
std::string Found(const std::string& dir, const std::string& name) {
  std::string there = FindCaseless(dir, name);
  return dir + "/" + (there.empty() ? name : there);
}

// The reports of a listener's output, each from its first rule to its
// last, by the node its title names.
struct Report {
  int node = 0;
  std::string text;
};

std::vector<Report> Reports(const std::string& out) {
  const std::string rule(78, '=');
  std::vector<Report> reports;
  const std::regex title("^What the door did on node ([0-9]+), call from 127\\.0\\.0\\.1:[0-9]+$");
  size_t at = 0;
  while ((at = out.find(rule + "\nWhat the door did on node ", at)) != std::string::npos) {
    size_t titleEnd = out.find('\n', at + rule.size() + 1);
    size_t bodyStart = out.find(rule + "\n", titleEnd);
    size_t end = bodyStart == std::string::npos ? std::string::npos : out.find(rule + "\n", bodyStart + 1);
    if (end == std::string::npos) break;
    Report r;
    r.text = out.substr(at, end + rule.size() + 1 - at);
    std::smatch m;
    std::string t = out.substr(at + rule.size() + 1, titleEnd - at - rule.size() - 1);
    if (std::regex_match(t, m, title)) r.node = std::stoi(m[1]);
    reports.push_back(r);
    at = end + rule.size() + 1;
  }
  return reports;
}

// A report is whole: nothing of the listener's other lines or reports
// stands inside it.
void ExpectWhole(const Report& r) {
  for (const char* foreign : {"call from 127.0.0.1:", "turned away", "What the door did"}) {
    size_t first = r.text.find(foreign);
    EXPECT_EQ(r.text.find(foreign, first == std::string::npos ? 0 : first + 1), std::string::npos)
        << "report of node " << r.node << " has \"" << foreign << "\" twice:\n" << r.text;
  }
}

// The names of the records a report shows.
std::set<std::string> RecordNames(const Report& r) {
  std::set<std::string> names;
  const std::regex name("\n    Name            \"([^\"]*)\"");
  for (std::sregex_iterator it(r.text.begin(), r.text.end(), name), stop; it != stop; ++it) names.insert((*it)[1]);
  return names;
}

TEST_F(KfnodeTest, EachCallerTakesTheFirstFreeLineAndOneBeyondThemHearsTheyAreBusy) {
  ASSERT_EQ(RunKfnode({"init", Node()}, tmp_.path()).code, 0);
  Result noLog = RunKfnode({"listen", Node(), "--port", "0", "--log", tmp_ / "missing/calls.log"}, tmp_.path());
  EXPECT_EQ(noLog.code, 1);
  EXPECT_NE(noLog.err.find("cannot write the log " + tmp_ / "missing/calls.log"), std::string::npos) << noLog.err;
  Listener listener(Node(), tmp_ / "listen.out", {"--nodes", "2", "--log", tmp_ / "calls.log"});
  int port = listener.Port();
  ASSERT_GT(port, 0) << listener.Output();

  CallerEnd first(ConnectLoopback(port));
  ASSERT_TRUE(first.ReadUntil(kScreen1Done)) << first.Received();
  CallerEnd second(ConnectLoopback(port));
  ASSERT_TRUE(second.ReadUntil(kScreen1Done)) << second.Received();
  // Every line has its own call record and drop file, and its caller a
  // name of its own in USERON.BBS, where the door finds its line.
  EXPECT_EQ(PStrAt(ReadFileBytes(Found(InNode("RA/NODE1"), "EXITINFO.BBS")), off::kUserName), "Jane Newcomer");
  EXPECT_EQ(PStrAt(ReadFileBytes(Found(InNode("RA/NODE2"), "EXITINFO.BBS")), off::kUserName), "Jane Newcomer 2");
  EXPECT_NE(ReadFileText(Found(InNode("RA/NODE2"), "DORINFO1.DEF")).find("\r\nCOM1\r\n"), std::string::npos);
  Bytes userOn = ReadFileBytes(Found(InNode("RA"), "USERON.BBS"));
  ASSERT_GE(userOn.size(), 2 * 214u);
  EXPECT_EQ(PStrAt(userOn, 0), "Jane Newcomer");
  EXPECT_EQ(U8At(userOn, 72), 1);
  EXPECT_EQ(PStrAt(userOn, 214), "Jane Newcomer 2");
  EXPECT_EQ(U8At(userOn, 214 + 72), 2);

  // Both lines are busy: a third caller is told so and hung up.
  CallerEnd third(ConnectLoopback(port));
  ASSERT_TRUE(third.Connected());
  EXPECT_TRUE(third.ReadUntilEnd()) << third.Received();
  EXPECT_NE(third.Received().find("All 2 lines of KERFAL Sample BBS are busy. Please call again later."),
            std::string::npos)
      << third.Received();

  // The first caller hangs up; the next one gets line 1 again, and the
  // second caller registers meanwhile.
  first.Close();
  ASSERT_TRUE(WaitFor([&] { return listener.Output().find("What the door did on node 1") != std::string::npos; }))
      << listener.Output();
  CallerEnd fourth(ConnectLoopback(port));
  ASSERT_TRUE(fourth.ReadUntil(kScreen1Done)) << fourth.Received();
  EXPECT_EQ(U16At(ReadFileBytes(Found(InNode("RA/NODE1"), "EXITINFO.BBS")), off::kSecurityLevel), 10);
  ASSERT_TRUE(second.Send("\rMain Street 2\r1234AB\r\r\r\rUSR\rA friend\rChess\rY\r"));
  ASSERT_TRUE(second.ReadUntil(kScreen2Title)) << second.Received();
  ASSERT_TRUE(second.Send("N\r"));
  ASSERT_TRUE(second.ReadUntil("Password : ")) << second.Received();
  ASSERT_TRUE(second.Send("secret\r"));
  ASSERT_TRUE(second.ReadUntil("Your level  =    20")) << second.Received();
  EXPECT_TRUE(second.ReadUntilEnd());
  ASSERT_TRUE(WaitFor([&] { return Reports(listener.Output()).size() == 2; })) << listener.Output();
  // Ending the listener ends the call still running, and its report follows.
  EXPECT_EQ(listener.Stop(), 0) << listener.Output();
  EXPECT_TRUE(fourth.ReadUntilEnd());

  const std::string out = listener.Output();
  EXPECT_NE(out.find("was turned away"), std::string::npos) << out;
  std::vector<Report> reports = Reports(out);
  ASSERT_EQ(reports.size(), 3u) << out;
  EXPECT_EQ(reports[0].node, 1);  // the caller who hung up
  EXPECT_EQ(reports[1].node, 2);  // the registration
  EXPECT_EQ(reports[2].node, 1);  // the caller the listener's end hung up
  for (const Report& r : reports) ExpectWhole(r);
  EXPECT_NE(reports[0].text.find("Carrier lost."), std::string::npos) << reports[0].text;
  EXPECT_NE(reports[1].text.find("Call record " + Found(InNode("RA/NODE2"), "EXITINFO.BBS")), std::string::npos);
  EXPECT_NE(reports[1].text.find("Security level        10  ->  20"), std::string::npos) << reports[1].text;
  EXPECT_EQ(RecordNames(reports[1]), std::set<std::string>{"Jane Newcomer 2"}) << reports[1].text;
  EXPECT_NE(reports[1].text.find("Jane Newcomer 2  has logged in as a NEW USER"), std::string::npos);
  // The last call overlapped the registration, which it leaves out.
  EXPECT_EQ(RecordNames(reports[2]), std::set<std::string>{}) << reports[2].text;
  EXPECT_EQ(reports[2].text.find("has logged in"), std::string::npos) << reports[2].text;
  EXPECT_NE(reports[2].text.find("(1 record of other lines' callers, not shown)"), std::string::npos)
      << reports[2].text;
  // The log holds every report too.
  const std::string log = ReadFileText(tmp_ / "calls.log");
  for (const Report& r : reports) EXPECT_NE(log.find(r.text), std::string::npos) << log;
}

// What a BBS caller's terminal does for a door's code page 437: a relay
// between the telnet client and the door that passes telnet commands as
// they are and turns the door's characters into UTF-8 for the pane.
class Cp437Terminal {
 public:
  explicit Cp437Terminal(int doorPort) : doorPort_(doorPort) {
    if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { Run(); });
  }
  ~Cp437Terminal() {
    if (write(stop_[1], "x", 1) < 0) {
    }
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
  }
  int Port() const { return listener_.Port(); }

 private:
  void Run() {
    pollfd p[2] = {{listener_.Fd(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(p, 2, kPatienceMs) <= 0 || p[1].revents) return;
    int client = listener_.Accept(0);
    int door = ConnectLoopback(doorPort_);
    std::string pending;  // an unfinished telnet command from the door
    char buf[4096];
    for (bool open = client >= 0 && door >= 0; open;) {
      pollfd q[3] = {{client, POLLIN, 0}, {door, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(q, 3, -1) <= 0 || q[2].revents) break;
      if (q[0].revents) {
        ssize_t n = read(client, buf, sizeof buf);
        if (n <= 0 || send(door, buf, size_t(n), MSG_NOSIGNAL) != n) open = false;
      }
      if (open && q[1].revents) {
        ssize_t n = read(door, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, size_t(n));
        std::string out = Translate(&pending);
        if (send(client, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size())) open = false;
      }
    }
    if (client >= 0) close(client);
    if (door >= 0) close(door);
  }
  // Takes what is complete from in; a command cut off stays there.
  static std::string Translate(std::string* in) {
    std::string out;
    size_t i = 0;
    const std::string& s = *in;
    while (i < s.size()) {
      uint8_t b = uint8_t(s[i]);
      if (b == 0xFF) {
        if (i + 1 >= s.size()) break;
        uint8_t cmd = uint8_t(s[i + 1]);
        if (cmd == 0xFF) {  // a doubled FF is the character 255
          AppendUtf8(&out, VtCp437ToUnicode(0xFF));
          i += 2;
        } else if (cmd >= 0xFB && cmd <= 0xFE) {
          if (i + 2 >= s.size()) break;
          out += s.substr(i, 3);
          i += 3;
        } else if (cmd == 0xFA) {  // subnegotiation up to IAC SE
          size_t end = s.find("\xff\xf0", i + 2);
          if (end == std::string::npos) break;
          out += s.substr(i, end + 2 - i);
          i = end + 2;
        } else {
          out += s.substr(i, 2);
          i += 2;
        }
      } else if (b >= 0x80) {
        AppendUtf8(&out, VtCp437ToUnicode(b));
        ++i;
      } else {
        out += char(b);
        ++i;
      }
    }
    in->erase(0, i);
    return out;
  }
  static void AppendUtf8(std::string* o, char32_t c) {
    if (c < 0x80) {
      *o += char(c);
    } else if (c < 0x800) {
      *o += char(0xC0 | (c >> 6));
      *o += char(0x80 | (c & 0x3F));
    } else {
      *o += char(0xE0 | (c >> 12));
      *o += char(0x80 | ((c >> 6) & 0x3F));
      *o += char(0x80 | (c & 0x3F));
    }
  }

  int doorPort_;
  LoopbackListener listener_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// From the address field of the sample's screen 1 (the address typed) to
// screen 2: postcode 1234AB, the other defaults kept, modem USR, Y.
void FromPostcodeToScreenTwo(TmuxPane& t) {
  t.Keys({"Enter"});
  t.Type("1234AB");
  t.Keys({"Enter", "Enter", "Enter", "Enter"});
  t.Type("USR");
  t.Keys({"Enter", "Enter", "Enter"});
  t.Type("Y");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor(kScreen2Title)) << t.Text();
}

TEST_F(KfnodeTest, TelnetClientInTmuxGoesThroughTheQuestionnaire) {
  if (!HaveTmux() || access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "tmux or telnet missing";
  ASSERT_EQ(RunKfnode({"init", Node()}, tmp_.path()).code, 0);
  Listener listener(Node(), tmp_ / "listen.out");
  int port = listener.Port();
  ASSERT_GT(port, 0) << listener.Output();
  Cp437Terminal cp437(port);
  // A BBS terminal program calls itself ANSI, so the door speaks code page
  // 437 to it.
  TmuxPane t("export TERM=ansi; " + TmuxPane::TelnetCommand(cp437.Port()));
  ASSERT_TRUE(t.WaitFor(kScreen1Done)) << t.Text();
  // The questions of the sample screen with the defaults in their fields
  // at column 30.
  std::vector<std::string> rows = t.Screen().rows;
  rows.resize(25);
  EXPECT_NE(rows[6].find("Full name"), std::string::npos) << t.Text();
  EXPECT_EQ(Cells(rows[6], 30, 13), "Jane Newcomer") << t.Text();
  EXPECT_EQ(Cells(rows[9], 30, 9), "Amsterdam") << t.Text();
  EXPECT_EQ(Cells(rows[10], 30, 11), "020-5550199") << t.Text();
  EXPECT_EQ(Cells(rows[7], 30, 3), "\xe2\x96\x91\xe2\x96\x91\xe2\x96\x91");  // the empty address's fill
  EXPECT_NE(rows[14].find("Which modem do you use"), std::string::npos);
  EXPECT_NE(rows[18].find("All correct? (Y/N)"), std::string::npos);

  // Character mode without local echo: what stands in the field is the
  // door's echo alone, once.
  t.Keys({"Enter"});
  t.Type("Main Street 1");
  ASSERT_TRUE(t.WaitUntil([](const PaneScreen& now) { return now.Cells(8, 30, 13) == "Main Street 1"; }))
      << t.Text();
  EXPECT_EQ(t.Text().find("Main Street 1Main"), std::string::npos);
  FromPostcodeToScreenTwo(t);
  EXPECT_NE(t.Screen().Row(5).find("Do you run a BBS of your own? (Y/N)"), std::string::npos) << t.Text();
  t.Type("N");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("Password :")) << t.Text();
  t.Type("Secret");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("Connection closed")) << t.Text();
  ASSERT_EQ(listener.Wait(), 0) << listener.Output();
  ExpectNormalCallerStored("Main Street 1");
  EXPECT_EQ(PStrAt(ExitInfo(), off::kAddressLine2), "1234AB");
}

// A caller of today: Debian's telnet in a UTF-8 terminal, straight to the
// door. The door learns the terminal's type (tmux's), or, where telnet
// sends a name that says nothing (TERM=vt100 or ansi), asks the terminal
// itself with the cursor-position test, which tmux answers; it speaks
// UTF-8 and takes DEL as Backspace: the screens stand as the sysop drew
// them and a typo is corrected in a field and in the password.
class Utf8TelnetCaller : public KfnodeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Utf8TelnetCaller, SeesTheScreensAndCorrectsTyposWithBackspace) {
  if (!HaveTmux() || access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "tmux or telnet missing";
  ASSERT_EQ(RunKfnode({"init", Node()}, tmp_.path()).code, 0);
  Listener listener(Node(), tmp_ / "listen.out");
  int port = listener.Port();
  ASSERT_GT(port, 0) << listener.Output();
  const std::string term = GetParam();
  TmuxPane t((term.empty() ? "" : "export TERM=" + term + "; ") + TmuxPane::TelnetCommand(port));
  PaneScreen s;
  ASSERT_TRUE(t.WaitUntil([](const PaneScreen& now) { return now.Contains(kScreen1Done); }, kPatienceMs, &s))
      << s.Joined();
  RecordProperty("screen1", s.Joined());
  const std::string kFill = "\xe2\x96\x91";  // ░
  // The title box, the dotted questions and the rule below them in their
  // cells; the fields at column 30 of their rows.
  EXPECT_EQ(s.Cells(1, 2, 1), "\xe2\x95\x94");   // ╔
  EXPECT_EQ(s.Cells(1, 79, 1), "\xe2\x95\x97");  // ╗
  EXPECT_EQ(s.Cells(1, 40, 1), "\xe2\x95\x90");  // ═
  EXPECT_EQ(s.Cells(2, 79, 1), "\xe2\x95\x91");  // ║ (the title takes no extra cell)
  EXPECT_EQ(s.Cells(3, 2, 1), "\xe2\x95\x9a");   // ╚
  EXPECT_EQ(s.Cells(7, 4, 9), "Full name");
  EXPECT_EQ(s.Cells(7, 27, 2), "\xc2\xb7:");       // the dots end at the colon
  EXPECT_EQ(s.Cells(7, 30, 13), "Jane Newcomer");
  EXPECT_EQ(s.Cells(8, 30, 3), kFill + kFill + kFill);  // the empty address's fill
  EXPECT_EQ(s.Cells(10, 30, 9), "Amsterdam");
  EXPECT_EQ(s.Cells(21, 2, 1), "\xe2\x94\x80");  // ─
  EXPECT_EQ(s.Cells(21, 79, 1), "\xe2\x94\x80");
  EXPECT_EQ(s.Joined().find("\xef\xbf\xbd"), std::string::npos);  // no replacement mark anywhere

  // A typo in the address, corrected with Backspace (DEL from tmux).
  t.Keys({"Enter"});
  t.Type("Main Strete");
  t.Keys({"BSpace", "BSpace"});
  t.Type("et 1");
  ASSERT_TRUE(t.WaitUntil([&](const PaneScreen& now) { return now.Cells(8, 30, 14) == "Main Street 1" + kFill; },
                          kPatienceMs, &s))
      << s.Joined();
  RecordProperty("address", s.Joined());
  FromPostcodeToScreenTwo(t);
  s = t.Screen();
  RecordProperty("screen2", s.Joined());
  EXPECT_EQ(s.Cells(1, 2, 1), "\xe2\x95\x94");  // ╔
  EXPECT_NE(s.Row(5).find("Do you run a BBS of your own? (Y/N)"), std::string::npos) << s.Joined();
  EXPECT_EQ(s.Joined().find("\xef\xbf\xbd"), std::string::npos);
  t.Type("N");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("Password :")) << t.Text();
  // The password with a typo corrected: one attempt is enough.
  t.Type("Secrwt");
  t.Keys({"BSpace", "BSpace"});
  t.Type("et");
  ASSERT_TRUE(t.WaitUntil([](const PaneScreen& now) { return now.Cells(8, 1, 20) == "  Password : ****** "; },
                          kPatienceMs, &s))
      << s.Joined();
  RecordProperty("password", s.Joined());
  EXPECT_EQ(s.Cells(3, 9, 1), "\xe2\x94\xac");  // ┬ of the banner
  EXPECT_EQ(s.Cells(5, 9, 1), "\xe2\x94\x94");  // └
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("Connection closed")) << t.Text();
  EXPECT_EQ(t.History().find("Again ..."), std::string::npos) << t.History();
  ASSERT_EQ(listener.Wait(), 0) << listener.Output();
  ExpectNormalCallerStored("Main Street 1");
}

INSTANTIATE_TEST_SUITE_P(Terms, Utf8TelnetCaller, ::testing::Values("", "vt100", "ansi"),
                         [](const auto& info) {
                           return std::string(*info.param ? info.param : "the_panes_own");
                         });

// Four callers with Debian's telnet, each in a terminal of its own, on the
// four lines at once; their last keys go in together, so that the doors
// store their answers and leave their messages at the same time.
TEST_F(KfnodeTest, FourTelnetCallersAtOnceAreAllRegistered) {
  if (!HaveTmux() || access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "tmux or telnet missing";
  ASSERT_EQ(RunKfnode({"init", Node()}, tmp_.path()).code, 0);
  Listener listener(Node(), tmp_ / "listen.out", {"--nodes", "4"});
  int port = listener.Port();
  ASSERT_GT(port, 0) << listener.Output();
  constexpr int kCallers = 4;
  // Callers of today: telnet in UTF-8 terminals, to which the door speaks
  // UTF-8.
  std::vector<std::unique_ptr<TmuxPane>> panes;
  for (int i = 0; i < kCallers; ++i) panes.push_back(std::make_unique<TmuxPane>(TmuxPane::TelnetCommand(port)));
  // Who is on which pane: the name in the first field.
  std::map<std::string, std::string> addressOf;  // caller name -> address typed
  std::vector<std::string> nameOn(kCallers);
  for (int i = 0; i < kCallers; ++i) {
    TmuxPane& t = *panes[size_t(i)];
    ASSERT_TRUE(t.WaitFor(kScreen1Done)) << t.Text();
    // The field's fill (░) follows the name.
    std::string name = t.Screen().Cells(7, 30, 15);
    name = name.substr(0, name.find("\xe2\x96\x91"));
    name.erase(name.find_last_not_of(' ') + 1);
    nameOn[size_t(i)] = name;
    addressOf[name] = "Line Street " + std::to_string(i + 1);
  }
  EXPECT_EQ(addressOf.size(), size_t(kCallers)) << "two callers with one name";
  EXPECT_EQ(addressOf.count("Jane Newcomer"), 1u);
  EXPECT_EQ(addressOf.count("Jane Newcomer 4"), 1u);
  EXPECT_EQ(listener.Output().find("turned away"), std::string::npos) << listener.Output();
  {
    // A fifth caller finds every line busy.
    TmuxPane fifth(TmuxPane::TelnetCommand(port));
    EXPECT_TRUE(fifth.WaitFor("Connection closed")) << fifth.Text();
    EXPECT_TRUE(fifth.Screen().Contains("All 4 lines of KERFAL Sample BBS are busy. Please call again later.")) << fifth.Text();
  }

  for (int i = 0; i < kCallers; ++i) {
    TmuxPane& t = *panes[size_t(i)];
    t.Keys({"Enter"});
    t.Type(addressOf[nameOn[size_t(i)]]);
    t.Keys({"Enter"});
    t.Type("1234AB");
    t.Keys({"Enter", "Enter", "Enter", "Enter"});
    t.Type("USR");
    t.Keys({"Enter", "Enter", "Enter"});
  }
  for (int i = 0; i < kCallers; ++i) {
    TmuxPane& t = *panes[size_t(i)];
    const std::string address = addressOf[nameOn[size_t(i)]];
    ASSERT_TRUE(t.WaitUntil([&](const PaneScreen& now) { return now.Cells(8, 30, int(address.size())) == address; }))
        << t.Text();
    t.Type("Y");
    t.Keys({"Enter"});
  }
  for (auto& t : panes) {
    ASSERT_TRUE(t->WaitFor(kScreen2Title)) << t->Text();
    t->Type("N");
    t->Keys({"Enter"});
  }
  for (auto& t : panes) ASSERT_TRUE(t->WaitFor("Password :")) << t->Text();
  for (auto& t : panes) t->Type("Secret");
  for (auto& t : panes) t->Keys({"Enter"});
  for (auto& t : panes) ASSERT_TRUE(t->WaitFor("Connection closed")) << t->Text();
  ASSERT_TRUE(WaitFor([&] { return Reports(listener.Output()).size() == size_t(kCallers); })) << listener.Output();
  EXPECT_EQ(listener.Stop(), 0) << listener.Output();

  // Every caller's answers, block and message are there, and each line's
  // call record has the new level and the caller's own address.
  Bytes dat = Dat();
  ASSERT_EQ(dat.size(), size_t(kCallers) * 720) << "records lost";
  std::map<std::string, std::string> stored;
  for (int r = 0; r < kCallers; ++r) stored[PStrAt(dat, size_t(r) * 720)] = PStrAt(dat, size_t(r) * 720 + 48);
  EXPECT_EQ(stored, addressOf);
  const std::string lst = ReadFileText(Found(InNode("DOORS/KERFAL"), "USERS.LST"));
  HudsonBase base = ReadHudson(InNode("RA/MSGBASE"));
  ASSERT_EQ(base.hdr.size(), size_t(kCallers));
  std::set<std::string> greeted;
  for (const HudsonHeader& h : base.hdr) greeted.insert(base.Text(h));
  for (const auto& [name, address] : addressOf) {
    EXPECT_NE(lst.find("Name                   : " + name + "\r\nAdress                 : " + address + "\r\n"),
              std::string::npos)
        << name << "\n" << lst;
    EXPECT_EQ(std::count_if(greeted.begin(), greeted.end(),
                            [&](const std::string& t) { return t.find("   " + name + "  has logged in") != std::string::npos; }),
              1)
        << name;
  }
  for (int n = 1; n <= kCallers; ++n) {
    Bytes ei = ReadFileBytes(Found(InNode("RA/NODE" + std::to_string(n)), "EXITINFO.BBS"));
    std::string name = PStrAt(ei, off::kUserName);
    EXPECT_EQ(name, n == 1 ? "Jane Newcomer" : "Jane Newcomer " + std::to_string(n));
    EXPECT_EQ(U16At(ei, off::kSecurityLevel), 20) << n;
    EXPECT_EQ(PStrAt(ei, off::kAddressLine1), addressOf[name]) << n;
  }

  // One whole report per line, each showing its own caller's record and
  // message only.
  std::vector<Report> reports = Reports(listener.Output());
  ASSERT_EQ(reports.size(), size_t(kCallers));
  std::set<int> nodes;
  for (const Report& r : reports) {
    nodes.insert(r.node);
    ExpectWhole(r);
    const std::string name = r.node == 1 ? "Jane Newcomer" : "Jane Newcomer " + std::to_string(r.node);
    EXPECT_EQ(RecordNames(r), std::set<std::string>{name}) << r.text;
    EXPECT_NE(r.text.find("Name                   : " + name + "\n"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("   " + name + "  has logged in"), std::string::npos) << r.text;
    EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '|') , 7) << "one message of 7 lines:\n" << r.text;
  }
  EXPECT_EQ(nodes, (std::set<int>{1, 2, 3, 4}));
  // What the note quotes.
  for (const Report& r : reports) std::cout << r.text.substr(79, r.text.find('\n', 79) - 79) << "\n";
}

// ---- the demo in a terminal -----------------------------------------------------

TEST_F(KfnodeTest, DemoInATerminalShowsTheScreensThenTheReport) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  TmuxPane t(Quote(kKfnode) + " demo " + Quote(Node()) + "; echo KFNODE-RC=$?");
  ASSERT_TRUE(t.WaitFor("Press Enter to start")) << t.Text();
  EXPECT_NE(t.Text().find("SECRET"), std::string::npos);  // the sysop is told the password
  t.Keys({"Enter"});
  // Screen 1 in colour: the title bar on blue, the questions in cyan, the
  // fills drawn, the defaults in their fields. The sysop's screen is drawn
  // in one go, but the pane may be read halfway through it.
  PaneScreen s;
  ASSERT_TRUE(t.WaitUntil(
      [](const PaneScreen& now) {
        return now.Contains(kScreen1Done) && now.Row(2).find("New user registration") != std::string::npos &&
               now.Cells(7, 30, 13) == "Jane Newcomer" &&
               now.Cells(8, 30, 3) == "\xe2\x96\x91\xe2\x96\x91\xe2\x96\x91";  // ░░░ empty address
      },
      kPatienceMs, &s))
      << s.Joined();
  std::string coloured = t.TextWithColours();
  EXPECT_NE(coloured.find("44m"), std::string::npos) << coloured;  // blue background
  EXPECT_NE(coloured.find("36mFull name"), std::string::npos) << coloured;

  t.Keys({"Enter"});
  t.Type("Main Street 1");
  t.Keys({"Enter"});
  t.Type("1234AB");
  t.Keys({"Enter", "Enter", "Enter", "Enter"});
  t.Type("USR");
  t.Keys({"Enter", "Enter", "Enter"});
  ASSERT_TRUE(t.WaitUntil([](const PaneScreen& now) { return now.Cells(8, 30, 13) == "Main Street 1"; }))
      << t.Text();
  t.Type("Y");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor(kScreen2Title)) << t.Text();
  t.Type("N");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("Password :")) << t.Text();
  t.Type("SECRET");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitForInHistory("KFNODE-RC=0")) << t.History();

  // The door's screen is gone; the report stands on the terminal.
  std::string all = t.History();
  EXPECT_NE(all.find("What the door did"), std::string::npos) << all;
  EXPECT_NE(all.find("Security level        10  ->  20"), std::string::npos) << all;
  EXPECT_NE(all.find("Record 1 (new)"), std::string::npos) << all;
  EXPECT_NE(all.find("Name                   : Jane Newcomer"), std::string::npos) << all;
  EXPECT_NE(all.find("NEW NEW NEW NEW"), std::string::npos) << all;
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);)
    EXPECT_EQ(Cells(line, 79, 2), "  ") << "a report line wider than 78 columns: " << line;
  ExpectNormalCallerStored("Main Street 1");
  EXPECT_EQ(U16At(ExitInfo(), off::kBaudRate), 0);
}

// At the sysop's keyboard the screen's keys are true: Ctrl-A goes back a
// field (from the name round to the confirmation). Cursor Up is the sysop's
// minute more, and the report says so instead of showing a bare -1.
TEST_F(KfnodeTest, DemoKeysAreTrueAtTheSysopsKeyboardAndTheReportExplainsAMinuteGiven) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  TmuxPane t(Quote(kKfnode) + " demo " + Quote(Node()) + "; echo KFNODE-RC=$?");
  ASSERT_TRUE(t.WaitFor("Press Enter to start")) << t.Text();
  EXPECT_FALSE(t.Screen().Contains("This terminal is")) << "80 by 25 is big enough";
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitUntil([](const PaneScreen& now) { return now.Cells(7, 30, 13) == "Jane Newcomer"; })) << t.Text();
  EXPECT_TRUE(t.Screen().Contains("Ctrl-A: previous question")) << t.Text();
  t.Keys({"C-a"});
  t.Type("N");
  ASSERT_TRUE(t.WaitUntil([](const PaneScreen& now) { return now.Cells(19, 30, 1) == "N"; })) << t.Text();
  t.Keys({"Up"});
  t.Keys({"M-q"});
  ASSERT_TRUE(t.WaitForInHistory("KFNODE-RC=0")) << t.History();
  const std::string all = t.History();
  EXPECT_NE(all.find("Minutes used today    0  ->  -1 (the sysop gave 1 minute more)"), std::string::npos) << all;
}

// A terminal smaller than the door's screen is named before the call.
TEST_F(KfnodeTest, DemoOnASmallTerminalSaysSo) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  PaneOptions o;
  o.cols = 70;
  o.rows = 20;
  TmuxPane t(Quote(kKfnode) + " demo " + Quote(Node()), o);
  ASSERT_TRUE(t.WaitFor("Press Enter to start")) << t.Text();
  const std::string text = std::regex_replace(t.Text(), std::regex("\n"), " ");
  EXPECT_NE(text.find("This terminal is 70 by 20: the door's screen is 80 by 25, so part of it will not show."),
            std::string::npos)
      << t.Text();
  for (const std::string& row : t.Screen().rows) EXPECT_LE(row.size(), 70u) << row;
}

// ---- the readers ----------------------------------------------------------------

TEST_F(KfnodeTest, ShowExitInfoPrintsTheFieldsAndKeepsTheChecksumHidden) {
  ExitInfoFixture f;
  f.userName = "John Doe";
  f.securityLevel = 25;
  f.accessFlags = {0x05, 0x00, 0x80, 0x00};
  f.passwordCrc32 = 0x12345678;
  f.addressLine1 = "Main Street 1";
  fs::create_directory(tmp_ / "node1");
  f.WriteTo(tmp_ / "node1/exitinfo.bbs");
  Result r = RunKfnode({"show", "exitinfo", tmp_ / "NODE1/EXITINFO.BBS"}, tmp_.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("User name               \"John Doe\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Security level          25"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("A:1-3----- B:-------- C:-------8 D:--------"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"Main Street 1\""), std::string::npos);
  EXPECT_NE(r.out.find("set (not shown)"), std::string::npos);
  EXPECT_EQ(r.out.find("12345678"), std::string::npos);
  EXPECT_EQ(r.out.find("305419896"), std::string::npos);
}

TEST_F(KfnodeTest, ReadersSayWhenAFileIsShortOrDamaged) {
  ExitInfoFixture shortEi;
  shortEi.length = 100;
  shortEi.WriteTo(tmp_ / "short.bbs");
  ExitInfoFixture badEi;
  badEi.Poke(off::kUserName, 200);  // a length byte beyond the field's room
  badEi.WriteTo(tmp_ / "bad.bbs");
  Bytes dat(720 + 100, 0);
  PokePStr(dat, 0, 47, "Jane");
  WriteFileBytes(tmp_ / "kerfal.dat", dat);
  Bytes badDat(720, 0);
  PokeU8(badDat, 48, 99);
  WriteFileBytes(tmp_ / "bad.dat", badDat);

  fs::create_directories(tmp_ / "nobase");
  std::vector<FixtureMessage> msgs(1);
  msgs[0].text = "Hello\r";
  fs::create_directories(tmp_ / "shorthdr");
  WriteHudson(tmp_ / "shorthdr", InfoFor(msgs), msgs);
  WriteFileBytes(tmp_ / ("shorthdr/" + FindCaseless(tmp_ / "shorthdr", "MSGHDR.BBS")), Bytes(100, 0));
  fs::create_directories(tmp_ / "lostText");
  WriteHudson(tmp_ / "lostText", InfoFor(msgs), msgs);
  WriteFileBytes(tmp_ / ("lostText/" + FindCaseless(tmp_ / "lostText", "MSGTXT.BBS")), Bytes());

  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"show", "exitinfo", tmp_ / "missing.bbs"}, "cannot read"},
      {{"show", "exitinfo", tmp_ / "short.bbs"}, "is 100 bytes long; an EXITINFO.BBS of Remote Access 2.x has 2363"},
      {{"show", "exitinfo", tmp_ / "bad.bbs"}, "damaged fields"},
      {{"show", "kerfaldat", tmp_ / "kerfal.dat"}, "not a whole number of 720-byte records (100 bytes left over"},
      {{"show", "kerfaldat", tmp_ / "bad.dat"}, "damaged fields"},
      {{"show", "msgbase", tmp_ / "nobase"}, "has no MSGINFO.BBS"},
      {{"show", "msgbase", tmp_ / "shorthdr"}, "MSGHDR.BBS is 100 bytes long"},
      {{"show", "msgbase", tmp_ / "lostText"}, "some messages are damaged"},
  };
  for (const Case& c : cases) {
    Result r = RunKfnode(c.args, tmp_.path());
    EXPECT_EQ(r.code, 1) << c.args[2];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[2] << ": " << r.err;
  }
  // The damaged field is marked, never printed past its room.
  Result bad = RunKfnode({"show", "exitinfo", tmp_ / "bad.bbs"}, tmp_.path());
  EXPECT_NE(bad.out.find("(damaged: length byte 200, room for 35)"), std::string::npos) << bad.out;
  // The whole records before the damage are still shown.
  Result partial = RunKfnode({"show", "kerfaldat", tmp_ / "kerfal.dat"}, tmp_.path());
  EXPECT_NE(partial.out.find("Name            \"Jane\""), std::string::npos) << partial.out;
  Result lost = RunKfnode({"show", "msgbase", tmp_ / "lostText"}, tmp_.path());
  EXPECT_NE(lost.out.find("lie beyond the end of MSGTXT.BBS"), std::string::npos) << lost.out;
}

TEST_F(KfnodeTest, ShowMsgBaseAndKerfalDatPrintWhatIsThere) {
  std::vector<FixtureMessage> msgs(2);
  msgs[0].msgNum = 7;
  msgs[0].whoFrom = "New User";
  msgs[0].whoTo = "The Sysop";
  msgs[0].subject = "NEW NEW NEW NEW";
  msgs[0].attr = 8;
  msgs[0].text = "\r\r   Jane  has logged in\r";
  msgs[1].msgNum = 8;
  msgs[1].board = 3;
  msgs[1].text = std::string(300, 'x') + "\rend\r";  // two blocks
  WriteHudson(tmp_.path(), InfoFor(msgs), msgs);
  Result r = RunKfnode({"show", "msgbase", tmp_.path()}, tmp_.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("2 messages (numbers 7 to 8)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Message 7 on board 1, posted \"01-02-96\" \"10:11\" (private)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Subject: \"NEW NEW NEW NEW\""), std::string::npos);
  EXPECT_NE(r.out.find("      |    Jane  has logged in\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Message 8 on board 3"), std::string::npos);
  EXPECT_NE(r.out.find("| " + std::string(300, 'x') + "\n      | end\n"), std::string::npos) << r.out;

  Bytes dat(1440, 0);
  PokePStr(dat, 0, 47, "Jane Newcomer");
  PokePStr(dat, 48 * 12, 47, "Night Owl BBS");
  PokePStr(dat, 720, 47, "John Doe");
  // The door writes kerfal.dat; the guide says KERFAL.DAT. Any case finds it.
  WriteFileBytes(tmp_ / "kerfal.dat", dat);
  Result d = RunKfnode({"show", "kerfaldat", tmp_ / "KERFAL.DAT"}, tmp_.path());
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_NE(d.out.find("2 records"), std::string::npos);
  EXPECT_NE(d.out.find("BBS name        \"Night Owl BBS\""), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("Record 2\n    Name            \"John Doe\""), std::string::npos) << d.out;
}

// One message, one record: counted in the singular.
TEST_F(KfnodeTest, ShowCountsOneInTheSingular) {
  std::vector<FixtureMessage> msgs(1);
  msgs[0].msgNum = 5;
  msgs[0].text = "hello\r";
  WriteHudson(tmp_.path(), InfoFor(msgs), msgs);
  Result m = RunKfnode({"show", "msgbase", tmp_.path()}, tmp_.path());
  ASSERT_EQ(m.code, 0) << m.err;
  EXPECT_NE(m.out.find(": 1 message (number 5)\n"), std::string::npos) << m.out;
  WriteFileBytes(tmp_ / "kerfal.dat", Bytes(720, 0));
  Result d = RunKfnode({"show", "kerfaldat", tmp_ / "kerfal.dat"}, tmp_.path());
  EXPECT_NE(d.out.find(": 1 record\n"), std::string::npos) << d.out;
}

// ---- the sysop's guide ------------------------------------------------------------

std::string SourceText(const fs::path& p) { return ReadFileText(p.string()); }

TEST(SysopGuide, NamesEveryEnvironmentVariableAndExitCodeTheProgramsUse) {
  const fs::path src = KF_SOURCE_DIR;
  const std::string guide = ReadFileText((src / "docs/SYSOP.md").string());
  ASSERT_FALSE(guide.empty()) << "docs/SYSOP.md is missing";

  // Environment variables read anywhere in the programs.
  std::set<std::string> vars;
  std::set<int> endCodes;
  const std::regex env(R"((?:getenv|EnvOr)\(\s*"([A-Z0-9_]+)\"\s*\)|"(DOOR_[A-Z_]+?)_?")");
  const std::regex end(R"(EndProgram\(\s*([0-9]+)\s*\))");
  for (const char* dir : {"platform", "runtime", "bbsfiles", "console", "display", "doorstart", "doorcfg", "door"}) {
    for (const auto& e : fs::recursive_directory_iterator(src / dir)) {
      if (e.path().extension() != ".cpp" && e.path().extension() != ".h") continue;
      std::string text = SourceText(e.path());
      for (std::sregex_iterator it(text.begin(), text.end(), env), stop; it != stop; ++it)
        vars.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
      for (std::sregex_iterator it(text.begin(), text.end(), end), stop; it != stop; ++it)
        endCodes.insert(std::stoi((*it)[1]));
    }
  }
  for (const char* must : {"RA", "COMSPEC", "SHELL", "DOOR_CONSOLE", "DOOR_COM", "DOOR_DRIVE"})
    EXPECT_TRUE(vars.count(must)) << must << " no longer read? the scan found none";
  for (const std::string& v : vars) EXPECT_NE(guide.find("`" + v), std::string::npos) << v << " is not in the guide";
  // The door's --help and its manual page name them too.
  const std::string help = RunTool({KF_BIN_DIR "/kerfal", "--help"}).out;
  const std::string page = ReadFileText((src / "docs/kerfal.1").string());
  for (const std::string& v : vars) {
    EXPECT_NE(help.find(v), std::string::npos) << v << " is not in kerfal --help";
    EXPECT_NE(page.find(v), std::string::npos) << v << " is not in kerfal(1)";
  }

  // Exit codes: the orderly ends, and every DOS error number a run-time
  // error can carry.
  const std::regex dosErr(R"(constexpr int k\w+ = ([0-9]+);)");
  std::string files = SourceText(src / "platform/files.h");
  std::set<int> codes = endCodes;
  for (std::sregex_iterator it(files.begin(), files.end(), dosErr), stop; it != stop; ++it)
    codes.insert(std::stoi((*it)[1]));
  for (int c : {0, 3, 4, 2, 5, 6, 33, 100, 101, 106, 203, 255}) EXPECT_TRUE(codes.count(c)) << c;
  for (int c : codes) EXPECT_NE(guide.find("| " + std::to_string(c) + " |"), std::string::npos)
      << "exit code " << c << " has no row in the guide's table";
  // The table's rows stand in the order of their codes.
  const size_t table = guide.find("| Code | Meaning |");
  ASSERT_NE(table, std::string::npos);
  std::vector<int> rows;
  std::istringstream lines(guide.substr(table));
  std::string l;
  std::getline(lines, l);  // the head
  std::getline(lines, l);  // its rule
  while (std::getline(lines, l) && l.rfind("|", 0) == 0)
    if (std::smatch m; std::regex_search(l, m, std::regex(R"(^\| ([0-9]+) \|)"))) rows.push_back(std::stoi(m[1]));
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << "exit codes out of order";
  EXPECT_EQ(rows.size(), codes.size());
}

}  // namespace
}  // namespace kf::test
