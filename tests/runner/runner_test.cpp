// The external program runner: the substitution codes, the call record out
// and back in, the directory, USERON.BBS, the chat request and the time
// spent outside the door.
#include "runtime/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "bbsfiles/nodefiles.h"
#include "bbsfiles/raconfig.h"
#include "console/guards.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/line.h"
#include "platform/process.h"
#include "runtime/callrecord.h"
#include "runtime/com.h"
#include "runtime/comsetup.h"
#include "runtime/slots.h"
#include "runtime/terminal.h"
#include "tests/support/caller.h"
#include "tests/support/fake_clock.h"
#include "tests/support/pty.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace kf {
namespace {

class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

class SubstituteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ExitInfo().Clear();
    ExitInfo().Set(ei::UserName, "John van Dam");
    ExitInfo().Set(ei::BaudRate, 38400);
    ExitInfo().Set(ei::MinutesAllowed, 25);
    ExitInfo().Set(ei::UserRecordNumber, -2);
    Frame().nodeNumber = 3;
    Frame().portDigit = 1;
    Terminal().ansiMode = true;
  }
};

TEST_F(SubstituteTest, Codes) {
  EnvVar comspec("COMSPEC", "C:\\COMMAND.COM");
  struct Case {
    const char* command;
    const char* program;
    const char* params;
  } cases[] = {
      {"*C", "C:\\COMMAND.COM", ""},
      {"DOOR.EXE *n *t", "DOOR.EXE", "3 25"},
      {"PROG *X*N", "PROG", "*X3"},
      {"PROG *F *L", "PROG", "John van Dam"},
      {"PROG *B *G *P *R", "PROG", "38400 1 1 -2"},
      {"PROG *H*M*#*!*0*1*A*D.", "PROG", "."},
      {"PROG ends in *", "PROG", "ends in *"},
      {"PROG **N", "PROG", "*3"},
      {"   PROG  two  spaces", "PROG", " two  spaces"},
      {"*C /C DIR", "C:\\COMMAND.COM", "/C DIR"},
  };
  for (const auto& c : cases) {
    SubstitutedCommand s = SubstituteCommand(c.command);
    EXPECT_EQ(s.program, c.program) << c.command;
    EXPECT_EQ(s.params, c.params) << c.command;
    EXPECT_FALSE(s.programFromValue) << c.command;
  }
}

TEST_F(SubstituteTest, FlagsOfTheSwitchCodes) {
  SubstitutedCommand s = SubstituteCommand("PROG *h");
  EXPECT_TRUE(s.keepPort);
  EXPECT_FALSE(s.useHook);
  EXPECT_FALSE(s.clearChat);
  s = SubstituteCommand("PROG *m*#");
  EXPECT_FALSE(s.keepPort);
  EXPECT_TRUE(s.useHook);
  EXPECT_TRUE(s.clearChat);
  // An inserted value is never scanned again.
  ExitInfo().Set(ei::UserName, "*H*N");
  s = SubstituteCommand("PROG *F");
  EXPECT_EQ(s.params, "*H*N");
  EXPECT_FALSE(s.keepPort);
}

TEST_F(SubstituteTest, SingleWordNamesAndCutValues) {
  ExitInfo().Set(ei::UserName, "Madonna");
  EXPECT_EQ(SubstituteCommand("P *F *L").params, "Madonna Madonna");
  // The command stays a 255-character string: what grows beyond is cut.
  std::string longCmd = "P " + std::string(249, 'a') + " *B";
  EXPECT_EQ(SubstituteCommand(longCmd).text, "P " + std::string(249, 'a') + " 384");
}

TEST_F(SubstituteTest, TheInterpreterWithoutComspec) {
  EnvVar comspec("COMSPEC", nullptr);
  {
    EnvVar shell("SHELL", "/bin/bash");
    EXPECT_EQ(SubstituteCommand("*C").program, "/bin/bash");
  }
  EnvVar shell("SHELL", nullptr);
  EXPECT_EQ(SubstituteCommand("*C").program, "/bin/sh");
}

TEST_F(SubstituteTest, ACallValueNeverNamesTheProgram) {
  ExitInfo().Set(ei::UserName, "/bin/rm -rf");
  EXPECT_TRUE(SubstituteCommand("*F").programFromValue);
  EXPECT_TRUE(SubstituteCommand("  *L x").programFromValue);
  EXPECT_TRUE(SubstituteCommand("/usr/bin/*F").programFromValue);
  EXPECT_FALSE(SubstituteCommand("PROG *F").programFromValue);
  // The numbers of the call come from the BBS: a per-node program path is
  // the sysop's own command.
  for (const char* cmd : {"/doors/node*N/door", "/doors/*B/x", "/d/*P*R*T*G/door"}) {
    SubstitutedCommand s = SubstituteCommand(cmd);
    EXPECT_FALSE(s.programFromValue) << cmd;
  }
  EXPECT_EQ(SubstituteCommand("/doors/node*N/door *T").program, "/doors/node3/door");
}

// A name part that is empty or begins with blanks still stands where the
// sysop put it: it never makes the word after it the program.
TEST_F(SubstituteTest, AnEmptyOrBlankNamePartNeverMovesTheProgram) {
  struct Case {
    const char* name;
    const char* command;
    bool fromValue;
  } cases[] = {
      {"", "*F /bin/rm -rf x", true},
      {" /bin/rm", "*F *L", true},
      {"John  /bin/rm", "  *L x", true},
      {"", "/usr/bin/door*F x", true},
      {"", "DOOR.EXE *F *L", false},
      {" x", "DOOR.EXE *F", false},
  };
  for (const Case& c : cases) {
    ExitInfo().Set(ei::UserName, c.name);
    EXPECT_EQ(SubstituteCommand(c.command).programFromValue, c.fromValue)
        << "\"" << c.command << "\" with the name \"" << c.name << "\"";
  }
}

TEST(SplitParams, BlanksOnly) {
  EXPECT_EQ(SplitParams("  a  b\tc ;rm -rf $HOME `x` "),
            (std::vector<std::string>{"a", "b", "c", ";rm", "-rf", "$HOME", "`x`"}));
  EXPECT_TRUE(SplitParams("   ").empty());
}

TEST(RunProcess, NoShellNoPathAndTheExitCode) {
  test::TempDir t;
  std::string out = t / "out.txt";
  // Shell syntax in a parameter is a plain word for the program.
  int code = RunProcess("/bin/sh", {"-c", "printf '%s|' \"$@\" > " + out, "x", "a;b", "$(id)"}, {});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::ReadFileText(out), "a;b|$(id)|");
  EXPECT_EQ(RunProcess("/bin/sh", {"-c", "exit 7"}, {}), 7);
  // A bare name is not looked up along PATH.
  EXPECT_EQ(RunProcess("true", {}, {}), -1);
  EXPECT_EQ(RunProcess(t / "missing", {}, {}), -1);
}

TEST(RunProcess, VariablesGivenAreSetForTheProgramOnly) {
  test::TempDir t;
  std::string out = t / "out.txt";
  ProcessOptions opt;
  opt.env = {{"DOOR_CHARSET", "utf8"}, {"DOOR_DEL", "backspace"}};
  EXPECT_EQ(RunProcess("/bin/sh", {"-c", "echo \"$DOOR_CHARSET $DOOR_DEL\" > " + out}, opt), 0);
  EXPECT_EQ(test::ReadFileText(out), "utf8 backspace\n");
  EXPECT_EQ(getenv("DOOR_DEL"), nullptr);
}

// A Ctrl-C or Ctrl-\ the sysop types in the shell reaches the whole
// process group, the door too: the door must not end because of it, and
// afterwards the keys end the door as before.
TEST(RunProcess, InterruptKeysDuringTheRunAreTheProgramsOnly) {
  ExitChain() = ExitChainState{};
  int code = RunProgram([] {
    int ran = RunProcess("/bin/sh", {"-c", "kill -INT $PPID; kill -QUIT $PPID; exit 3"}, {});
    EXPECT_EQ(ran, 3);
    CheckTerminateSignal();
    EndProgram(7);
  });
  EXPECT_EQ(code, 7);
  code = RunProgram([] {
    raise(SIGINT);
    CheckTerminateSignal();
    EndProgram(7);
  });
  EXPECT_EQ(code, 0);
  ExitChain() = ExitChainState{};
}

// A run of a real program in a node directory.
class RunExternalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((tmp_ / "node").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tmp_ / "elsewhere").c_str(), 0755), 0);
    test::ExitInfoFixture f;
    f.securityLevel = 20;
    f.minutesAllowed = 30;
    f.wantsChat = false;
    f.statusLineMode = 10;
    f.WriteTo(tmp_ / "node/EXITINFO.BBS");
    auto& st = ExitInfoModule();
    st = ExitInfoState{};
    st.path = tmp_ / "node/EXITINFO.BBS";
    Frame().bbsFound = BbsKind::RemoteAccess;
    Frame().startDirRaw = tmp_ / "node";
    Frame().startDir = tmp_ / "node/";
    Frame().nodeNumber = 1;
    ReadExitInfo();
    RaConfig().config.Clear();
    RaConfig().systemDir = tmp_.path() + "/";
    Com() = ComState{};
    Com().localMode = true;
    Guards() = GuardState{};
    NodeFiles() = NodeFilesState{};
    saved_ = CurrentHostDir();
    ASSERT_TRUE(ChangeHostDir(tmp_ / "elsewhere"));
    Slots().runProgram = nullptr;
  }
  void TearDown() override {
    ChangeHostDir(saved_);
    Slots().runProgram = nullptr;
    SetClock(nullptr);
  }
  // A script that the runner starts (through its #! line, not a shell).
  std::string Script(const std::string& body) {
    std::string path = tmp_ / "prog.sh";
    test::WriteFileText(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }

  test::TempDir tmp_;
  std::string saved_;
};

TEST_F(RunExternalTest, TheProgramsChangesToTheCallRecordAreTakenOver) {
  ExitInfo().Set(ei::MinutesAllowed, 17);  // only in memory so far
  std::string prog = Script(
      "pwd > ran.txt\n"
      "echo \"$@\" >> ran.txt\n"
      "od -An -tu2 -j1293 -N2 EXITINFO.BBS >> ran.txt\n"
      // Level 100 (0x64) at offset 691, the chat request at 1317.
      "printf 'd\\000' | dd of=EXITINFO.BBS bs=1 seek=691 conv=notrunc 2>/dev/null\n"
      "printf '\\001' | dd of=EXITINFO.BBS bs=1 seek=1317 conv=notrunc 2>/dev/null\n");
  RunExternal(prog + " *N *T");
  std::string ran = test::ReadFileText(tmp_ / "node/ran.txt");
  EXPECT_EQ(ran.substr(0, ran.find('\n')), tmp_ / "node");
  EXPECT_NE(ran.find("1 17\n"), std::string::npos) << ran;  // node 1, 17 minutes
  EXPECT_NE(ran.find(" 17"), std::string::npos);            // the record went out first
  EXPECT_EQ(ExitInfo().Get(ei::SecurityLevel), 100);
  EXPECT_TRUE(ExitInfo().Get(ei::WantsChat));
  EXPECT_EQ(CurrentHostDir(), tmp_ / "elsewhere");
  EXPECT_FALSE(Guards().timeFrozen);
}

TEST_F(RunExternalTest, ChatRequestIsClearedWithTheHashCode) {
  std::string prog = Script("printf '\\001' | dd of=EXITINFO.BBS bs=1 seek=1317 conv=notrunc 2>/dev/null\n");
  RunExternal(prog + " *#");
  EXPECT_FALSE(ExitInfo().Get(ei::WantsChat));
}

TEST_F(RunExternalTest, TimeOutsideTheDoorIsNotCharged) {
  FakeClock clock;
  SetClock(&clock);
  Guards().idleCounting = true;
  Guards().lastTick = TickCount();
  Guards().idleTicks = 500;
  bool frozenInside = false;
  Slots().runProgram = [&](const std::string& program, const std::string& params) {
    EXPECT_EQ(program, "SHELL");
    EXPECT_EQ(params, "1");
    frozenInside = Guards().timeFrozen;
    clock.Advance(600LL * 1000000000);  // ten minutes in the shell
  };
  RunExternal("SHELL *N*M");
  EXPECT_TRUE(frozenInside);
  CheckCall();
  EXPECT_EQ(ExitInfo().Get(ei::MinutesAllowed), 30);
  EXPECT_EQ(Guards().minuteTicks, 0);
  EXPECT_EQ(Guards().idleTicks, 0);
  EXPECT_EQ(Guards().idleMark, 0);
}

TEST_F(RunExternalTest, WithoutAHookStarMRunsTheProgram) {
  std::string prog = Script("touch ran.txt\n");
  RunExternal(prog + " *M");
  EXPECT_TRUE(test::FileExists(tmp_ / "node/ran.txt"));
}

TEST_F(RunExternalTest, AProgramNamedByACallValueIsNotRun) {
  std::string prog = Script("touch ran.txt\n");
  ExitInfo().Set(ei::UserName, prog);
  RunExternal("*F");
  EXPECT_FALSE(test::FileExists(tmp_ / "node/ran.txt"));
}

TEST_F(RunExternalTest, AProgramInAPerNodeDirectoryRuns) {
  ASSERT_EQ(mkdir((tmp_ / "node1").c_str(), 0755), 0);
  std::string path = tmp_ / "node1/door.sh";
  test::WriteFileText(path, "#!/bin/sh\necho \"$@\" > ran.txt\n");
  chmod(path.c_str(), 0755);
  RunExternal(tmp_ / "node*N/door.sh *N");
  EXPECT_EQ(test::ReadFileText(tmp_ / "node/ran.txt"), "1\n");
}

TEST_F(RunExternalTest, AMissingProgramIsNotReported) {
  RunExternal(tmp_ / "no-such-program");
  EXPECT_EQ(ExitInfo().Get(ei::SecurityLevel), 20);
  EXPECT_EQ(CurrentHostDir(), tmp_ / "elsewhere");
}

TEST_F(RunExternalTest, OnlyThisLinesUserOnRecordChanges) {
  test::UserOnRecord a, me, b;
  a.name = "Alice";
  a.line = 1;
  a.city = "Delft";
  me.name = "John Doe";
  me.line = 3;
  me.city = "Old";
  b.name = "Bob";
  b.line = 2;
  b.city = "Gouda";
  b.Poke(150, 0xAB);
  test::Bytes file = test::UserOnFile({a, me, b});
  test::WriteFileBytes(tmp_ / "UserOn.BBS", file);
  std::memcpy(NodeFiles().userOn.data(), file.data() + 214, 214);
  NodeFiles().userOnFound = true;
  NodeFiles().userOnIndex = 1;
  // The program changes the caller's city in the call record.
  std::string prog = Script(
      "printf '\\005Breda' | dd of=EXITINFO.BBS bs=1 seek=277 conv=notrunc 2>/dev/null\n");
  RunExternal(prog);
  test::Bytes after = test::ReadFileBytes(tmp_ / "UserOn.BBS");
  ASSERT_EQ(after.size(), file.size());
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 214, file.begin()));
  EXPECT_TRUE(std::equal(after.begin() + 428, after.end(), file.begin() + 428));
  EXPECT_EQ(test::PStrAt(after, 214 + 75), "Breda");
}

// A caller on a stream line: the program finds the line as fd:N in its
// DOOR_COM1 and reaches the caller on that descriptor, after everything the
// door wrote; the door reads the line again afterwards.
class HandOverTest : public RunExternalTest {
 protected:
  void OpenLine(const std::string& address) {
    com_.reset();
    com_ = std::make_unique<EnvVar>("DOOR_COM1", address.c_str());
    Com() = ComState{};
    Com().localMode = false;
    EnvVar charset("DOOR_CHARSET", "cp437");
    ComSetPort(0);
    ComInit();
    ASSERT_NE(ComOpenLine(), nullptr);
  }
  void TearDown() override {
    Com().line.reset();
    Com() = ComState{};
    com_.reset();
    RunExternalTest::TearDown();
  }
  std::string Probe() const { return std::string(KF_BIN_DIR) + "/kf_lineprobe"; }
  std::string Report() { return test::ReadFileText(tmp_ / "node/report.txt"); }

  std::unique_ptr<EnvVar> com_;
};

TEST_F(HandOverTest, AStreamLineReachesTheProgramAsADescriptor) {
  struct Case {
    const char* kind;
    bool telnet, tcp;
  } cases[] = {{"fd:N", false, false}, {"telnet:fd:N", true, false}, {"tcp:", false, true},
               {"telnet:tcp:", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    test::SocketPair pair;
    test::LoopbackListener listener;
    test::CallerEnd caller;
    std::string prefix = c.telnet ? "telnet:" : "";
    if (c.tcp) {
      OpenLine(prefix + "tcp:127.0.0.1:" + std::to_string(listener.Port()));
      caller = test::CallerEnd(listener.Accept());
    } else {
      OpenLine(prefix + "fd:" + std::to_string(pair.ours));
      caller = test::CallerEnd(dup(pair.peer));
    }
    const int lineFd = ComLineFd();
    ASSERT_GT(lineFd, 2);
    ComSendString("door first;");
    RunExternal(Probe() + " FROM-THE-PROGRAM report.txt");
    ComSendString("door again");
    ComWaitSent();
    EXPECT_TRUE(caller.ReadUntil("door first;FROM-THE-PROGRAMdoor again")) << caller.Received();
    std::string report = Report();
    EXPECT_EQ(report.substr(0, report.find('\n')), "DOOR_COM1=" + prefix + "fd:" + std::to_string(lineFd));
    // The door's descriptor is back in its own hands, read again.
    ASSERT_TRUE(caller.Send("k"));
    EXPECT_TRUE(test::WaitUntil([] { return ComCharReady(); }));
    EXPECT_EQ(ComReadChar(), 'k');
    Com().line.reset();
  }
}

// Standard input and output that are one socket go to the program as a
// copy numbered 3 or above (its own standard input and output are the
// sysop's terminal), closed again once the program has ended. Run in a
// child process, whose standard input and output can be the socket.
TEST_F(HandOverTest, AStdioLineIsHandedOnAsACopyAbove2) {
  test::SocketPair pair;
  test::CallerEnd caller(dup(pair.peer));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(pair.ours, 0);
    dup2(pair.ours, 1);
    OpenLine("stdio");
    RunExternal(Probe() + " FROM-THE-PROGRAM report.txt");
    std::string first = Report().substr(0, Report().find('\n'));
    if (first.rfind("DOOR_COM1=fd:", 0) != 0) _exit(10);
    int handed = std::atoi(first.c_str() + 13);
    if (handed <= 2) _exit(11);
    // The copy was closed once the program had ended.
    _exit(fcntl(handed, F_GETFD) == -1 ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << Report();
  EXPECT_TRUE(caller.ReadUntil("FROM-THE-PROGRAM")) << caller.Received();
}

TEST(LineHandOver, ADeviceKeepsItsNameAndTwoPipesGiveNoLine) {
  // A device (a pty here) is opened by the program itself, by its name.
  test::Pty pty;
  ASSERT_TRUE(pty.Ok());
  Line device(ParseLineAddress(pty.slave));
  ASSERT_TRUE(device.Open());
  CallerLine::HandOverLine h = device.HandOver();
  EXPECT_EQ(h.fd, -1);
  EXPECT_FALSE(h.setValue);
  device.Close();

  // Standard input and output on two pipes are not one stream.
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    Line line(ParseLineAddress("stdio"));
    if (!line.Open()) _exit(10);
    CallerLine::HandOverLine s = line.HandOver();
    _exit(s.fd == -1 && s.setValue && s.value.empty() ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

}  // namespace
}  // namespace kf
