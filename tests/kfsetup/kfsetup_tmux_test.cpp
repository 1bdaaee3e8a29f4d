// KFSETUP driven as the sysop drives it: in a terminal (tmux), keys typed,
// the screen read back, and kerfal.cfg checked afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "doorcfg/doorcfg.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// One tmux server of its own per test, 80 by 25, UTF-8.
class Tmux {
 public:
  // env: assignments put in front of the program (e.g. for the sanitizers).
  explicit Tmux(const std::string& dir, const std::string& env = "")
      : sock_("kfsetup-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {
    std::string cmd = "cd " + Quote(dir) + " && " + env + " " KF_BIN_DIR "/kfsetup; echo EXIT=$?; sleep 60";
    Shell("LANG=C.UTF-8 tmux -L " + sock_ + " -u new-session -d -s t -x 80 -y 25 " + Quote(cmd));
  }
  ~Tmux() { Kill(); }
  void Kill() { Shell("tmux -L " + sock_ + " kill-server 2>/dev/null"); }
  // The process id of the program the pane's shell runs.
  int ProgramPid() {
    std::string shell = Shell("tmux -L " + sock_ + " list-panes -t t -F '#{pane_pid}'");
    return std::atoi(Shell("pgrep -P " + std::to_string(std::atoi(shell.c_str())) + " kfsetup").c_str());
  }
  void Type(const std::string& text) {
    if (!text.empty()) Shell("tmux -L " + sock_ + " send-keys -t t -l " + Quote(text));
  }
  void Key(const std::string& name) { Shell("tmux -L " + sock_ + " send-keys -t t " + name); }
  std::vector<std::string> Screen() {
    std::string s = Shell("tmux -L " + sock_ + " capture-pane -t t -p");
    std::vector<std::string> rows;
    std::stringstream ss(s);
    std::string line;
    while (std::getline(ss, line)) rows.push_back(line);
    rows.resize(25);
    return rows;
  }
  // Waits until the screen shows text and has stopped changing (a screen
  // reaches the terminal in many writes); the screen then.
  bool WaitFor(const std::string& text, std::vector<std::string>* screen = nullptr) {
    for (int i = 0; i < 100; ++i) {
      auto rows = Screen();
      for (const auto& r : rows)
        if (r.find(text) != std::string::npos) {
          if (screen) *screen = Settled(rows);
          return true;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::vector<std::string> Settled(std::vector<std::string> rows) {
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      auto now = Screen();
      if (now == rows) break;
      rows = std::move(now);
    }
    return rows;
  }

 private:
  std::string sock_;
  static inline int count_ = 0;
};

// The text of a screen row from column col (1-based), n characters, as
// tmux shows it (UTF-8: characters are counted, not bytes).
std::string At(const std::vector<std::string>& rows, int row, int col, int n) {
  const std::string& r = rows[size_t(row - 1)];
  std::string out;
  int c = 1;
  for (size_t i = 0; i < r.size();) {
    size_t len = 1;
    auto b = uint8_t(r[i]);
    if (b >= 0xF0)
      len = 4;
    else if (b >= 0xE0)
      len = 3;
    else if (b >= 0xC0)
      len = 2;
    if (c >= col && c < col + n) out += r.substr(i, len);
    i += len;
    ++c;
  }
  while (c < col + n) {  // tmux drops trailing blanks
    if (c >= col) out += ' ';
    ++c;
  }
  return out;
}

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

// The values typed into the fields of the three forms, in order.
struct Answers {
  std::vector<std::string> form1;  // 13 fields
  std::vector<std::string> form2;  // 12 fields (13 with the password tries)
  std::vector<std::string> form3;  // 34 fields
};

void TypeFields(Tmux& t, const std::vector<std::string>& values) {
  for (const auto& v : values) {
    t.Type(v);
    t.Key("Enter");
  }
}

const std::string kLight = "\u2591";  // the fill character as the terminal shows it

TEST(KfSetup, FormsAppearAndTypedValuesAreWritten) {
  test::TempDir dir;
  Tmux t(dir.path());
  std::vector<std::string> s;
  ASSERT_TRUE(t.WaitFor("Setup Kerfal", &s)) << "form 1";
  EXPECT_EQ(At(s, 1, 1, 1), "\u2554");
  EXPECT_EQ(At(s, 22, 80, 1), "\u255D");
  EXPECT_EQ(At(s, 2, 22, 12), "Setup Kerfal");
  EXPECT_EQ(At(s, 5, 7, 8), "Language");
  EXPECT_EQ(At(s, 17, 7, 34), "SET Flag for SysOp  (D1 - D8)    :");
  EXPECT_EQ(At(s, 23, 70, 8), "Continue");
  EXPECT_EQ(At(s, 5, 45, 1), kLight) << "the first field waits at column 45";

  TypeFields(t, {"2", "20", "100", "y", "Y", "A1A3", "b3", "", "D1D2D3D4", "A1", "", "C5", ""});
  ASSERT_TRUE(t.WaitFor("RESET Flag for User   (A1 - A8)", &s)) << "form 2";
  EXPECT_EQ(At(s, 14, 7, 32), "not answered all the questions :");
  TypeFields(t, {"A2", "", "", "", "", "B8", "", "", "Your computer?", "Your modem?", "Your city?"});
  t.Type("n");
  t.Key("Enter");
  ASSERT_TRUE(t.WaitFor("Ask for Password X times (1-10):", &s)) << "the tries appear after N";
  TypeFields(t, {"3"});
  ASSERT_TRUE(t.WaitFor("X cord. :", &s)) << "form 3";
  for (auto [row, label] : {std::pair{5, "2   X cord. :     Y cord. :              Adres"},
                            std::pair{13, "10  X cord. :     Y cord. :              (OK J/N)"},
                            std::pair{20, "17  X cord. :     Y cord. :              (OK J/N)"}})
    EXPECT_EQ(At(s, row, 7, int(std::string(label).size())), label);
  std::vector<std::string> pos;
  for (int k = 1; k <= 17; ++k) {
    pos.push_back(std::to_string(k + 10));
    pos.push_back(std::to_string(k + 2));
  }
  TypeFields(t, pos);
  ASSERT_TRUE(t.WaitFor("OK  ??   (Y/N)", &s));
  EXPECT_EQ(At(s, 21, 35, 14), "OK  ??   (Y/N)");
  t.Type("x");  // ignored
  t.Type("Y");
  ASSERT_TRUE(t.WaitFor("EXIT=0"));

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

void EnterThroughEverything(Tmux& t, bool triesShown) {
  for (int i = 0; i < 13; ++i) t.Key("Enter");
  ASSERT_TRUE(t.WaitFor("RESET Flag for User"));
  for (int i = 0; i < (triesShown ? 13 : 12); ++i) t.Key("Enter");
  ASSERT_TRUE(t.WaitFor("X cord. :"));
  for (int i = 0; i < 34; ++i) t.Key("Enter");
  ASSERT_TRUE(t.WaitFor("OK  ??   (Y/N)"));
}

TEST(KfSetup, RefuseIsStoredAsTwoAndShownAsN) {
  test::TempDir dir;
  std::vector<std::string> lines(61);
  lines[0] = "old header";
  lines[25] = "2";
  lines[26] = "7";
  lines[22] = "A question that is far longer than twenty-five characters";
  WriteCfg(dir / "kerfal.cfg", lines);
  Tmux t(dir.path());
  ASSERT_TRUE(t.WaitFor("Setup Kerfal"));
  for (int i = 0; i < 13; ++i) t.Key("Enter");
  ASSERT_TRUE(t.WaitFor("RESET Flag for User"));
  for (int i = 0; i < 12; ++i) t.Key("Enter");
  std::vector<std::string> s;
  ASSERT_TRUE(t.WaitFor("Ask for Password X times", &s)) << "admit N: the tries are asked";
  EXPECT_EQ(At(s, 14, 40, 1), "N") << "line 26 holding 2 shows N";
  EXPECT_EQ(At(s, 10, 21, 26), "A question that is far lo ") << "cut to 25 in its field";
  EXPECT_EQ(At(s, 15, 40, 1), "7");
  t.Key("Enter");  // tries
  ASSERT_TRUE(t.WaitFor("X cord. :"));
  for (int i = 0; i < 34; ++i) t.Key("Enter");
  ASSERT_TRUE(t.WaitFor("OK  ??   (Y/N)"));
  t.Type("j");
  ASSERT_TRUE(t.WaitFor("EXIT=0"));
  auto got = ReadLines(dir / "kerfal.cfg");
  ASSERT_EQ(got.size(), 61u);
  EXPECT_EQ(got[0], "KERFAL CFG FILE");
  EXPECT_EQ(got[22], "A question that is far lo");
  EXPECT_EQ(got[25], "2");
  EXPECT_EQ(got[26], "7");
}

TEST(KfSetup, WithoutAFileYesWritesEmptyLinesAndAdmit) {
  test::TempDir dir;
  Tmux t(dir.path());
  ASSERT_TRUE(t.WaitFor("Setup Kerfal"));
  EnterThroughEverything(t, false);
  t.Type("y");
  ASSERT_TRUE(t.WaitFor("EXIT=0"));
  std::vector<std::string> want(61);
  want[0] = "KERFAL CFG FILE";
  want[25] = "1";
  EXPECT_EQ(ReadLines(dir / "kerfal.cfg"), want);
}

TEST(KfSetup, NoAtTheConfirmationShowsTheValuesAgain) {
  test::TempDir dir;
  Tmux t(dir.path());
  ASSERT_TRUE(t.WaitFor("Setup Kerfal"));
  t.Type("1");
  t.Key("Enter");
  t.Type("55");
  t.Key("Enter");
  for (int i = 0; i < 11; ++i) t.Key("Enter");
  ASSERT_TRUE(t.WaitFor("RESET Flag for User"));
  for (int i = 0; i < 12; ++i) t.Key("Enter");
  ASSERT_TRUE(t.WaitFor("X cord. :"));
  for (int i = 0; i < 34; ++i) t.Key("Enter");
  ASSERT_TRUE(t.WaitFor("OK  ??   (Y/N)"));
  t.Type("N");
  std::vector<std::string> s;
  ASSERT_TRUE(t.WaitFor("Level for Normal users", &s));
  t.Key("Enter");  // the language field; the level field shows its value next
  ASSERT_TRUE(t.WaitFor("55", &s));
  EXPECT_EQ(At(s, 6, 45, 5), "55" + kLight + kLight + kLight) << "the value as last entered";
  EXPECT_EQ(At(s, 5, 45, 1), "1");
  EXPECT_FALSE(std::ifstream(dir / "kerfal.cfg").good()) << "nothing written after N";
}

TEST(KfSetup, ALetterOnLineTwentySixIsError106) {
  test::TempDir dir;
  std::vector<std::string> lines(61);
  lines[25] = "x";
  WriteCfg(dir / "kerfal.cfg", lines);
  Tmux t(dir.path());
  EXPECT_TRUE(t.WaitFor("EXIT=106"));
}

TEST(KfSetup, WithoutATerminalItSaysSoAndEndsWithOne) {
  test::TempDir dir;
  std::string out = Shell("cd " + Quote(dir.path()) + " && DOOR_CONSOLE=none " KF_BIN_DIR "/kfsetup 2>&1 </dev/null; echo EXIT=$?");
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
  Tmux t(dir.path(), "ASAN_OPTIONS=detect_leaks=0");
  ASSERT_TRUE(t.WaitFor("Setup Kerfal"));
  int pid = t.ProgramPid();
  ASSERT_GT(pid, 0);
  t.Kill();
  // Gone, or ended and waiting to be reaped by whoever adopted it.
  auto ended = [pid] {
    if (kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
  };
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ended();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "kfsetup waits on after its terminal hung up";
  if (!gone) kill(pid, SIGKILL);
  EXPECT_FALSE(std::ifstream(dir / "kerfal.cfg").good()) << "nothing written";
}

}  // namespace
}  // namespace kf
