// The KERFAL.CFG layout: the line rules for texts and numbers, the limits
// the door applies, and the written file.
#include "doorcfg/doorcfg.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace kf {
namespace {

// A full file as KFSETUP writes it, built line by line by the test.
std::string FullFile() {
  std::string f;
  auto add = [&f](const std::string& l) { f += l + "\r\n"; };
  add("KERFAL CFG FILE");
  add("2");
  add("20");
  add("50");
  add("Y");
  add("j");
  add("A1A3A5");
  add("B3");
  add("C5C6C7");
  add("D1D2D3D4");
  add("A2");
  add("");
  add("");
  add("D8");
  add("A8");
  add("");
  add("");
  add("");
  add("B3");
  add("");
  add("");
  add("");
  add("Which modem do you use?");
  add("Where did you hear of us?");
  add("Your hobby");
  add("2");
  add("3");
  // Columns run from 11 to 27 and rows from 2 to 18, so a swap of the two blocks or a shift by one
  // line changes the values checked.
  for (int k = 1; k <= 17; ++k) add(std::to_string(k + 10));
  for (int k = 1; k <= 17; ++k) add(std::to_string(k + 1));
  return f;
}

// Feeds the reader from memory, without a file. The configuration is returned even when badLine
// names a bad line, so callers check that themselves.
DoorConfig Parse(const std::string& data, int* badLine) {
  CfgReader r;
  r.SetData(data);
  DoorConfig cfg;
  ParseDoorConfig(r, &cfg, badLine);
  return cfg;
}

TEST(DoorConfigRead, FullFileGivesEveryValue) {
  // Starting at -1, which is no line number, shows that the parser itself stored the 0 that stands
  // for no bad line.
  int bad = -1;
  DoorConfig c = Parse(FullFile(), &bad);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(c.CfgHeader, "KERFAL CFG FILE");
  EXPECT_EQ(c.Language, 2);
  EXPECT_EQ(c.NormalLevel, 20);
  EXPECT_EQ(c.SysopLevel, 50);
  EXPECT_TRUE(c.AskPassword);
  EXPECT_TRUE(c.NotifySysop);
  EXPECT_EQ(c.UserSetFlags[0], "A1A3A5");
  EXPECT_EQ(c.UserSetFlags[3], "D1D2D3D4");
  EXPECT_EQ(c.SysopSetFlags[0], "A2");
  EXPECT_EQ(c.SysopSetFlags[3], "D8");
  EXPECT_EQ(c.UserResetFlags[0], "A8");
  EXPECT_EQ(c.SysopResetFlags[0], "B3");
  EXPECT_EQ(c.ExtraQuestions[1], "Where did you hear of us?");
  EXPECT_EQ(c.AdmitMode, 2);
  EXPECT_EQ(c.PasswordTries, 3);
  EXPECT_EQ(c.FieldColumn[0], 11);
  EXPECT_EQ(c.FieldColumn[16], 27);
  EXPECT_EQ(c.FieldRow[0], 2);
  EXPECT_EQ(c.FieldRow[16], 18);
}

TEST(DoorConfigRead, WrittenLinesReadBackToTheSameValues) {
  int bad = -1;
  DoorConfig c = Parse(FullFile(), &bad);
  test::TempDir dir;
  // The trip goes through a real file, so DoorConfigLines, the writer and the reader must agree on
  // the order of all lines.
  ASSERT_EQ(WriteCfgLines(dir / "kerfal.cfg", DoorConfigLines(c)), 0);
  CfgReader r;
  ASSERT_EQ(r.Open(dir / "kerfal.cfg"), 0);
  DoorConfig back;
  ParseDoorConfig(r, &back, &bad);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(back.UserSetFlags, c.UserSetFlags);
  EXPECT_EQ(back.ExtraQuestions, c.ExtraQuestions);
  EXPECT_EQ(back.FieldColumn, c.FieldColumn);
  EXPECT_EQ(back.FieldRow, c.FieldRow);
  EXPECT_EQ(back.PasswordTries, 3);
  EXPECT_EQ(back.AskPassword, true);
}

TEST(DoorConfigWrite, SixtyOneLinesWithCrLf) {
  CfgLines lines;
  lines[0] = kCfgHeaderText;
  lines[25] = "1";
  test::TempDir dir;
  ASSERT_EQ(WriteCfgLines(dir / "kerfal.cfg", lines), 0);
  std::string expect = "KERFAL CFG FILE\r\n";
  for (int i = 2; i <= 25; ++i) expect += "\r\n";
  expect += "1\r\n";
  for (int i = 27; i <= 61; ++i) expect += "\r\n";
  CfgReader r;
  FILE* f = fopen((dir / "kerfal.cfg").c_str(), "rb");
  ASSERT_TRUE(f);
  std::string got;
  // An int, so that EOF stays distinct from a byte 0xFF.
  int ch;
  while ((ch = fgetc(f)) != EOF) got += char(ch);
  fclose(f);
  EXPECT_EQ(got, expect);
}

TEST(DoorConfigRead, TextLinesAreCutToTheirField) {
  std::string f = std::string(60, 'H') + "\r\n2\r\n1\r\n1\r\nYES\r\nno\r\n" +
                  "A1A2A3A4A5A6A7A8A9\r\n\r\n\r\n\r\n";
  for (int i = 11; i <= 22; ++i) f += "\r\n";
  f += std::string(50, 'q') + "\r\n";
  int bad = -1;
  DoorConfig c = Parse(f, &bad);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(c.CfgHeader, std::string(50, 'H'));
  EXPECT_EQ(c.UserSetFlags[0], "A1A2A3A4A5A6A7A8");
  EXPECT_EQ(c.ExtraQuestions[0], std::string(45, 'q'));
  // Only the first character of line 5 counts: "YES" reads as "Y".
  EXPECT_TRUE(c.AskPassword);
  EXPECT_FALSE(c.NotifySysop);
}

// Lines 1 to 27 with the given values on lines 2, 5 and 27, nothing later.
std::string Head(const std::string& language, const std::string& ask, const std::string& tries) {
  std::string f = "KERFAL CFG FILE\r\n" + language + "\r\n10\r\n20\r\n" + ask + "\r\nN\r\n";
  for (int i = 7; i <= 25; ++i) f += "\r\n";
  f += "1\r\n" + tries + "\r\n";
  return f;
}

TEST(DoorConfigRead, PasswordTriesAndYesForms) {
  struct Case {
    std::string ask, tries;
    bool askYes;
    int32_t triesRead;
  } cases[] = {
      {"Y", "25", true, 10}, {"y", "10", true, 10}, {"J", "0", true, 0}, {"j", "-4", true, -4},
      {"N", "3", false, 3},  {"", "3", false, 3},   {"x", "+7", false, 7}, {" Y", "1", false, 1},
  };
  for (const Case& c : cases) {
    int bad = -1;
    DoorConfig cfg = Parse(Head("1", c.ask, c.tries), &bad);
    EXPECT_EQ(bad, 0) << c.tries;
    EXPECT_EQ(cfg.AskPassword, c.askYes) << "line 5 '" << c.ask << "'";
    EXPECT_EQ(cfg.PasswordTries, c.triesRead) << "line 27 '" << c.tries << "'";
  }
}

TEST(DoorConfigRead, ShortFileLeavesZerosAndEmptyTexts) {
  int bad = -1;
  // Numbers past the end of the file read as 0 and texts as empty, without a bad line being
  // reported.
  DoorConfig c = Parse(Head("2", "Y", "3"), &bad);  // 27 lines, no positions
  EXPECT_EQ(bad, 0);
  for (int k = 0; k < kQuestionFields; ++k) {
    EXPECT_EQ(c.FieldColumn[k], 0);
    EXPECT_EQ(c.FieldRow[k], 0);
  }
  c = Parse("KERFAL CFG FILE\r\n", &bad);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(c.Language, 0);
  EXPECT_EQ(c.ExtraQuestions[2], "");
  EXPECT_FALSE(c.AskPassword);
}

TEST(DoorConfigRead, EmptyNumberLineTakesTheNextValue) {
  // Line 3 empty: the normal level comes from line 4, the sysop level from
  // line 5, and the text of line 5 is what stood on line 6.
  std::string f = "KERFAL CFG FILE\r\n2\r\n \t\r\n  30 trailing words\r\n40\r\nY\r\nA1\r\n";
  int bad = -1;
  DoorConfig c = Parse(f, &bad);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(c.NormalLevel, 30);
  EXPECT_EQ(c.SysopLevel, 40);
  EXPECT_TRUE(c.AskPassword);
  EXPECT_FALSE(c.NotifySysop);  // line 6 got "A1"
  EXPECT_EQ(c.UserSetFlags[0], "");
}

TEST(DoorConfigRead, CtrlZEndsTheFile) {
  std::string f = Head("2", "Y", "3");
  // The literal is split because "\x1A99" would be taken as one long hex escape. The 12 counts
  // although Ctrl-Z, not a line end, follows it; the 99 is never read.
  f += "12\x1A" "99\r\n";
  int bad = -1;
  DoorConfig c = Parse(f, &bad);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(c.FieldColumn[0], 12);
  EXPECT_EQ(c.FieldColumn[1], 0);
}

TEST(DoorConfigRead, NotANumberNamesTheLine) {
  struct Case {
    std::string line26;
  } cases[] = {{"A"}, {"1x"}, {"-"}, {"99999999999"}};
  // A letter, a number with a letter attached, a sign without digits, and a value too large for 32
  // bits.
  for (const Case& c : cases) {
    std::string f = Head("1", "Y", "3");
    f.replace(f.rfind("1\r\n3\r\n"), 6, c.line26 + "\r\n3\r\n");
    int bad = -1;
    Parse(f, &bad);
    EXPECT_EQ(bad, 26) << c.line26;
  }
}

TEST(DoorConfigRead, LfOnlyFilesReadAlike) {
  std::string f = FullFile();
  std::string lf;
  for (char ch : f)
    if (ch != '\r') lf += ch;
  int bad = -1;
  DoorConfig a = Parse(f, &bad), b = Parse(lf, &bad);
  // The rows are the last lines of the file, so a line gained or lost anywhere before them would
  // show here.
  EXPECT_EQ(a.FieldRow, b.FieldRow);
  EXPECT_EQ(a.ExtraQuestions, b.ExtraQuestions);
}

TEST(DoorConfigYes, Forms) {
  for (char ch : std::string("YyJj")) EXPECT_TRUE(IsYesText(std::string(1, ch)));
  for (std::string s : {"N", "n", "", "YY", "1", "Ja"}) EXPECT_FALSE(IsYesText(s)) << s;
  EXPECT_TRUE(IsNoText("N"));
  EXPECT_TRUE(IsNoText("n"));
  EXPECT_FALSE(IsNoText("J"));
}

}  // namespace
}  // namespace kf
