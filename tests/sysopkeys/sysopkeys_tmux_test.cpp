// The sysop keys typed on the local console of a real door in a tmux pane,
// with a caller connected over TCP: the pages, the security and paging
// prompts, the time keys, a sysop command, the DOS shell, the lock-out,
// and the same bytes from the caller triggering none of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/node.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf::test {
namespace {

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class SysopKeysPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    socket_ = node_.Root() + "/tmux.sock";
    // The caller: the door connects to this port when it opens COM1.
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listen_, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listen_, 1), 0);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  void TearDown() override {
    if (started_) Tmux("kill-server");
    if (caller_ >= 0) close(caller_);
    if (listen_ >= 0) close(listen_);
  }

  void Start() {
    node_.exitInfo.baudRate = 38400;
    node_.exitInfo.securityLevel = 20;
    node_.exitInfo.minutesAllowed = 30;
    node_.exitInfo.statusLineMode = 1;
    node_.config.logFileName = node_.InSystem("RA.LOG");
    node_.config.sysopCommands[0] = node_.Root() + "/cmd.sh one";
    node_.WriteFiles();
    WriteFileBytes(node_.InSystem("LIMITS.RA"), LimitsFile({{75, 120, {}}}));
    WriteFileText(node_.Root() + "/cmd.sh", "#!/bin/sh\necho \"$@\" > " + node_.Root() + "/cmd.txt\n");
    chmod((node_.Root() + "/cmd.sh").c_str(), 0755);

    std::string door = "cd " + Quote(node_.NodeDir()) + " && unset DOOR_CONSOLE; KF_TESTDOOR=waitkey SHELL=/bin/sh " +
                       "DOOR_COM1=tcp:127.0.0.1:" + std::to_string(port_) + " " + Quote(node_.ProgramPath()) +
                       " 2> " + Quote(node_.Root() + "/stderr") + "; echo $? > " + Quote(node_.Root() + "/rc") +
                       "; sleep 60";
    std::string cmd = "LANG=C.UTF-8 tmux -u -S " + Quote(socket_) +
                      " -f /dev/null new-session -d -x 80 -y 25 " + Quote("sh -c " + Quote(door));
    ASSERT_EQ(system(cmd.c_str()), 0);
    started_ = true;
    pollfd p{listen_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << ReadFileText(node_.Root() + "/stderr");
    caller_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(caller_, 0);
  }

  std::string Tmux(const std::string& args) {
    std::string cmd = "tmux -S " + Quote(socket_) + " " + args + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }
  void Keys(const std::string& keys) { Tmux("send-keys -t 0 " + keys); }
  std::string Capture() { return Tmux("capture-pane -p -N -t 0"); }
  bool Shows(const std::string& text, int ms = 5000) {
    return WaitFor([&] { return Capture().find(text) != std::string::npos; }, ms);
  }
  // What the caller received so far.
  const std::string& Received() {
    char buf[4096];
    for (;;) {
      pollfd p{caller_, POLLIN, 0};
      if (poll(&p, 1, 0) != 1) break;
      ssize_t n = read(caller_, buf, sizeof buf);
      if (n <= 0) break;
      received_.append(buf, size_t(n));
    }
    return received_;
  }
  bool CallerGot(const std::string& text) {
    return WaitFor([&] { return Received().find(text) != std::string::npos; });
  }

  Node node_;
  std::string socket_;
  bool started_ = false;
  int listen_ = -1, caller_ = -1, port_ = 0;
  std::string received_;
};

TEST_F(SysopKeysPane, LocalHotKeysActAndTheCallersBytesDoNot) {
  Start();
  ASSERT_TRUE(Shows("John Doe of Amsterdam at 38400 bps")) << Capture() << ReadFileText(node_.Root() + "/stderr");
  ASSERT_TRUE(Shows("Security: 20    Time: 30 mins"));

  // Function keys switch the pages.
  Keys("F2");
  EXPECT_TRUE(Shows("Voice#: 020-7654321")) << Capture();
  Keys("F9");
  EXPECT_TRUE(Shows("ALT: [C]hat [E]dit")) << Capture();
  Keys("F1");
  EXPECT_TRUE(Shows("John Doe of Amsterdam")) << Capture();

  // Alt-S 7 5 Enter: level 75 with LIMITS.RA's 120 minutes.
  Keys("M-s");
  EXPECT_TRUE(Shows("Enter new security: 20_")) << Capture();
  Keys("7 5 Enter");
  EXPECT_TRUE(Shows("Security: 75    Time: 120 mins")) << Capture();

  // Alt-O N: paging on, stored for the other lines.
  Keys("M-o");
  EXPECT_TRUE(Shows("Paging options: Paging Hours/Off/oN. (H/O/N)")) << Capture();
  Keys("n");
  EXPECT_TRUE(WaitFor([&] { return ReadFileText(node_.InSystem("PageStat.RA")) == "3\r\n"; }));
  EXPECT_TRUE(Shows("[PAGE ON]")) << Capture();

  // Alt-N toggles the sysop-next flag and redraws.
  Keys("M-n");
  EXPECT_TRUE(Shows("[SN]")) << Capture();
  Keys("M-n");
  EXPECT_TRUE(WaitFor([&] { return Capture().find("[SN]") == std::string::npos; })) << Capture();

  // Cursor up gives a minute, cursor down takes one.
  Keys("Up");
  EXPECT_TRUE(Shows("Time: 121 mins")) << Capture();
  Keys("Down");
  EXPECT_TRUE(Shows("Time: 120 mins")) << Capture();

  // Alt-F1 runs the first sysop command.
  Keys("M-F1");
  EXPECT_TRUE(WaitFor([&] { return ReadFileText(node_.Root() + "/cmd.txt") == "one\n"; }));
  EXPECT_TRUE(Shows("John Doe of Amsterdam")) << Capture();

  // The caller sends the same bytes: Alt-S, Alt-Q, cursor up, F1. They are
  // keys for the door, never hot keys.
  std::string bytes("\0\x1F\0\x10\x1B[A\0\x3B", 9);
  ASSERT_EQ(write(caller_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  EXPECT_TRUE(CallerGot("[KEY 59]")) << Received();
  EXPECT_NE(Received().find("[KEY 0]\r\n[KEY 31]\r\n[KEY 0]\r\n[KEY 16]\r\n[KEY 0]\r\n[KEY 72]"),
            std::string::npos)
      << Received();
  EXPECT_TRUE(Shows("Security: 75    Time: 120 mins")) << Capture();
  EXPECT_EQ(Capture().find("Enter new security"), std::string::npos);

  // Alt-J: a shell in the pane, and the screen back afterwards.
  Keys("M-j");
  EXPECT_TRUE(WaitFor([&] { return Capture().find("John Doe of Amsterdam") == std::string::npos; }))
      << Capture();
  Keys("-l " + Quote("echo SHELLRAN > shell.txt; exit"));
  Keys("Enter");
  EXPECT_TRUE(WaitFor([&] { return ReadFileText(node_.InNode("shell.txt")) == "SHELLRAN\n"; }));
  EXPECT_TRUE(Shows("John Doe of Amsterdam")) << Capture();
  EXPECT_TRUE(Shows("[KEY 59]")) << Capture();  // the door's own text is back too
  EXPECT_TRUE(Shows("Security: 75    Time: 120 mins")) << Capture();

  // Alt-L: the lock-out ends the call with level 0 and no time left.
  Keys("M-l");
  ASSERT_TRUE(WaitFor([&] { return !ReadFileText(node_.Root() + "/rc").empty(); }, 10000))
      << Capture() << ReadFileText(node_.Root() + "/stderr");
  EXPECT_EQ(ReadFileText(node_.Root() + "/rc"), "0\n");
  EXPECT_TRUE(CallerGot("Sorry, but your access to this system has been suspended by the sysop."));
  Bytes ei = ReadFileBytes(node_.InNode("EXITINFO.BBS"));
  ASSERT_EQ(ei.size(), kExitInfoBytes);
  EXPECT_EQ(U16At(ei, off::kSecurityLevel), 0);
  EXPECT_EQ(U16At(ei, off::kMinutesAllowed), 0);
  EXPECT_NE(ReadFileText(node_.InSystem("RA.LOG")).find("User disconnected after lockout message."),
            std::string::npos);
}

}  // namespace
}  // namespace kf::test
