// The inter-node message NODEn.RA, which other lines, other programs and
// other callers write, shown with the text codes in the channel as the door
// has them: every byte shows as itself and nothing in it acts, ^A still
// waits for Enter, and the file is gone before its first byte is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bbsfiles/raconfig.h"
#include "display/nodemessage.h"
#include "runtime/runner.h"
#include "tests/support/display_fixture.h"
#include "tests/support/fault_plan.h"
#include "tests/support/ra_files.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kClear = ":\b \b\x1b[0;36m\x1b[2J\x1b[H";

// The system calls as they are, except that every write to the caller's
// line notes whether the message file still existed then.
class WatchedSends : public FaultPlan {
 public:
  explicit WatchedSends(fs::path file) : file_(std::move(file)) {}
  ssize_t Send(int fd, const void* buf, size_t n, int flags) override {
    if (n > 0 && fs::exists(file_)) ++sendsWhileThere_;
    return FaultPlan::Send(fd, buf, n, flags);
  }
  int sendsWhileThere_ = 0;

 private:
  fs::path file_;
};

class NodeMessageData : public DisplayRuntimeTest {
 protected:
  void SetUp() override {
    DisplayRuntimeTest::SetUp();
    Slots().showNodeMessage = ShowNodeMessage;
    RaConfig().config.Set(cfg::MultiLine, 1);
    Frame().nodeNumber = 3;
    ExitInfo().Set(ei::UserName, "John Smith");
    Slots().runProgram = [this](const std::string& program, const std::string&) { ran_ = program; };
  }
  void TearDown() override {
    Slots().runProgram = nullptr;
    DisplayRuntimeTest::TearDown();
  }
  fs::path File(const std::string& name = "NODE3.RA") const { return system_ / name; }
  void WriteMessage(const std::string& text) { test::WriteFileText(File(), text); }
  std::string Log() const {
    std::ifstream in(CaselessPath(home_ / "ZOBU.LOG"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string ran_;
};

// Each code another line could leave in the file: the caller sees its bytes
// (control bytes as "?"), no file is sent, no program runs, the line is not
// hung up, no colour or cursor sequence goes out, and the file was gone
// before the first byte of the message left.
TEST_F(NodeMessageData, NoCodeInItActs) {
  struct Case {
    const char* name;
    std::string text;   // NODE3.RA
    std::string shown;  // what the caller gets between the two screen clears
  };
  const Case cases[] = {
      {"a file to display", "\x0b!/etc/passwd|\r\n", "?!/etc/passwd|\r\n"},
      {"a program to run", "\x18/bin/sh -c reboot|\r\n", "?/bin/sh -c reboot|\r\n"},
      {"a hang-up", "bye\x0bX\r\n", "bye?X\r\n"},
      {"caller values", "\x06" "A \x0b" "W \x0b]068\r\n", "?A ?W ?]068\r\n"},
      {"backquote codes", "`A12:red `S: `G1,1: ``\r\n", "`A12:red `S: `G1,1: ``\r\n"},
      {"escape sequences", "\x1b[2J\x1b[1;31mred\x1b[6n\r\n", "?[2J?[1;31mred?[6n\r\n"},
      {"AVATAR commands", "\x16\x08\x05\x09\x16\x07\x19x\x05\x0c\r\n", "???????x??\r\n"},
      {"a wait and a bell", "\x17\x07" "end\r\n", "??end\r\n"},
      {"high characters stay", "\xc9\xcd\xbb caf\x82\r\n", "\xc9\xcd\xbb caf\x82\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RaConfig().config.Set(cfg::TextCommands, 1);
    WriteMessage(c.text);
    Sent();
    ran_.clear();
    // Nothing here waits for a key: a message that did would end the test.
    polls_ = 0;
    onPoll_ = [](int polls) {
      if (polls > 100000) throw std::runtime_error("the message waited for a key");
    };
    {
      WatchedSends sends(File());
      ClearScreen();
      EXPECT_EQ(Sent(), kClear + c.shown + kClear);
      EXPECT_EQ(sends.sendsWhileThere_, 0);
    }
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_EQ(ran_, "");
    EXPECT_TRUE(ComCarrier());
    EXPECT_EQ(Terminal().remoteAttr, 3);  // as the clear left it
  }
}

// ^A still waits for Enter: what comes before it is on the caller's screen
// by then, the keys before Enter are dropped, and the file is gone already.
TEST_F(NodeMessageData, WaitForEnterStaysAndTheFileIsGoneMeanwhile) {
  WriteMessage("Line one\r\nPress Enter\x01 thanks\x0bX\r\n");
  bool thereDuringTheWait = true;
  std::string shownByThen;
  onPoll_ = [&](int) {
    if (shownByThen.empty() && Screen().At(1, 2).ch == 'P') {
      thereDuringTheWait = fs::exists(File());
      shownByThen = LocalText(2).substr(0, 11);
      Type("ab\r");
    }
  };
  ClearScreen();
  EXPECT_EQ(shownByThen, "Press Enter");
  EXPECT_FALSE(thereDuringTheWait);
  EXPECT_EQ(Sent(), kClear + "Line one\r\nPress Enter thanks?X\r\n" + kClear);
  EXPECT_FALSE(KeyWaiting());  // "a" and "b" went with the wait
  EXPECT_TRUE(ComCarrier());
}

// A file that cannot be deleted is renamed aside before it is shown, so that
// it never shows again; one that can be neither is not shown at all. Both
// are logged.
TEST_F(NodeMessageData, AFileThatCannotBeDeletedIsMovedAsideOrNotShown) {
  struct Case {
    const char* name;
    bool renameFails;
    bool shown;
    std::string logged;
  };
  const Case cases[] = {
      {"renamed aside", false, true, "NODE3.RA could not be deleted (error 5); it was renamed to "},
      {"neither", true, false, "NODE3.RA could not be deleted (error 5) nor renamed (error 5); it was not shown."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(CaselessPath(home_ / "ZOBU.LOG"));
    fs::remove(File("node3.old"));
    WriteMessage("once\r\n");
    Sent();
    {
      FaultPlan plan;
      plan.Add({.call = SysCall::Unlink, .path = "NODE3.RA", .times = 0, .error = EACCES});
      if (c.renameFails) plan.Add({.call = SysCall::Rename, .path = "NODE3.RA", .times = 0, .error = EPERM});
      ClearScreen();
      ClearScreen();
    }
    const std::string sent = Sent();
    EXPECT_EQ(Count(sent, "once"), c.shown ? 1u : 0u) << sent;
    EXPECT_EQ(fs::exists(File()), c.renameFails);
    EXPECT_EQ(fs::exists(File("node3.old")), !c.renameFails);
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    if (!c.renameFails) {
      EXPECT_NE(Log().find(system_ / "node3.old"), std::string::npos) << Log();
    }
  }
}

}  // namespace
}  // namespace kf::test
