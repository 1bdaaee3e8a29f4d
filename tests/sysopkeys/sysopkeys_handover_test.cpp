// A sysop command run by Alt-F1 on the door's own console (a pseudo-
// terminal as DOOR_CONSOLE) while the caller is on a socket pair
// (DOOR_COM1=fd:N): the program finds the caller's line in its DOOR_COM1,
// writes to the caller, and inherits no other descriptor of the door, nor
// any the BBS left open in the door (sockets and files on 3, 4 and 7) or
// this test's own parent did; the door goes on reading the line afterwards. Alt-F2 runs a door built on
// this runtime, which talks to the same caller.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/node.h"
#include "tests/support/programs.h"
#include "tests/support/pty.h"
#include "tests/support/ra_files.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/wait.h"

namespace kf::test {
namespace {

constexpr char kAltF1[] = "\x1b[1;3P";
constexpr char kAltF2[] = "\x1b[1;3Q";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(SysopCommandOnAStreamLine, TheProgramWritesToTheCallerThroughItsDoorCom) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet:fd:N" : "fd:N");
    Node node;
    Pty console;  // the sysop's terminal
    ASSERT_TRUE(console.Ok());
    node.exitInfo.baudRate = 38400;  // a remote caller
    // The commands run in the node directory; the programs lie beside it
    // (a sysop command has room for short paths only).
    const std::string report = node.Root() + "/report.txt";
    std::filesystem::copy_file(std::string(KF_BIN_DIR) + "/kf_lineprobe", node.Root() + "/probe");
    node.config.sysopCommands[0] = "../probe FROM-THE-PROGRAM ../report.txt";
    // A door of this runtime as the second command, with a console of none.
    const std::string child = node.Root() + "/child.sh";
    WriteFileText(child, "#!/bin/sh\nKF_TESTDOOR='writeln:CHILD DOOR ON THE LINE' DOOR_CONSOLE=none exec " +
                             ShellQuote(std::string(KF_BIN_DIR) + "/kf_testdoor") + "\n");
    chmod(child.c_str(), 0755);
    node.config.sysopCommands[1] = "../child.sh";
    node.WriteFiles();

    RunOptions o;
    o.caller = true;
    o.telnet = telnet;
    o.env["DOOR_CONSOLE"] = console.slave;
    o.env["TERM"] = "xterm";
    o.env["KF_TESTDOOR"] = "writeln:READY;waitkey";
    o.strayFds = {{3, ""}, {4, node.Root() + "/bbs-users.dat"}, {7, ""}};
    DoorProcess door = node.Run(o);
    ASSERT_TRUE(door.ReadUntil("READY")) << door.Stderr();
    // The local screen shows it too: the console is up and reads keys.
    ASSERT_TRUE(console.ReadUntil("READY"));

    console.ReadAvailable();
    console.ClearReceived();
    console.Type(kAltF1);
    ASSERT_TRUE(door.ReadUntil("FROM-THE-PROGRAM")) << door.Received() << door.Stderr();
    {
      // On the caller's screen: the door's cleared screen with the command's
      // line, then the program's text below it.
      VtermScreen screen;
      screen.Feed(door.Received());
      EXPECT_EQ(screen.RowText(2).substr(0, 17), "FROM-THE-PROGRAM ") << screen.RowText(1);
    }
    ASSERT_TRUE(WaitUntil([&] { return Lines(ReadFileText(report)).size() >= 1; }));
    std::vector<std::string> lines = Lines(ReadFileText(report));
    const std::string want = std::string("DOOR_COM1=") + (telnet ? "telnet:" : "") + "fd:";
    ASSERT_EQ(lines[0].rfind(want, 0), 0u) << lines[0];
    const std::string fd = lines[0].substr(want.size());
    // The line is the one descriptor above 2 that the program has.
    ASSERT_EQ(lines.size(), 2u) << ReadFileText(report);
    EXPECT_EQ(lines[1].rfind(fd + " socket:[", 0), 0u) << ReadFileText(report);

    // The door has its console back once it draws its screen again (the
    // alternate screen, after it has dropped what the program left in the
    // terminal's input); a key typed earlier would be dropped with that.
    ASSERT_TRUE(console.ReadUntil("\x1b[?1049h")) << console.Received();
    console.ClearReceived();
    console.Type(kAltF2);
    EXPECT_TRUE(door.ReadUntil("CHILD DOOR ON THE LINE")) << door.Received() << door.Stderr();
    ASSERT_TRUE(console.ReadUntil("\x1b[?1049h")) << console.Received();

    console.ReadAvailable();
    // The door reads the line again.
    door.ClearReceived();
    ASSERT_TRUE(door.Send("x"));
    EXPECT_TRUE(door.ReadUntil("[KEY 120]")) << door.Received();
    ASSERT_TRUE(door.Send("q"));
    EXPECT_EQ(door.Wait(), 0) << door.Stderr();
  }
}

}  // namespace
}  // namespace kf::test
