// What ends a program stays readable: each program runs on a terminal
// (tmux) as the sysop starts it, its own screen on the terminal's alternate
// screen; once it has ended and that screen is gone, the terminal still
// shows why it stopped, each line once.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/kerfal_cfg.h"
#include "tests/support/node.h"
#include "tests/support/programs.h"
#include "tests/support/ra_files.h"
#include "tests/support/tmux.h"

namespace kf::test {
namespace {

// The pane's text with the lines a long message was broken into (the
// later ones indented by two) joined again.
std::string Unwrapped(const std::string& text) { return std::regex_replace(text, std::regex("\n  "), " "); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// program in dir, on a terminal of 80 by 25, without RA or a line of the
// environment this test runs in.
std::unique_ptr<TmuxPane> OnTerminal(const std::string& program, const std::string& dir,
                                     const std::map<std::string, std::string>& env = {}) {
  PaneOptions o;
  o.cwd = dir;
  o.env = env;
  return std::make_unique<TmuxPane>("unset RA DOOR_COM1; exec " + ShellQuote(program), o);
}

// The node's door at the sysop's keyboard: a local call.
struct LocalNode {
  Node node{"kerfal"};
  LocalNode() {
    node.exitInfo.baudRate = 0;
    node.config.logFileName = node.InSystem("RA.LOG");
    node.CopyDoorScreens();
  }
  std::unique_ptr<TmuxPane> Start() {
    node.WriteFiles();
    return OnTerminal(node.ProgramPath(), node.NodeDir());
  }
};

struct EndCase {
  const char* what;
  std::function<std::unique_ptr<TmuxPane>(TempDir&)> start;
  int code;
  std::vector<std::string> shown;  // texts on the terminal afterwards, each once
};

std::vector<EndCase> Ends() {
  return {
      {"the door without CONFIG.RA",
       [](TempDir& dir) { return OnTerminal(KF_BIN_DIR "/kerfal", dir.path()); },
       0,
       {" \u25A0 No BBS system detected, halting !",
        "CONFIG.RA is not in " + std::string("{dir}") + "/ (the start directory) and RA is not set: start "
        "the door in the node directory, or set RA to the Remote Access system directory."}},
      {"kfsetup with a letter on line 26",
       [](TempDir& dir) {
         std::string cfg;
         for (int line = 1; line <= 61; ++line) cfg += (line == 26 ? "x" : "") + std::string("\r\n");
         WriteFileText(dir.path() + "/kerfal.cfg", cfg);
         return OnTerminal(KF_BIN_DIR "/kfsetup", dir.path());
       },
       106,
       {"reading {dir}/kerfal.cfg, line 26: the line holds no number."}},
      {"kfchange with a letter on line 30",
       [](TempDir& dir) {
         std::string cfg;
         for (int line = 1; line <= 30; ++line) cfg += (line == 30 ? "x" : "") + std::string("\r\n");
         WriteFileText(dir.path() + "/kerfal.cfg", cfg);
         return OnTerminal(KF_BIN_DIR "/kfchange", dir.path());
       },
       106,
       {"reading {dir}/kerfal.cfg, line 30: the line holds no number."}},
  };
}

TEST(AfterTheEnd, TheReasonStaysOnTheTerminalOnce) {
  if (!TmuxPane::Available()) GTEST_SKIP() << "no tmux";
  for (const EndCase& c : Ends()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::unique_ptr<TmuxPane> pane = c.start(dir);
    ASSERT_EQ(pane->WaitForExit(), c.code) << pane->Text();
    const std::string text = Unwrapped(pane->Text());
    for (std::string want : c.shown) {
      want = std::regex_replace(want, std::regex("\\{dir\\}"), dir.path());
      EXPECT_EQ(Count(text, want), 1u) << want << "\n" << pane->Text();
    }
  }
}

// A run-time error of the door: the line naming the file and the error
// stays; the log has it too.
TEST(AfterTheEnd, TheDoorsRunTimeErrorStaysOnTheTerminal) {
  if (!TmuxPane::Available()) GTEST_SKIP() << "no tmux";
  LocalNode n;
  std::string cfg;
  for (int line = 1; line <= 30; ++line) cfg += "1\r\n";
  WriteFileText(n.node.DoorDir() + "/KERFAL.CFG", cfg);
  std::unique_ptr<TmuxPane> pane = n.Start();
  ASSERT_EQ(pane->WaitForExit(), 100) << pane->Text();
  const std::string text = Unwrapped(pane->Text());
  const std::string note = ": reading " + n.node.DoorDir() +
                           "/KERFAL.CFG: it has 30 lines, the earlier 30-line layout: convert it with "
                           "KFCHANGE in the door's directory, then set the field positions with KFSETUP.";
  EXPECT_EQ(Count(text, note), 1u) << pane->Text();
  EXPECT_TRUE(std::regex_search(text, std::regex("Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}: reading")))
      << pane->Text();
  EXPECT_NE(ReadFileText(n.node.InSystem("RA.LOG")).find(note), std::string::npos);
}

// A warning the door goes on with (a level LIMITS.RA gives no time): after
// the sysop ends the call with Alt-Q it is on the terminal; the call record
// carries the status line page the call came with.
TEST(AfterTheEnd, AWarningOfTheCallStaysAndAltQHandsBackTheStatusPage) {
  if (!TmuxPane::Available()) GTEST_SKIP() << "no tmux";
  LocalNode n;
  n.node.exitInfo.statusLineMode = 3;
  WriteFileText(n.node.DoorDir() + "/KERFAL.CFG", KerfalCfg{}.Text());
  WriteFileBytes(n.node.SystemDir() + "/limits.ra", LimitsFile({{50, 60, {}}}));
  std::unique_ptr<TmuxPane> pane = n.Start();
  ASSERT_TRUE(pane->WaitFor("05-06-70")) << pane->Text();
  EXPECT_FALSE(pane->Screen().Contains("LIMITS.RA")) << "not over the caller's screen";
  pane->Keys({"M-q"});
  ASSERT_EQ(pane->WaitForExit(), 0) << pane->Text();
  const std::string warning =
      "LIMITS.RA gives security level 20 no time (no record at or below it): the BBS may hang up the "
      "caller right after the door. Add a LIMITS.RA record for it.";
  EXPECT_EQ(Count(Unwrapped(pane->Text()), warning), 1u) << pane->Text();
  // Broken at blanks to the terminal's 80 columns.
  for (const std::string& row : pane->Screen().rows) EXPECT_LE(row.size(), 80u) << row;
  EXPECT_EQ(int(U8At(ReadFileBytes(n.node.InNode("EXITINFO.BBS")), off::kStatusLineMode)), 3);
}

}  // namespace
}  // namespace kf::test
