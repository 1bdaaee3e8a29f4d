// Language texts: the built-in English texts, the .RAL reader (positions,
// colour byte, trailing bytes, damaged files), the language selection with
// its fall-backs, and the date and flag formatters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bbsfiles/language.h"
#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "doorstart/bbssetup.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "runtime/channel.h"
#include "tests/support/fake_clock.h"
#include "tests/support/ral_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/module_state.h"

namespace kf {
namespace {

using test::RalText;

// Runs the language code against small files written into temporary directories and compares the
// texts, names and screen messages that come back. The usual path is to write the .RAL files and a
// LANGUAGE.RA table naming them, set the caller's language number in ExitInfo, call
// SelectLanguage, and then ask GetText for numbers. ExitInfo, RaConfig, Frame, the screen, the
// clock and the open language are shared by the whole process, so the fixture resets them before
// each test. A test that selects more than once calls CloseLanguage in between.
std::string ScreenText() {
  std::string s;
  for (int row = 1; row <= LocalScreen::kRows; ++row) {
    for (int col = 1; col <= LocalScreen::kCols; ++col) s += char(Screen().At(col, row).ch);
    s += '\n';
  }
  return s;
}

// ASSERT_NE leaves only this helper when the file can't be opened; the calling test is marked
// failed but runs on.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kf::test::ResetRuntimeState();
    SetClock(&clock_);
    Frame().startDir = start_.path() + "/";
    RaConfig().systemDir = system_.path() + "/";
  }
  // Runs before the members are destroyed, so the language is closed while its directories still
  // exist, and the global clock pointer is dropped before clock_ goes away.
  void TearDown() override {
    CloseLanguage();
    SetClock(nullptr);
  }
  // Opens a .RAL file directly as the chosen language file.
  void UseRal(const std::string& path) {
    // The table has a single record, which makes the file language 1. Each call writes the table
    // anew, so a second call replaces the first file.
    test::WriteLanguageRa(start_ / "LANGUAGE.RA", {{"Test", path, ""}});
    ExitInfo().Set(ei::UserLanguage, 1);
    SelectLanguage();
  }
  // start_ and system_ are the two places a LANGUAGE.RA is looked for; files_ holds the .RAL files
  // the tables point to.
  test::TempDir start_, system_, files_;
  FakeClock clock_;
};

TEST_F(LanguageTest, BuiltInTextsWithoutLanguageFile) {
  EXPECT_EQ(GetText(68), "YN= Continue? [Yes/no/=]");
  EXPECT_EQ(GetText(1), "Y Yes");
  EXPECT_EQ(GetText(40), "minutes");
  EXPECT_EQ(GetText(64), "Sorry, daily time limit exceeded -- call back tomorrow.");
  EXPECT_EQ(GetText(67), "You are about to be disconnected for inactivity!");
  EXPECT_EQ(GetText(169), "Name                         Line   BaudRate   Status     Location");
  EXPECT_EQ(GetText(274), "Delete ending   at line #");
  EXPECT_EQ(GetText(283), "Begin your message now. Words are wrapped automaticaly.");
  EXPECT_EQ(GetText(384), "Jan");
  EXPECT_EQ(GetText(395), "Dec");
  EXPECT_EQ(GetText(653), "Female");
  // Numbers without a built-in text give an empty string, up to the largest 16-bit number.
  EXPECT_EQ(GetText(0), "");
  EXPECT_EQ(GetText(3), "");
  EXPECT_EQ(GetText(70), "");
  EXPECT_EQ(GetText(65535), "");
}

TEST_F(LanguageTest, ThreeTextFile) {
  std::string ral = files_ / "three.ral";
  test::WriteRalFile(ral, std::vector<std::string>{"J Ja", "", "the last text runs to the end"});
  UseRal(ral);
  EXPECT_EQ(Language().textCount, 3);
  EXPECT_EQ(GetText(1), "J Ja");
  EXPECT_EQ(GetText(2), "N No");  // empty in the file: the built-in text
  EXPECT_EQ(GetText(3), "the last text runs to the end");
  // Beyond the file's count of 3 the built-in texts answer again, as number 68 below shows.
  EXPECT_EQ(GetText(4), "");
  EXPECT_EQ(GetText(0), "");
  EXPECT_EQ(GetText(68), "YN= Continue? [Yes/no/=]");
  CloseLanguage();
  EXPECT_EQ(Language().textCount, 0);
  EXPECT_EQ(GetText(1), "Y Yes");
}

TEST_F(LanguageTest, StoredPositionsAreConverted) {
  // Hand-laid file: one text whose stored start 301 stands for position 300.
  std::vector<uint8_t> b(300, 0);
  // The count and the starts are two bytes, low byte first: 301 is 0x012D, stored as 2D 01. The
  // zero pushed at offset 300 is the colour byte and the text follows it. Stored starts are not
  // simply one too high: the long text in DamagedFilesGiveEmptyTexts stores 4 and does lie at
  // offset 4.
  b[0] = 1;
  b[2] = 301 & 0xFF;
  b[3] = 301 >> 8;
  b.push_back(0);
  for (char c : std::string("far out")) b.push_back(uint8_t(c));
  std::string ral = files_ / "far.ral";
  WriteBytes(ral, b);
  UseRal(ral);
  EXPECT_EQ(GetText(1), "far out");

  // Many texts, so that later ones start well beyond 256 and 512.
  std::vector<std::string> texts;
  for (int i = 1; i <= 120; ++i) texts.push_back("text number " + std::to_string(i));
  std::string many = files_ / "many.ral";
  test::WriteRalFile(many, texts);
  CloseLanguage();
  UseRal(many);
  // Text 120 is the last and has no next start to end it, while 119 is the last one that does.
  for (int i : {1, 50, 100, 119, 120}) EXPECT_EQ(GetText(uint16_t(i)), texts[i - 1]) << i;
}

TEST_F(LanguageTest, ColourByteAndTrailingBytes) {
  std::string ral = files_ / "colour.ral";
  // The strings holding zero bytes are given with their lengths, because a plain literal would end
  // at the first zero: "Pad" plus four trailing bytes makes 7.
  test::WriteRalFile(ral, std::vector<RalText>{
                              {"Hello", 14},
                              {std::string("\xff\0", 2), 0},
                              {"Y Yes\xff", 14},
                              {"NoBlank\xff", 14},
                              {std::string("Pad\0\0\xff\0", 7), 0},
                              {"", 14},
                          });
  UseRal(ral);
  // Colour 14 becomes the code `A14: and colour 0 adds nothing. In "Y Yes" with its trailing 0xFF
  // the code goes behind the blank, so the key letter stays first; without a blank it goes in
  // front. Trailing zeros and 0xFF bytes are dropped in any mixture. Text 6 is empty but coloured,
  // so the bare code is returned, not the built-in text.
  EXPECT_EQ(GetText(1), "`A14:Hello");
  EXPECT_EQ(GetText(2), "N No");  // nothing left of it: the built-in text
  EXPECT_EQ(GetText(3), "Y `A14:Yes");
  EXPECT_EQ(GetText(4), "`A14:NoBlank");
  EXPECT_EQ(GetText(5), "Pad");
  EXPECT_EQ(GetText(6), "`A14:");
}

// A damaged file never gives text from outside the file: the fetch fails and
// the result is empty (not the built-in text 1 "Y Yes").
TEST_F(LanguageTest, DamagedFilesGiveEmptyTexts) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint16_t number;
  };
  // Count 1, start 4 and a zero colour byte, then 300 times 'x' up to a size of 305. It stands
  // apart from the cases below because it yields a text.
  std::vector<uint8_t> longText = {1, 0, 4, 0, 0};
  longText.resize(4 + 1 + 300, 'x');
  // Each file begins with the count, and the start of text n lies at offset 2 * n. With a count of
  // 1000 in a file of 6 bytes, the start of text 500 would be at offset 1000 and that of text 1000
  // at 2000, both past the end. In the backwards case text 1 starts at 8 and the next at 6, which
  // would give a negative length.
  const std::vector<Case> cases = {
      {"start beyond the end", {1, 0, 0xFF, 0xFF, 0, 'A'}, 1},
      {"start at the end", {1, 0, 4, 0}, 1},
      {"next start beyond the end", {2, 0, 6, 0, 0x00, 0x41, 0, 'A'}, 1},
      {"positions going backwards", {2, 0, 8, 0, 6, 0, 0, 'A', 0, 'B'}, 1},
      {"count beyond the position table", {0xE8, 0x03, 4, 0, 0, 'A'}, 500},
      {"count beyond the table, last text", {0xE8, 0x03, 4, 0, 0, 'A'}, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ral = files_ / "bad.ral";
    WriteBytes(ral, c.bytes);
    CloseLanguage();
    UseRal(ral);
    std::string t = GetText(c.number);
    EXPECT_EQ(t, "");
  }
  // A span longer than a text can be is cut to 255 characters.
  std::string ral = files_ / "long.ral";
  WriteBytes(ral, longText);
  CloseLanguage();
  UseRal(ral);
  EXPECT_EQ(GetText(1), std::string(255, 'x'));
}

TEST_F(LanguageTest, FormatDate) {
  struct Case {
    const char* date;
    uint8_t format;
    uint8_t callerFormat;
    const char* want;
  };
  // Dates come in as month-day-year. Format 1 gives day-month-year, 2 month-day-year, 3
  // year-month-day and 4 the month's name. Only format 0 asks for the caller's own code; there 0
  // and 7 give the named month, as does format 9 although the caller has 1. Every result is 9
  // characters wide, padded with blanks where needed. Characters after the eighth are ignored.
  const Case cases[] = {
      {"12-31-99", 4, 0, "31-Dec-99"},   {"13-01-99", 1, 0, "Invalid  "},
      {"12-31-99", 1, 0, "31-12-99 "},   {"12-31-99", 2, 0, "12-31-99 "},
      {"12-31-99", 3, 0, "99-12-31 "},   {"12-31-99", 0, 7, "31-Dec-99"},
      {"12-31-99", 0, 2, "12-31-99 "},   {"12-31-99", 0, 0, "31-Dec-99"},
      {"12-31-99", 9, 1, "31-Dec-99"},   {"01-05-00", 4, 0, "05-Jan-00"},
      {"00-10-99", 1, 0, "Invalid  "},   {"02-32-99", 1, 0, "Invalid  "},
      {"01-00-99", 1, 0, "Invalid  "},   {"ab-cd-ef", 1, 0, "Invalid  "},
      {"", 1, 0, "Invalid  "},           {"12-31-99 and more", 1, 0, "31-12-99 "},
  };
  for (const auto& c : cases) {
    ExitInfo().Set(ei::DateFormatCode, c.callerFormat);
    EXPECT_EQ(FormatDate(c.date, c.format), c.want) << c.date << " " << int(c.format);
  }
}

TEST_F(LanguageTest, FormatDateUsesTheLanguagesMonthNames) {
  std::string ral = files_ / "months.ral";
  // The month names are texts 384 to 395, so December is 384 + 11 = 395. November is not in this
  // file and keeps its built-in name.
  test::WriteRalFileSparse(ral, {{395, {"Dez", 0}}});
  UseRal(ral);
  EXPECT_EQ(FormatDate("12-24-98", 4), "24-Dez-98");
  EXPECT_EQ(FormatDate("11-24-98", 4), "24-Nov-98");
}

TEST_F(LanguageTest, FlagsText) {
  // The lowest bit is the leftmost flag: 5 is 1 + 4, which sets the first and third places, and
  // 128 sets the last.
  EXPECT_EQ(FlagsText(5), "X-X-----");
  EXPECT_EQ(FlagsText(0), "--------");
  EXPECT_EQ(FlagsText(128), "-------X");
  EXPECT_EQ(FlagsText(255), "XXXXXXXX");
}

// ---- language selection ---------------------------------------------------

TEST_F(LanguageTest, StartDirectoryTableComesFirst) {
  test::WriteRalFile(files_ / "start.ral", std::vector<std::string>{"from the start directory"});
  test::WriteRalFile(files_ / "system.ral", std::vector<std::string>{"from the system directory"});
  test::WriteLanguageRa(start_ / "LANGUAGE.RA", {{"Start", files_ / "start.ral", ""}});
  // The table is found whatever the case of its name; another test writes it as language.ra.
  test::WriteLanguageRa(system_ / "Language.Ra", {{"System", files_ / "system.ral", ""}});
  ExitInfo().Set(ei::UserLanguage, 1);
  SelectLanguage();
  EXPECT_EQ(GetText(1), "from the start directory");
  EXPECT_EQ(LanguageName(), "Start");

  // Without one in the start directory the system directory's is used.
  CloseLanguage();
  unlink((start_ / "LANGUAGE.RA").c_str());
  SelectLanguage();
  EXPECT_EQ(GetText(1), "from the system directory");
}

TEST_F(LanguageTest, LanguageZeroCountsAsOne) {
  test::WriteRalFile(files_ / "one.ral", std::vector<std::string>{"first"});
  test::WriteRalFile(files_ / "two.ral", std::vector<std::string>{"second"});
  test::WriteLanguageRa(system_ / "language.ra",
                        {{"English", files_ / "one.ral", "C:\\TXT"}, {"Dutch", files_ / "two.ral", ""}});
  ExitInfo().Set(ei::UserLanguage, 0);
  SelectLanguage();
  // The 0 is replaced in ExitInfo itself, and without a message on the screen, since this is not a
  // failure.
  EXPECT_EQ(ExitInfo().Get(ei::UserLanguage), 1);
  EXPECT_EQ(GetText(1), "first");
  EXPECT_EQ(LanguageTextDir(), "C:\\TXT");
  EXPECT_EQ(ScreenText().find("Unable"), std::string::npos);

  CloseLanguage();
  ExitInfo().Set(ei::UserLanguage, 2);
  SelectLanguage();
  EXPECT_EQ(GetText(1), "second");
  EXPECT_EQ(LanguageName(), "Dutch");
}

TEST_F(LanguageTest, UnusableLanguageFallsBackToOne) {
  test::WriteRalFile(files_ / "one.ral", std::vector<std::string>{"first"});
  test::WriteLanguageRa(start_ / "LANGUAGE.RA",
                        {{"English", files_ / "one.ral", ""}, {"Gone", files_ / "missing.ral", ""}});
  for (uint8_t lang : {2, 3}) {  // its .RAL file missing; beyond the table
    CloseLanguage();
    // Clears the message of the round before, which would otherwise satisfy the search below.
    Screen() = LocalScreen{};
    int64_t before = clock_.MonotonicNs();
    ExitInfo().Set(ei::UserLanguage, lang);
    SelectLanguage();
    EXPECT_NE(ScreenText().find("Unable to use requested .RAL file. Trying language 1."),
              std::string::npos);
    // The message is followed by a pause of at least one second, measured on the fake clock.
    EXPECT_GE(clock_.MonotonicNs() - before, 1000000000);
    EXPECT_EQ(GetText(1), "first");
    EXPECT_EQ(ExitInfo().Get(ei::UserLanguage), lang);  // the caller's choice is kept
  }
}

// Changes the working directory for the length of a scope. get_current_dir_name returns allocated
// memory, which this object owns and frees after changing back.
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

TEST_F(LanguageTest, EnglishRalInTheCurrentDirectoryIsTheLastResort) {
  test::TempDir cwd;
  test::WriteRalFile(cwd / "english.ral", std::vector<std::string>{"plain english"});
  // Declared after cwd and so destroyed before it: the process has left the directory by the time
  // the TempDir goes.
  CurrentDir here(cwd.path());
  // Neither directory has a LANGUAGE.RA, so language 4 and then language 1 fail before the current
  // directory is tried. Unlike the fall-back to language 1, this one sets the caller's language to
  // 0.
  ExitInfo().Set(ei::UserLanguage, 4);
  SelectLanguage();
  std::string screen = ScreenText();
  EXPECT_NE(screen.find("Unable to use requested .RAL file. Trying language 1."), std::string::npos);
  EXPECT_NE(screen.find("Unable to use language 1. Trying ENGLISH.RAL"), std::string::npos);
  EXPECT_EQ(screen.find("WARNING"), std::string::npos);
  EXPECT_EQ(ExitInfo().Get(ei::UserLanguage), 0);
  EXPECT_EQ(LanguageName(), "Default");
  EXPECT_EQ(GetText(1), "plain english");
}

TEST_F(LanguageTest, NoLanguageFileAtAll) {
  test::TempDir cwd;
  // The empty directory keeps an english.ral lying where the tests were started from being found.
  CurrentDir here(cwd.path());
  ExitInfo().Set(ei::UserLanguage, 1);
  int64_t before = clock_.MonotonicNs();
  SelectLanguage();
  EXPECT_NE(ScreenText().find("WARNING: Unable to open any .RAL file. Some text may be suppressed!"),
            std::string::npos);
  EXPECT_GE(clock_.MonotonicNs() - before, 2000000000);
  EXPECT_EQ(Language().textCount, 0);
  EXPECT_EQ(ExitInfo().Get(ei::UserLanguage), 0);
  EXPECT_EQ(GetText(68), "YN= Continue? [Yes/no/=]");
}

TEST_F(LanguageTest, OpenLanguageChecksTheTable) {
  test::WriteRalFile(files_ / "one.ral", std::vector<std::string>{"first"});
  test::WriteLanguageRa(start_ / "LANGUAGE.RA", {{"English", files_ / "one.ral", ""}, {"Empty", "", ""}});
  EXPECT_TRUE(OpenLanguage(1));
  EXPECT_FALSE(OpenLanguage(2));  // no .RAL file named
  EXPECT_FALSE(OpenLanguage(3));
  // OpenLanguage reports failure without falling back, and it does not take 0 as 1; that is done
  // by SelectLanguage.
  EXPECT_FALSE(OpenLanguage(0));
  // A table cut inside its second record holds one record.
  std::vector<uint8_t> b = test::LanguageRaBytes({{"A", files_ / "one.ral", ""}, {"B", files_ / "one.ral", ""}});
  // A record takes 466 bytes, so 566 bytes hold the first one whole and 100 bytes of the second.
  b.resize(466 + 100);
  WriteBytes(start_ / "LANGUAGE.RA", b);
  EXPECT_TRUE(OpenLanguage(1));
  EXPECT_FALSE(OpenLanguage(2));
}

}  // namespace
}  // namespace kf
