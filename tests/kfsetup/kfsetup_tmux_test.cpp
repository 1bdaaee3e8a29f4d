// KFSETUP driven as the sysop drives it: in a terminal (tmux), keys typed,
// the screen read back, and kerfal.cfg checked afterwards. Every check of
// the screen first waits until the screen shows what it checks: a form is
// painted piece by piece.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "doorcfg/doorcfg.h"
#include "tests/support/programs.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"

namespace kf {
namespace {

using test::PaneScreen;
using test::TmuxPane;

// KFSETUP in the door directory dir, in a pane of 80 by 25.
std::unique_ptr<TmuxPane> StartKfSetup(const std::string& dir, const std::map<std::string, std::string>& env = {}) {
  test::PaneOptions o;
  o.cwd = dir;
  o.env = env;
  return std::make_unique<TmuxPane>("exec " + test::ShellQuote(KF_BIN_DIR "/kfsetup"), o);
}

// A screen condition: each cell text at its row and column.
struct CellText {
  int row, col;
  std::string text;
};
// The number of cells a UTF-8 text takes (one per character).
int CellCount(const std::string& text) {
  int n = 0;
  for (unsigned char b : text) n += (b & 0xC0) != 0x80;
  return n;
}
bool ShowsAll(const PaneScreen& s, const std::vector<CellText>& cells) {
  for (const CellText& c : cells)
    if (s.Cells(c.row, c.col, CellCount(c.text)) != c.text) return false;
  return true;
}
// Waits until the pane shows all cells; the screen then in *s.
bool WaitForCells(TmuxPane& t, const std::vector<CellText>& cells, PaneScreen* s) {
  return t.WaitUntil([&cells](const PaneScreen& now) { return ShowsAll(now, cells); }, test::kPatienceMs, s);
}
bool WaitForText(TmuxPane& t, const std::string& text) { return t.WaitFor(text); }

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find("\r\n", i);
    if (j == std::string::npos) {
      ADD_FAILURE() << "a line without CR LF";
      break;
    }
    lines.push_back(s.substr(i, j - i));
    i = j + 2;
  }
  return lines;
}

void TypeFields(TmuxPane& t, const std::vector<std::string>& values) {
  for (const auto& v : values) {
    t.Type(v);
    t.Keys({"Enter"});
  }
}

void PressEnter(TmuxPane& t, int times) { t.Keys(std::vector<std::string>(size_t(times), "Enter")); }

const std::string kLight = "\u2591";  // the fill character as the terminal shows it

TEST(KfSetup, FormsAppearAndTypedValuesAreWritten) {
  test::TempDir dir;
  auto t = StartKfSetup(dir.path());
  PaneScreen s;
  // Form 1 painted, the first field waiting at column 45.
  const std::vector<CellText> form1 = {{1, 1, "\u2554"},
                                       {22, 80, "\u255D"},
                                       {2, 22, "Setup Kerfal"},
                                       {5, 7, "Language"},
                                       {17, 7, "SET Flag for SysOp  (D1 - D8)    :"},
                                       {23, 70, "Continue"},
                                       {5, 45, kLight}};
  ASSERT_TRUE(WaitForCells(*t, form1, &s)) << "form 1\n" << s.Joined();

  TypeFields(*t, {"2", "20", "100", "y", "Y", "A1A3", "b3", "", "D1D2D3D4", "A1", "", "C5", ""});
  ASSERT_TRUE(WaitForCells(*t, {{14, 7, "not answered all the questions :"}}, &s)) << "form 2\n" << s.Joined();
  EXPECT_TRUE(s.Contains("RESET Flag for User   (A1 - A8)")) << s.Joined();
  TypeFields(*t, {"A2", "", "", "", "", "B8", "", "", "Your computer?", "Your modem?", "Your city?"});
  t->Type("n");
  t->Keys({"Enter"});
  ASSERT_TRUE(WaitForText(*t, "Ask for Password X times (1-10):")) << "the tries appear after N\n" << t->Text();
  TypeFields(*t, {"3"});
  const std::vector<CellText> form3 = {{5, 7, "2   X cord. :     Y cord. :              Adres"},
                                       {13, 7, "10  X cord. :     Y cord. :              (OK J/N)"},
                                       {20, 7, "17  X cord. :     Y cord. :              (OK J/N)"}};
  ASSERT_TRUE(WaitForCells(*t, form3, &s)) << "form 3\n" << s.Joined();
  std::vector<std::string> pos;
  for (int k = 1; k <= 17; ++k) {
    pos.push_back(std::to_string(k + 10));
    pos.push_back(std::to_string(k + 2));
  }
  TypeFields(*t, pos);
  ASSERT_TRUE(WaitForCells(*t, {{21, 35, "OK  ??   (Y/N)"}}, &s)) << s.Joined();
  t->Type("x");  // ignored
  t->Type("Y");
  ASSERT_EQ(t->WaitForExit(), 0) << t->Text();

  std::vector<std::string> want = {"KERFAL CFG FILE", "2", "20", "100", "y", "Y", "A1A3", "b3", "", "D1D2D3D4",
                                   "A1", "", "C5", "", "A2", "", "", "", "", "B8", "", "",
                                   "Your computer?", "Your modem?", "Your city?", "2", "3"};
  for (int k = 1; k <= 17; ++k) want.push_back(std::to_string(k + 10));
  for (int k = 1; k <= 17; ++k) want.push_back(std::to_string(k + 2));
  EXPECT_EQ(ReadLines(dir / "kerfal.cfg"), want);

  // The door reads the same values.
  CfgReader reader;
  ASSERT_EQ(reader.Open(dir / "kerfal.cfg"), 0);
  DoorConfig cfg;
  int bad = -1;
  ParseDoorConfig(reader, &cfg, &bad);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(cfg.Language, 2);
  EXPECT_EQ(cfg.SysopLevel, 100);
  EXPECT_TRUE(cfg.AskPassword);
  EXPECT_EQ(cfg.AdmitMode, 2);
  EXPECT_EQ(cfg.PasswordTries, 3);
  EXPECT_EQ(cfg.FieldColumn[16], 27);
  EXPECT_EQ(cfg.FieldRow[0], 3);
}

// Writes a kerfal.cfg with the given lines (index 0 = line 1).
void WriteCfg(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& l : lines) out << l << "\r\n";
}

void EnterThroughEverything(TmuxPane& t, bool triesShown) {
  PressEnter(t, 13);
  ASSERT_TRUE(WaitForText(t, "RESET Flag for User")) << t.Text();
  PressEnter(t, triesShown ? 13 : 12);
  ASSERT_TRUE(WaitForText(t, "X cord. :")) << t.Text();
  PressEnter(t, 34);
  ASSERT_TRUE(WaitForText(t, "OK  ??   (Y/N)")) << t.Text();
}

TEST(KfSetup, RefuseIsStoredAsTwoAndShownAsN) {
  test::TempDir dir;
  std::vector<std::string> lines(61);
  lines[0] = "old header";
  lines[25] = "2";
  lines[26] = "7";
  lines[22] = "A question that is far longer than twenty-five characters";
  WriteCfg(dir / "kerfal.cfg", lines);
  auto t = StartKfSetup(dir.path());
  ASSERT_TRUE(WaitForText(*t, "Setup Kerfal")) << t->Text();
  PressEnter(*t, 13);
  ASSERT_TRUE(WaitForText(*t, "RESET Flag for User")) << t->Text();
  PressEnter(*t, 12);
  PaneScreen s;
  // Admit N: the tries are asked. Line 26 holding 2 shows N, the question
  // is cut to 25 in its field, the tries show 7.
  const std::vector<CellText> values = {{14, 40, "N"}, {10, 21, "A question that is far lo "}, {15, 40, "7"}};
  ASSERT_TRUE(t->WaitUntil(
      [&values](const PaneScreen& now) { return now.Contains("Ask for Password X times") && ShowsAll(now, values); },
      test::kPatienceMs, &s))
      << s.Joined();
  t->Keys({"Enter"});  // tries
  ASSERT_TRUE(WaitForText(*t, "X cord. :")) << t->Text();
  PressEnter(*t, 34);
  ASSERT_TRUE(WaitForText(*t, "OK  ??   (Y/N)")) << t->Text();
  t->Type("j");
  ASSERT_EQ(t->WaitForExit(), 0) << t->Text();
  auto got = ReadLines(dir / "kerfal.cfg");
  ASSERT_EQ(got.size(), 61u);
  EXPECT_EQ(got[0], "KERFAL CFG FILE");
  EXPECT_EQ(got[22], "A question that is far lo");
  EXPECT_EQ(got[25], "2");
  EXPECT_EQ(got[26], "7");
}

TEST(KfSetup, WithoutAFileYesWritesEmptyLinesAndAdmit) {
  test::TempDir dir;
  auto t = StartKfSetup(dir.path());
  ASSERT_TRUE(WaitForText(*t, "Setup Kerfal")) << t->Text();
  EnterThroughEverything(*t, false);
  t->Type("y");
  ASSERT_EQ(t->WaitForExit(), 0) << t->Text();
  std::vector<std::string> want(61);
  want[0] = "KERFAL CFG FILE";
  want[25] = "1";
  EXPECT_EQ(ReadLines(dir / "kerfal.cfg"), want);
}

// The sysop's KERFAL.CFG as set up: mode 0640, or a link to a shared file.
// KFSETUP saves into the file the link names, and the link stays.
TEST(KfSetup, SavingKeepsTheModeAndASymbolicLink) {
  for (bool viaLink : {false, true}) {
    SCOPED_TRACE(viaLink ? "a link to ../shared/kerfal.cfg" : "a plain file");
    test::TempDir root;
    std::string door = root / "door", shared = root / "shared";
    ASSERT_EQ(mkdir(door.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    std::string real = viaLink ? shared + "/kerfal.cfg" : door + "/kerfal.cfg";
    std::vector<std::string> lines(61);
    lines[0] = "old header";  // KFSETUP writes its own
    lines[25] = "1";
    WriteCfg(real, lines);
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    if (viaLink) {
      ASSERT_EQ(symlink("../shared/kerfal.cfg", (door + "/kerfal.cfg").c_str()), 0);
    }

    auto t = StartKfSetup(door);
    ASSERT_TRUE(WaitForText(*t, "Setup Kerfal")) << t->Text();
    EnterThroughEverything(*t, false);
    t->Type("y");
    ASSERT_EQ(t->WaitForExit(), 0) << t->Text();

    std::vector<std::string> got = ReadLines(real);
    ASSERT_EQ(got.size(), 61u);
    EXPECT_EQ(got[0], "KERFAL CFG FILE");
    struct stat st {};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(lstat((door + "/kerfal.cfg").c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), viaLink);
    if (viaLink) {
      char text[64] = {};
      ASSERT_GT(readlink((door + "/kerfal.cfg").c_str(), text, sizeof text - 1), 0);
      EXPECT_STREQ(text, "../shared/kerfal.cfg");
    }
    EXPECT_NE(access((real + ".new").c_str(), F_OK), 0);
  }
}

TEST(KfSetup, NoAtTheConfirmationShowsTheValuesAgain) {
  test::TempDir dir;
  auto t = StartKfSetup(dir.path());
  ASSERT_TRUE(WaitForText(*t, "Setup Kerfal")) << t->Text();
  t->Type("1");
  t->Keys({"Enter"});
  t->Type("55");
  t->Keys({"Enter"});
  PressEnter(*t, 11);
  ASSERT_TRUE(WaitForText(*t, "RESET Flag for User")) << t->Text();
  PressEnter(*t, 12);
  ASSERT_TRUE(WaitForText(*t, "X cord. :")) << t->Text();
  PressEnter(*t, 34);
  ASSERT_TRUE(WaitForText(*t, "OK  ??   (Y/N)")) << t->Text();
  t->Type("N");
  ASSERT_TRUE(WaitForText(*t, "Level for Normal users")) << t->Text();
  t->Keys({"Enter"});  // the language field; the level field shows its value next
  PaneScreen s;
  // The value as last entered, and the language before it.
  ASSERT_TRUE(WaitForCells(*t, {{6, 45, "55" + kLight + kLight + kLight}, {5, 45, "1"}}, &s)) << s.Joined();
  EXPECT_FALSE(std::ifstream(dir / "kerfal.cfg").good()) << "nothing written after N";
}

TEST(KfSetup, ALetterOnLineTwentySixIsError106) {
  test::TempDir dir;
  std::vector<std::string> lines(61);
  lines[25] = "x";
  WriteCfg(dir / "kerfal.cfg", lines);
  auto t = StartKfSetup(dir.path());
  EXPECT_EQ(t->WaitForExit(), 106) << t->Text();
}

// A kerfal.cfg that is there but cannot be read is not replaced by the
// empty forms: KFSETUP stops with the error and the file stays.
TEST(KfSetup, AFileThatIsThereButUnreadableIsLeftAlone) {
  test::TempDir dir;
  std::vector<std::string> lines(61, "5");
  lines[0] = "KERFAL CFG FILE";
  WriteCfg(dir / "kerfal.cfg", lines);
  std::string before = test::ReadFileText(dir / "kerfal.cfg");
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir / "kerfal.cfg").c_str(), 0), 0);
  // As root the file must be opened by an unprivileged user to be refused.
  test::ProgramCopy program("kfsetup");
  std::string run = test::ShellQuote(program.Path());
  if (geteuid() == 0) run = "setpriv --reuid=65534 --regid=65534 --clear-groups " + run;
  test::PaneOptions o;
  o.cwd = dir.path();
  test::TmuxPane t("exec " + run, o);
  EXPECT_EQ(t.WaitForExit(), 5) << t.Text();
  EXPECT_EQ(test::ReadFileText(dir / "kerfal.cfg"), before) << "the sysop's file stays as it was";
  EXPECT_FALSE(test::ExactFileExists(dir / "kerfal.cfg.new"));
}

// A FIFO or a link to /dev/zero where kerfal.cfg is: KFSETUP ends at once
// with run-time error 5; it never waits for a writer, and the name keeps
// what it holds.
TEST(KfSetup, AFifoOrADeviceIsRefusedAndLeftAlone) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "/dev/zero");
    test::TempDir dir;
    const std::string cfg = dir / "kerfal.cfg";
    if (fifo)
      ASSERT_EQ(mkfifo(cfg.c_str(), 0644), 0);
    else
      ASSERT_EQ(symlink("/dev/zero", cfg.c_str()), 0);
    auto t = StartKfSetup(dir.path());
    EXPECT_EQ(t->WaitForExit(), 5) << t->Text();
    struct stat st {};
    ASSERT_EQ(lstat(cfg.c_str(), &st), 0);
    EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
    EXPECT_FALSE(test::ExactFileExists(dir / "kerfal.cfg.new"));
  }
}

TEST(KfSetup, WithoutATerminalItSaysSoAndEndsWithOne) {
  test::TempDir dir;
  std::string cmd = "cd " + test::ShellQuote(dir.path()) + " && DOOR_CONSOLE=none " KF_BIN_DIR
                    "/kfsetup 2>&1 </dev/null; echo EXIT=$?";
  std::string out = test::RunTool({"sh", "-c", cmd}).out;
  EXPECT_NE(out.find("needs the sysop's terminal"), std::string::npos) << out;
  EXPECT_NE(out.find("EXIT=1"), std::string::npos) << out;
  EXPECT_FALSE(std::ifstream(dir / "kerfal.cfg").good());
}

TEST(KfSetup, EndsWhenItsTerminalGoesAway) {
  test::TempDir dir;
  // The leak checker of a sanitizer build stops the world at exit with a
  // ptrace tracer of its own; the SIGCONT of a terminal hang-up can cancel
  // its stop, and it then waits for ever. This test is about the hang-up,
  // not about leaks.
  auto t = StartKfSetup(dir.path(), {{"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_TRUE(WaitForText(*t, "Setup Kerfal")) << t->Text();
  pid_t pid = t->ProcessNamed("kfsetup");
  ASSERT_GT(pid, 0);
  t->Kill();
  // Gone, or ended and waiting to be reaped by whoever adopted it.
  bool gone = test::WaitUntil([pid] { return test::ProcessEnded(pid); }, 10000);
  EXPECT_TRUE(gone) << "kfsetup waits on after its terminal hung up";
  if (!gone) kill(pid, SIGKILL);
  EXPECT_FALSE(std::ifstream(dir / "kerfal.cfg").good()) << "nothing written";
}

// Esc or Ctrl-C asks on the bottom line whether to leave without saving.
// Any other answer goes back to the field as it was: the text typed so far
// and the cursor in it stay, and the next key edits on. Y (or J) ends with
// exit code 0, kerfal.cfg as it was; at the confirmation too.
TEST(KfSetup, EscOrCtrlCLeavesWithoutSavingAfterAYes) {
  const std::string kAsk = "Leave without saving (Y/N)?";
  struct Case {
    const char* what;
    std::string key;  // tmux's name
    int atField;      // Enter presses before it: 0 the language, -1 the confirmation
    std::string yes;
  };
  const Case cases[] = {
      {"Esc at a field", "Escape", 1, "y"},
      {"Ctrl-C at a field", "C-c", 2, "Y"},
      {"Esc at the confirmation", "Escape", -1, "J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    std::vector<std::string> lines(61, "");
    lines[0] = "KERFAL CFG FILE";
    lines[2] = "20";
    lines[25] = "1";
    WriteCfg(dir / "kerfal.cfg", lines);
    const std::string before = test::ReadFileText(dir / "kerfal.cfg");
    auto t = StartKfSetup(dir.path());
    ASSERT_TRUE(WaitForText(*t, "Setup Kerfal")) << t->Text();
    PaneScreen s;
    if (c.atField >= 0) {
      PressEnter(*t, c.atField);
      // Half a value typed, the cursor moved back into it.
      t->Type("3");
      t->Keys({"Left"});
      ASSERT_TRUE(WaitForCells(*t, {{5 + c.atField, 45, "3"}}, &s)) << s.Joined();
    } else {
      EnterThroughEverything(*t, false);
    }
    t->Keys({c.key});
    ASSERT_TRUE(WaitForCells(*t, {{25, 1, kAsk}}, &s)) << s.Joined();
    t->Type("n");  // anything but yes: back where it was
    ASSERT_TRUE(t->WaitUntil([&](const PaneScreen& now) { return now.Row(25).empty(); }, test::kPatienceMs, &s))
        << s.Joined();
    if (c.atField >= 0) {
      t->Type("4");  // inserted before the 3: the field kept its text and cursor
      ASSERT_TRUE(WaitForCells(*t, {{5 + c.atField, 45, "43" + kLight}}, &s)) << s.Joined();
    } else {
      EXPECT_TRUE(s.Contains("OK  ??   (Y/N)")) << s.Joined();
    }
    t->Keys({c.key});
    ASSERT_TRUE(WaitForCells(*t, {{25, 1, kAsk}}, &s)) << s.Joined();
    t->Type(c.yes);
    EXPECT_EQ(t->WaitForExit(), 0) << t->Text();
    EXPECT_EQ(test::ReadFileText(dir / "kerfal.cfg"), before) << "the file stays as it was";
    EXPECT_FALSE(test::ExactFileExists(dir / "kerfal.cfg.new"));
  }
}

// Esc followed at once by a letter is that letter with Alt, as before:
// nothing is asked, and Alt-Q does not end KFSETUP.
TEST(KfSetup, EscWithALetterIsAltAndAsksNothing) {
  test::TempDir dir;
  auto t = StartKfSetup(dir.path());
  ASSERT_TRUE(WaitForText(*t, "Setup Kerfal")) << t->Text();
  t->Keys({"M-q"});
  t->Type("1");
  PaneScreen s;
  ASSERT_TRUE(WaitForCells(*t, {{5, 45, "1"}}, &s)) << s.Joined();
  EXPECT_FALSE(s.Contains("Leave without saving")) << s.Joined();
  EXPECT_FALSE(t->ExitCode().has_value());
}

// The levels of form 1 against LIMITS.RA in the directory RA names: a level
// without time there is named below the fields as soon as its field is
// left, and again on the terminal after KFSETUP has saved.
TEST(KfSetup, ALevelWithoutTimeInLimitsRaIsNamedUnderTheFields) {
  test::TempDir dir, ra;
  test::WriteFileBytes(ra.path() + "/LIMITS.RA", test::LimitsFile({{10, 0, {}}, {50, 60, {}}}));
  auto t = StartKfSetup(dir.path(), {{"RA", ra.path()}});
  ASSERT_TRUE(WaitForText(*t, "Setup Kerfal")) << t->Text();
  TypeFields(*t, {"2", "20"});
  const std::string warning20 =
      "LIMITS.RA gives security level 20 no time (its record has 0 minutes): the BBS may hang up the caller "
      "right after the door. Add a LIMITS.RA record for it.";
  auto rowsText = [](const PaneScreen& now) {
    std::string text;
    for (int row = 18; row <= 21; ++row) text += now.Cells(row, 3, 76);
    return std::regex_replace(text, std::regex(" +"), " ");
  };
  PaneScreen s;
  ASSERT_TRUE(t->WaitUntil([&](const PaneScreen& now) { return rowsText(now).find(warning20) != std::string::npos; },
                           test::kPatienceMs, &s))
      << s.Joined();
  // The visiting sysop's level has time; the warning of the other stays.
  TypeFields(*t, {"50"});
  ASSERT_TRUE(WaitForCells(*t, {{7, 45, "50"}}, &s)) << s.Joined();
  EXPECT_NE(rowsText(s).find(warning20), std::string::npos) << s.Joined();
  // A level with time: the rows are empty again.
  EnterThroughEverything(*t, false);
  t->Type("N");
  ASSERT_TRUE(WaitForText(*t, "Level for Normal users")) << t->Text();
  t->Keys({"Enter"});
  t->Type("50");
  t->Keys({"Enter"});
  ASSERT_TRUE(WaitForCells(*t, {{6, 45, "50" + kLight}}, &s)) << s.Joined();
  ASSERT_TRUE(t->WaitUntil([&](const PaneScreen& now) { return rowsText(now) == " "; }, test::kPatienceMs, &s))
      << s.Joined();
  // Back to 20 and saved: the warning stays on the terminal afterwards.
  EnterThroughEverything(*t, false);
  t->Type("N");
  ASSERT_TRUE(WaitForText(*t, "Level for Normal users")) << t->Text();
  t->Keys({"Enter"});
  t->Type("20");
  EnterThroughEverything(*t, false);
  t->Type("Y");
  ASSERT_EQ(t->WaitForExit(), 0) << t->Text();
  const std::string after = std::regex_replace(t->Text(), std::regex("\n  "), " ");
  EXPECT_NE(after.find(warning20), std::string::npos) << t->Text();
  EXPECT_EQ(ReadLines(dir / "kerfal.cfg")[2], "20");
}

// Without RA, or without LIMITS.RA there, nothing is said.
TEST(KfSetup, WithoutLimitsRaNothingIsSaid) {
  for (bool withRa : {false, true}) {
    SCOPED_TRACE(withRa ? "RA without LIMITS.RA" : "no RA");
    test::TempDir dir, ra;
    std::map<std::string, std::string> env;
    if (withRa) env["RA"] = ra.path();
    auto t = StartKfSetup(dir.path(), env);
    ASSERT_TRUE(WaitForText(*t, "Setup Kerfal")) << t->Text();
    TypeFields(*t, {"2", "20", "50"});
    PaneScreen s;
    ASSERT_TRUE(WaitForCells(*t, {{7, 45, "50"}}, &s)) << s.Joined();
    EnterThroughEverything(*t, false);
    EXPECT_FALSE(t->Screen().Contains("LIMITS.RA"));
    t->Type("Y");
    ASSERT_EQ(t->WaitForExit(), 0) << t->Text();
    EXPECT_EQ(t->Text().find("LIMITS.RA"), std::string::npos) << t->Text();
  }
}

}  // namespace
}  // namespace kf
