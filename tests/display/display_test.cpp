// Text file display through the real output channel: which file a caller
// gets, the more prompt with its three answers, the page counting of form
// feeds and long lines, stop keys and nested displays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "doorstart/bbssetup.h"
#include "platform/files.h"
#include "tests/support/display_fixture.h"
#include "tests/support/ral_writer.h"

namespace kf::test {
namespace {

void WriteFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  ForgetDirectoryListings();  // written behind the file layer's back
}

std::string Lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) {
    char b[32];
    snprintf(b, sizeof b, "Line %02d\r\n", i);
    s += b;
  }
  return s;
}

class CurrentDir {
 public:
  explicit CurrentDir(const std::string& dir) : old_(get_current_dir_name()) {
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~CurrentDir() {
    EXPECT_EQ(chdir(old_), 0);
    free(old_);
  }

 private:
  char* old_;
};

constexpr const char* kPrompt = "Continue? [Yes/no/=]";

// ---- file selection ------------------------------------------------------

class SelectionTest : public DisplayRuntimeTest {
 protected:
  void SetUp() override {
    DisplayRuntimeTest::SetUp();
    Language().record.Set(lang::TextFileDir, langDir_.path());
    RaConfig().config.Set(cfg::TextFilePath, textDir_.path());
  }
  // Puts "<where>:<file>" into the file, so the display tells which one came.
  void Make(const std::string& dir, const std::string& file) {
    WriteFile(dir + "/" + file, "[" + file + "@" + Label(dir) + "]");
  }
  std::string Label(const std::string& dir) {
    if (dir == langDir_.path()) return "D1";
    if (dir == home_.path()) return "D2";
    if (dir == cwd_.path()) return "D3";
    return "D4";
  }
  std::string Shown(const std::string& name) {
    CurrentDir here(cwd_.path());
    result_ = DisplayFile(name, "", false);
    std::string s = Sent();
    size_t a = s.find('['), b = s.find(']');
    return a == std::string::npos || b == std::string::npos ? "" : s.substr(a + 1, b - a - 1);
  }
  TempDir langDir_, cwd_, textDir_;
  uint8_t result_ = 0;
};

TEST_F(SelectionTest, PlainTextInHomeDirForAnAnsiCaller) {
  Make(home_.path(), "NEWS.ASC");
  Make(cwd_.path(), "NEWS.ANS");
  Make(textDir_.path(), "NEWS.ANS");
  EXPECT_EQ(Shown("NEWS"), "NEWS.ASC@D2");
  EXPECT_EQ(result_, 0);
}

TEST_F(SelectionTest, OrderWithinTheLanguageDirectory) {
  struct Case {
    const char* what;
    Mode mode;
    bool rip;
    std::vector<std::string> files;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"AVATAR over ANSI", Mode::Avatar, false, {"M.AVT", "M.ANS"}, "M.AVT@D1"},
      {"ZBU over both", Mode::Avatar, false, {"M.ZBU", "M.AVT", "M.ANS"}, "M.ZBU@D1"},
      {"ANSI caller, no AVATAR", Mode::Ansi, false, {"M.AVT", "M.ANS"}, "M.ANS@D1"},
      {"ANSI caller with only .ASC", Mode::Ansi, false, {"M.ASC", "M.AVT"}, "M.ASC@D1"},
      {"plain caller: .ASC over .ZBU", Mode::Plain, false, {"M.ZBU", "M.ASC"}, "M.ASC@D1"},
      {"plain caller: .ZBU kept without .ASC", Mode::Plain, false, {"M.ZBU"}, "M.ZBU@D1"},
      {"RIP over ZBU", Mode::Ansi, true, {"M.ZBU", "M.RIP", "M.ANS"}, "M.RIP@D1"},
      {"RIP caller without .RIP", Mode::Ansi, true, {"M.ANS"}, "M.ANS@D1"},
      {"lower-case names", Mode::Ansi, false, {"m.ans"}, "m.ans@D1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* ext : {"ZBU", "RIP", "AVT", "ANS", "ASC"}) {
      unlink((langDir_ / (std::string("M.") + ext)).c_str());
      unlink((langDir_ / (std::string("m.") + ext)).c_str());
    }
    for (const auto& f : c.files) Make(langDir_.path(), f);
    Make(home_.path(), "M.ZBU");  // never reached while D1 has one
    SetMode(c.mode);
    Terminal().ansiMode = c.mode != Mode::Plain;  // AVATAR callers are ANSI callers too
    ExitInfo().Set(ei::RipActive, c.rip);
    EXPECT_EQ(Shown("M"), c.want);
  }
}

TEST_F(SelectionTest, LaterDirectoriesAndTheBareName) {
  Make(textDir_.path(), "B.ANS");
  Make(cwd_.path(), "B");
  EXPECT_EQ(Shown("B"), "B.ANS@D4");
  unlink((textDir_ / "B.ANS").c_str());
  EXPECT_EQ(Shown("B"), "B@D3");
  Make(cwd_.path(), "B.ASC");
  EXPECT_EQ(Shown("B"), "B.ASC@D3");
}

TEST_F(SelectionTest, NameWithPathOrExtensionIsOpenedAsItStands) {
  Make(home_.path(), "kerfal-1.ans");
  Make(home_.path(), "kerfal-1.ans.ASC");
  EXPECT_EQ(Shown(home_ / "kerfal-1.ans"), "kerfal-1.ans@D2");
  EXPECT_EQ(Shown(home_ / "KERFAL-1.ANS"), "kerfal-1.ans@D2");  // names without regard to case

  CurrentDir here(cwd_.path());
  Sent();
  EXPECT_EQ(DisplayFile(home_ / "kerfal-9.ans", "sS", true), 1);
  EXPECT_EQ(Sent(), "");
  EXPECT_FALSE(Display().displayActive);
  EXPECT_EQ(DisplayFile("NOTHERE", "", false), 1);
  EXPECT_EQ(Sent(), "");
}

// ---- paging ----------------------------------------------------------------

class PagingTest : public DisplayRuntimeTest {
 protected:
  uint8_t Show(const std::string& text, const std::string& keys, bool paging = true) {
    WriteFile(home_ / "page.asc", text);
    Type(keys);
    uint8_t r = DisplayFile(home_ / "page.asc", "", paging);
    sent_ = Sent();
    return r;
  }
  // The text the caller received before the first prompt.
  std::string BeforePrompt() const { return sent_.substr(0, sent_.find(kPrompt)); }
  std::string sent_;
};

TEST_F(PagingTest, YesShowsTheRest) {
  EXPECT_EQ(Show(Lines(1, 30), "Y"), 0);
  EXPECT_EQ(Count(sent_, kPrompt), 1u);
  std::string before = BeforePrompt();
  EXPECT_NE(before.find("Line 23\r\n"), std::string::npos);
  EXPECT_EQ(before.find("Line 24"), std::string::npos);
  EXPECT_NE(sent_.find("Line 30\r\n"), std::string::npos);
  // The prompt is erased with one backspace, blank, backspace per character.
  size_t after = sent_.find(kPrompt) + strlen(kPrompt);
  std::string erase;
  for (size_t i = 0; i < strlen(kPrompt); ++i) erase += "\b \b";
  EXPECT_NE(sent_.find(erase, after), std::string::npos);
  EXPECT_LT(sent_.find(erase, after), sent_.find("Line 24"));
}

TEST_F(PagingTest, EnterCountsAsYesAndEveryPageAsks) {
  EXPECT_EQ(Show(Lines(1, 60), "\ry"), 0);
  EXPECT_EQ(Count(sent_, kPrompt), 2u);
  size_t second = sent_.find(kPrompt, sent_.find(kPrompt) + 1);
  EXPECT_NE(sent_.rfind("Line 46\r\n", second), std::string::npos);
  EXPECT_EQ(sent_.substr(0, second).find("Line 47"), std::string::npos);
}

TEST_F(PagingTest, NonStopAsksNoMore) {
  EXPECT_EQ(Show(Lines(1, 80), "="), 0);
  EXPECT_EQ(Count(sent_, kPrompt), 1u);
  EXPECT_NE(sent_.find("Line 80\r\n"), std::string::npos);
}

TEST_F(PagingTest, NoEndsWithTwo) {
  EXPECT_EQ(Show(Lines(1, 30), "xn"), 2);  // keys that answer nothing are passed over
  EXPECT_EQ(Count(sent_, kPrompt), 1u);
  EXPECT_EQ(sent_.find("Line 24"), std::string::npos);
  EXPECT_FALSE(Display().displayActive);
  EXPECT_EQ(Channel().stopKeys, "");
}

TEST_F(PagingTest, FormFeedGivesTheNextPageOneLineMore) {
  EXPECT_EQ(Show("\f" + Lines(1, 30), "Y"), 0);
  std::string before = BeforePrompt();
  EXPECT_NE(before.find("Line 24\r\n"), std::string::npos);
  EXPECT_EQ(before.find("Line 25"), std::string::npos);
}

TEST_F(PagingTest, LongLineCountsAsTwo) {
  EXPECT_EQ(Show(std::string(81, '#') + "\r\n" + Lines(2, 30), "Y"), 0);
  std::string before = BeforePrompt();
  EXPECT_NE(before.find("Line 22\r\n"), std::string::npos);
  EXPECT_EQ(before.find("Line 23"), std::string::npos);
}

TEST_F(PagingTest, WithoutPagingNoPrompt) {
  EXPECT_EQ(Show(Lines(1, 60), "", false), 0);
  EXPECT_EQ(Count(sent_, kPrompt), 0u);
  ExitInfo().Set(ei::ScreenLines, 1);  // no room on a page: shown without paging
  EXPECT_EQ(Show(Lines(1, 60), "", true), 0);
  EXPECT_EQ(Count(sent_, kPrompt), 0u);
}

TEST_F(PagingTest, PromptOfTheLanguageFileAndColours) {
  test::TempDir files;
  test::WriteRalFileSparse(files / "l.ral", {{68, {"JNX Meer? [Ja/nee/X]", 0}}});
  test::WriteLanguageRa(start_ / "LANGUAGE.RA", {{"Nederlands", files / "l.ral", ""}});
  ExitInfo().Set(ei::UserLanguage, 1);
  Channel().installed = false;
  SelectLanguage();
  Channel().installed = true;
  SetLocalAttr(0x1E);
  EXPECT_EQ(Show(Lines(1, 30), "yx"), 0);
  EXPECT_EQ(Count(sent_, "Meer? [Ja/nee/X]"), 1u);
  EXPECT_EQ(LocalAttr(), 0x1E);  // the colour is put back after the prompt
  VtermScreen vt;
  vt.Feed(sent_);
  EXPECT_EQ(vt.Attr(1, vt.CursorY() - 1), 0x1E);
}

// ---- stop keys ---------------------------------------------------------------

TEST_F(DisplayRuntimeTest, StopKeyEndsTheDisplayAndPurgesTheLine) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Some text of the file, line " + std::to_string(i) + "\r\n";
  text += "THE END\r\n";
  WriteFile(home_ / "long.asc", text);
  // The caller presses S while the file goes out.
  onPoll_ = [](int n) {
    if (n == 300) Keys().remoteKeys.push_back('S');
  };
  EXPECT_EQ(DisplayFile(home_ / "long.asc", "sS", false), 83);
  std::string sent = Sent();
  EXPECT_EQ(sent.find("THE END"), std::string::npos);
  EXPECT_LT(sent.size(), text.size());
  // What the channel had already handed to the line before the key was
  // seen is purged, not sent.
  EXPECT_EQ(sent.find("line 5\r\n"), std::string::npos);
  EXPECT_EQ(LocalAll().find("THE END"), std::string::npos);
  EXPECT_EQ(Channel().stopKeys, "");
  EXPECT_FALSE(Display().displayActive);
  EXPECT_TRUE(Keys().remoteKeys.empty());
}

TEST_F(DisplayRuntimeTest, OtherKeysDoNotStopADisplay) {
  WriteFile(home_ / "f.asc", Lines(1, 40));
  onPoll_ = [](int n) {
    if (n == 50) Keys().remoteKeys.push_back('x');
  };
  EXPECT_EQ(DisplayFile(home_ / "f.asc", "sS", false), 0);
  EXPECT_NE(Sent().find("Line 40"), std::string::npos);
}

TEST_F(DisplayRuntimeTest, WithoutStopKeysATypedKeyIsTheResult) {
  WriteFile(home_ / "f.asc", Lines(1, 40));
  // Typed while the second block goes out (one poll after every write).
  static std::string log;
  log.clear();
  onPoll_ = [](int n) {
    log += std::to_string(n) + ":" + std::to_string(Keys().remoteKeys.size()) + " ";
    if (n == 2) Keys().remoteKeys.push_back('q');
  };
  EXPECT_EQ(DisplayFile(home_ / "f.asc", "", false), 'q') << log;
  EXPECT_NE(Sent().find("Line 40"), std::string::npos);  // the whole file went out
}

TEST_F(DisplayRuntimeTest, StopKeyOperations) {
  SetStopKeys("sS");
  EXPECT_FALSE(StopKeyPressed());
  Keys().remoteKeys = "a";
  EXPECT_FALSE(StopKeyPressed());  // dropped
  EXPECT_TRUE(Keys().remoteKeys.empty());
  Keys().lastKeyLocal = true;
  Keys().localKeys = "s";
  EXPECT_TRUE(StopKeyPressed());
  EXPECT_EQ(Keys().localKeys, "s");  // put back for the next GetKey
  EXPECT_EQ(TakeStopKey(), 's');
  EXPECT_EQ(Channel().stopKeys, "");
  SetStopKeys(std::string("\0sS", 3));
  EXPECT_TRUE(StopKeyPressed());  // pending
}

// ---- nested displays ----------------------------------------------------------

TEST_F(DisplayRuntimeTest, NestedDisplayKeepsTheOuterPaging) {
  WriteFile(home_ / "NEWS.ASC", Lines(101, 130));
  WriteFile(home_ / "outer.asc", Lines(1, 20) + "\x0b!NEWS|" + Lines(21, 30));
  Type("YY");
  EXPECT_EQ(DisplayFile(home_ / "outer.asc", "", true), 0);
  std::string sent = Sent();
  // The inner file is shown where the code stood, and the outer goes on.
  ASSERT_NE(sent.find("Line 101"), std::string::npos);
  ASSERT_NE(sent.find("Line 30"), std::string::npos);
  EXPECT_LT(sent.find("Line 20"), sent.find("Line 101"));
  EXPECT_LT(sent.find("Line 130"), sent.find("Line 21"));
  // The inner display pages with its own count (prompt after its 23rd
  // line); the outer one counts its own lines only (prompt after its 23rd).
  ASSERT_EQ(Count(sent, kPrompt), 2u);
  size_t first = sent.find(kPrompt), second = sent.find(kPrompt, first + 1);
  EXPECT_LT(sent.find("Line 123"), first);
  EXPECT_GT(sent.find("Line 124"), first);
  EXPECT_LT(sent.find("Line 23"), second);
  EXPECT_GT(sent.find("Line 24"), second);
  EXPECT_FALSE(Display().displayActive);
  EXPECT_EQ(Display().depth, 0);
}

TEST_F(DisplayRuntimeTest, NestedDisplayWithoutPagingWhenTheOuterHasNone) {
  WriteFile(home_ / "NEWS.ASC", Lines(101, 160));
  WriteFile(home_ / "outer.asc", "a\x0b!NEWS|b");
  EXPECT_EQ(DisplayFile(home_ / "outer.asc", "", false), 0);
  std::string sent = Sent();
  EXPECT_EQ(Count(sent, kPrompt), 0u);
  EXPECT_NE(sent.find("Line 160\r\nb"), std::string::npos);
}

TEST_F(DisplayRuntimeTest, NestedDisplaysAreBounded) {
  // A file that displays itself.
  WriteFile(home_ / "SELF.ASC", "x\x0b!" + home_ / "SELF.ASC" + "|y");
  EXPECT_EQ(DisplayFile(home_ / "SELF.ASC", "", false), 0);
  std::string sent = Sent();
  EXPECT_EQ(Count(sent, "x"), size_t(kMaxDisplayDepth));
  EXPECT_EQ(Count(sent, "y"), size_t(kMaxDisplayDepth));
  EXPECT_EQ(Display().depth, 0);
}

class DisplayCodeTest : public DisplayRuntimeTest {
 protected:
  bool answered_ = false;
};

TEST_F(DisplayCodeTest, OutsideADisplayUsesStopKeysAndPaging) {
  WriteFile(home_ / "NEWS.ASC", Lines(1, 30));
  // Keys other than the stop keys are dropped while the text flows, so the
  // caller answers once the prompt is on the screen.
  onPoll_ = [this](int) {
    if (Keys().remoteKeys.empty() && LocalAll().find(kPrompt) != std::string::npos && !answered_) {
      Keys().remoteKeys = "N";
      answered_ = true;
    }
  };
  Write("\x0b!" + home_ / "NEWS.ASC" + "|after");
  std::string sent = Sent();
  EXPECT_EQ(Count(sent, kPrompt), 1u);
  EXPECT_EQ(sent.find("Line 24"), std::string::npos);
  EXPECT_NE(sent.find("after"), std::string::npos);
  EXPECT_TRUE(answered_);
  EXPECT_FALSE(Display().displayActive);
}

// Screen files of any bytes go through without harm.
TEST_F(DisplayRuntimeTest, RandomBytes) {
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
  Com().localMode = false;
  for (int round = 0; round < 20; ++round) {
    std::string junk;
    size_t n = 200 + next() * 8;
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = next();
      // No waits for keys or seconds, no hang-up, no programs: those need a
      // caller who answers.
      if (b == 1 || b == 23 || b == 24) b = '.';
      junk.push_back(char(b));
      if (b == 11 && i + 1 < n && (next() & 1)) {
        junk.push_back("!X"[next() & 1] == 'X' ? 'W' : '!');
        ++i;
      }
    }
    WriteFile(home_ / "junk.zbu", junk);
    DisplayFile(home_ / "junk.zbu", "", false);
    Sent();
    EXPECT_LE(Codes().codeSequence.size(), 10u);
    EXPECT_LE(Codes().displayNameText.size(), 81u);
    EXPECT_LE(Channel().buffer.size(), 128u);
    Codes() = CodesState{};
  }
  EXPECT_EQ(Display().depth, 0);
}

}  // namespace
}  // namespace kf::test
