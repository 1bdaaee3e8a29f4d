// The text control codes through the real output channel: what the caller's
// terminal shows (rendered by libvterm) and what the local screen shows.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/guards.h"
#include "doorstart/bbssetup.h"
#include "platform/files.h"
#include "platform/exit.h"
#include "runtime/runner.h"
#include "tests/support/display_fixture.h"
#include "tests/support/fault_plan.h"
#include "tests/support/ral_writer.h"

namespace kf::test {
namespace {

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& b) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
  kf::ForgetDirectoryListings();  // written behind the file layer's back
}

void PutPStr(std::vector<uint8_t>& b, size_t off, const std::string& s) {
  b.at(off) = uint8_t(s.size());
  for (size_t i = 0; i < s.size(); ++i) b.at(off + 1 + i) = uint8_t(s[i]);
}

class CodesTest : public DisplayRuntimeTest {
 protected:
  void SetUp() override {
    DisplayRuntimeTest::SetUp();
    ExitInfoRecord& e = ExitInfo();
    e.Set(ei::UserName, "John Smith");
    e.Set(ei::UserCity, "Utrecht");
    e.Set(ei::MinutesUsed, int16_t(-3));
    e.Set(ei::DownloadCount, 10);
    e.Set(ei::UploadCount, 4);
    e.Set(ei::UserSex, 2);
    e.Set(ei::UserAttributes, 0x08);
    e.Set(ei::DateFormatCode, 4);
    e.Set(ei::LastCallDate, "12-31-99");
    e.Set(ei::SecurityLevel, 100);
    e.Ptr(ei::AccessFlags)[0] = 5;
    e.Ptr(ei::AccessFlags)[3] = 128;
    Frame().nodeNumber = 3;
  }
  // Writes the text on a fresh screen on both sides.
  void Show(const std::string& text) {
    Screen() = LocalScreen{};
    SetLocalAttr(7);
    Terminal().remoteAttr = 7;
    Codes() = CodesState{};
    Sent();
    Write(text);
    vt_ = std::make_unique<VtermScreen>();
    vt_->Feed(Sent());
  }
  std::unique_ptr<VtermScreen> vt_;
};

TEST_F(CodesTest, Table) {
  struct Case {
    std::string input;
    std::string want;  // row 1 on both screens
    Mode mode = Mode::Ansi;
  };
  const std::vector<Case> cases = {
      {"a``b", "a`b"},
      {"`A12 x", "`A12 x"},
      {"`Qz", "`Qz"},
      {"`5z", "`5z"},
      {"`A12Bz", "`A12Bz"},
      {"`A12:Hello", "Hello"},
      {"`A12:Hello", "Hello", Mode::Plain},
      {"abc`X+5:Z", "abc     Z"},
      {"abc`X-99:Z", "Zbc"},
      {"abcdef`X3:Z", "abZdef"},
      {"`D65,3:", "AAA"},
      {"`C:", ""},
      {"\x06" "A", "John Smith"},
      {"\x06" "a", "John Smith"},
      {"\x06" "w", "John"},
      {"[\x06" "7]", "[]"},
      {"\x06" "B", "Utrecht"},
      {"\x06" "C", "Unknown"},
      {"\x06" "F", "31-Dec-99"},
      {"\x06" "H", "X-X-----"},
      {"\x06" "K", "-------X"},
      {"\x06" "O", "100"},
      {"\x06" "U", "0"},
      {"\x06" "X", "ON"},
      {"\x06" "Y", "OFF"},
      {"\x06" "<", "DD-Mmm-YY"},
      {"\x06" ">", "Nobody"},
      {"\x06" "=", "OFF"},
      {"\x06" "?", "2"},
      {"\x06" "'", "Female"},
      {"\x06" "*", "0"},
      {"\x0b" "M", "0"},
      {"\x0b" "W", "03"},
      {"\x0b" "]068", "YN= Continue? [Yes/no/=]"},
      {"\x0b" "]abc-", "-"},
      {"\x0b" "N\x0b" "P", "0000"},
      {"\x0b" "G", "Tuesday"},
      {"\x0b" "s", "Tue"},
      {"[\x0b" "Z]", "[]"},
      {"a\x1a" "b", "ab"},
      {"a\x07" "b", "ab"},
      {"a\x18" "b|c", "ab|c"},  // text commands are off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    SetMode(c.mode);
    Show(c.input);
    EXPECT_EQ(TrimRight(vt_->RowText(1)), c.want);
    EXPECT_EQ(TrimRight(LocalText(1)), c.want);
  }
}

// Runs of bytes that neither AVATAR nor the text codes act on go through
// the channel in one piece: the caller and the local screen get what they
// got when every byte went through on its own.
TEST_F(CodesTest, PlainRunsGiveTheBytesOfOneByOne) {
  const std::string art = "\x1b[1;33m\xdb\xdb\xb1 Hello \xc9\xcd\xbb\r\n";
  const std::vector<std::string> texts = {
      art + art + art,
      "abc`A12:def``ghi`X40:|\r\n",
      "name: \x06" "A, city \x06" "B.\r\n" + art,
      "\x16\x01\x1e" "avatar colour\x16\x07 and a repeat \x19" "x\x05 done",
      "form feed\x0c after",
      std::string(300, 'x') + "`A14:" + std::string(200, 'y'),
      "\x0b" "]068 and a key code \x0b" "W end",
  };
  for (Mode mode : {Mode::Ansi, Mode::Avatar}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      SetMode(mode);
      std::string sent[2], local[2];
      for (int slow = 0; slow < 2; ++slow) {
        Slots().plainCodeRun = slow ? nullptr : PlainCodeRun;
        Show(text);
        sent[slow] = vt_->RowText(1) + "|" + vt_->RowText(2);
        local[slow] = LocalAll();
      }
      Slots().plainCodeRun = PlainCodeRun;
      EXPECT_EQ(sent[0], sent[1]);
      EXPECT_EQ(local[0], local[1]);
    }
  }
}

// The key check after each flush of the channel asks the line for keys
// only when a look says it has some: no read finds nothing.
TEST_F(CodesTest, KeyChecksOfAFlushDoNotReadAnEmptyLine) {
  Sent();
  const int line = ComLineFd();
  test::FaultPlan plan;
  Write(std::string(1000, 'x'));
  EXPECT_EQ(plan.Calls(test::SysCall::Read, line), 0);
  EXPECT_LE(plan.Calls(test::SysCall::Poll, line), 8);  // one look per flush of 128 bytes
  Type("k");
  for (int i = 0; i < 200 && !KeyWaiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(GetKey(), 'k');
}

// A caller who hangs up while the key wait goes to sleep: the wait sees the
// line's end and the call ends at once, not at the next second.
TEST_F(CodesTest, HangUpAsTheWaitGoesToSleepEndsTheCallAtOnce) {
  Sent();
  ExitInfo().Set(ei::MinutesAllowed, 60);
  Guards() = GuardState{};
  Slots().checkCall = [] { CheckCall(); };
  bool hungUp = false;
  // After the key poll looked at the line and found it well, just before
  // the wait sleeps.
  Slots().idleCheck = [&](bool) {
    if (!hungUp) {
      ASSERT_EQ(::shutdown(caller_, SHUT_WR), 0);
    }
    hungUp = true;
  };
  const int64_t start = clock_.MonotonicNs();
  EXPECT_THROW(GetKey(), ProgramEnd);
  EXPECT_TRUE(hungUp);
  EXPECT_LT(clock_.MonotonicNs() - start, int64_t(10'000'000));
}

// The call record's texts are what a caller typed at the BBS: a value of a
// code is sent as it is, so a control byte in it must not reach either
// terminal as a command. A high-bit letter stays itself.
TEST_F(CodesTest, CallerValuesShowControlBytesAsQuestionMarks) {
  ExitInfoRecord& e = ExitInfo();
  e.Set(ei::UserName, "Bad\x1b[2J\x16\x08\x05\x0aX");
  e.Set(ei::UserCity, "C\r\nity");
  e.Set(ei::AddressLine1, "`S:\x0c" "Z");
  e.Set(ei::LastCallerName, "\x07Prev\x82");
  Show("keep \x06" "A|\x06" "B|\x06$|\x0b" "B|\x06" "w");
  const std::string want = "keep Bad?[2J????X|C??ity|`S:?Z|?Prev\x82|Bad?[2J????X";
  EXPECT_EQ(TrimRight(vt_->RowText(1)), want);
  EXPECT_EQ(TrimRight(LocalText(1)), want);
  EXPECT_EQ(vt_->CursorY(), 1);
}

TEST_F(CodesTest, ColourCodes) {
  Show("`A12:Hello");
  EXPECT_EQ(vt_->Foreground(1, 1), 12);
  EXPECT_EQ(Screen().At(1, 1).attr, 12);
  EXPECT_EQ(LocalAttr(), 12);

  SetMode(Mode::Plain);
  Show("`A12:Hello");
  EXPECT_EQ(Screen().At(1, 1).attr, 7);  // a plain-text caller keeps the colour

  // ^K[ sets the attribute in hexadecimal for every mode.
  for (Mode m : {Mode::Plain, Mode::Ansi}) {
    SetMode(m);
    Show("\x0b[1ex");
    EXPECT_EQ(LocalAttr(), 0x1E);
    EXPECT_EQ(Screen().At(1, 1).attr, 0x1E);
  }
  SetMode(Mode::Ansi);
  Show("\x0b[1Ex");
  EXPECT_EQ(vt_->Attr(1, 1), 0x1E);
}

// A language text fetched with ^K] is the BBS's own text: the colour the
// language file gives it is carried out on both screens, never shown as a
// backquote code. Text that a code makes of caller data stays as it is.
TEST_F(CodesTest, LanguageTextColourIsCarriedOutAndCallerDataStaysLiteral) {
  const std::string ral = start_.path() + "/TEST.RAL";
  WriteRalFileSparse(ral, {{72, RalText{"Yes", 14}}});
  WriteLanguageRa(start_.path() + "/LANGUAGE.RA", {{"Test", ral, ""}});
  ExitInfo().Set(ei::UserLanguage, 1);
  SelectLanguage();
  ASSERT_EQ(GetText(72), "`A14:Yes");

  Show("a\x0b]072b");
  EXPECT_EQ(TrimRight(vt_->RowText(1)), "aYesb");
  EXPECT_EQ(TrimRight(LocalText(1)), "aYesb");
  EXPECT_EQ(vt_->Foreground(1, 1), 7);
  EXPECT_EQ(vt_->Foreground(2, 1), 14);
  EXPECT_EQ(Screen().At(2, 1).attr, 14);
  EXPECT_EQ(Screen().At(5, 1).attr, 14);  // the colour stays, as written text's does

  ExitInfo().Set(ei::UserName, "`A12:Bob");
  Show("\x06" "A");
  EXPECT_EQ(TrimRight(vt_->RowText(1)), "`A12:Bob");
  EXPECT_EQ(TrimRight(LocalText(1)), "`A12:Bob");
}

// Of a language text fetched with ^K] only its colour applies: the codes
// in it are sent and shown as the bytes they are (the text a code produces
// is not expanded again), so a ^KX in one hangs nothing up and one that
// names itself is no loop. The colour of a text stored with a character
// 255 starts after its first blank.
TEST_F(CodesTest, LanguageTextsActThroughTheirColourAlone) {
  const std::string ral = start_.path() + "/TEST.RAL";
  WriteRalFileSparse(ral, {{72, RalText{"Yes", 14}},
                           {74, RalText{"<\x0b]074>", 0}},
                           {75, RalText{"bye\x0bX", 0}},
                           {76, RalText{"`S:\x06" "A`A12:", 0}},
                           {77, RalText{"Y Yes\xFF", 14}},
                           {78, RalText{"`E:hi\x0b" "W", 12}}});
  WriteLanguageRa(start_.path() + "/LANGUAGE.RA", {{"Test", ral, ""}});
  ExitInfo().Set(ei::UserLanguage, 1);
  SelectLanguage();
  struct Case {
    std::string input;
    std::string sent;   // exactly what the caller gets
    std::string local;  // the start of row 1 of the local screen
    uint8_t lastAttr;   // of the row's last character shown
  };
  const Case cases[] = {
      {"a\x0b]072b", "a\x1b[1;33mYesb", "aYesb", 14},
      {"\x0b]074", "<\x0b]074>", "<\x0b]074>", 7},
      {"\x0b]075", "bye\x0bX", "bye\x0bX", 7},
      {"\x0b]076", "`S:\x06" "A`A12:", "`S:\x06" "A`A12:", 7},
      {"\x0b]077", "Y \x1b[1;33mYes", "Y Yes", 14},
      {"\x0b]078", "\x1b[1;31m`E:hi\x0b" "W", "`E:hi\x0b" "W", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Screen() = LocalScreen{};
    SetLocalAttr(7);
    Terminal().remoteAttr = 7;
    Codes() = CodesState{};
    Sent();
    Write(c.input);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(LocalText(1, 1, int(c.local.size())), c.local);
    EXPECT_EQ(Screen().At(int(c.local.size()), 1).attr, c.lastAttr);
    EXPECT_EQ(Screen().At(1, 1).attr, c.input == "\x0b]078" ? 12 : 7);
    EXPECT_TRUE(ComCarrier());
    EXPECT_EQ(Codes().textCodeText, "");
    EXPECT_FALSE(Codes().kCodePending);
  }
}

TEST_F(CodesTest, CentredLinesMeasureCodesWithoutActingOnThem) {
  // The colour code on a centred line colours the word; measuring the line
  // must not start a colour collection of its own. (The pair stands for
  // nothing; its two colour digits count, as the measuring rule has it:
  // seven characters give column 38.)
  Show("`C:\x0b[1EHello");
  EXPECT_EQ(TrimRight(LocalText(1)), std::string(37, ' ') + "Hello");
  EXPECT_EQ(Screen().At(38, 1).attr, 0x1E);
  EXPECT_EQ(vt_->Attr(38, 1), 0x1E);
  // A value code counts with its value: "John Smith" is ten characters.
  Show("`C:\x06" "A");
  EXPECT_EQ(TrimRight(LocalText(1)), std::string(35, ' ') + "John Smith");
  // A hang-up code on a centred line hangs up once, when it is written.
  Show("`C:\x0b" "Xbye");
  EXPECT_EQ(Codes().colourCodeText, "");
  EXPECT_EQ(Codes().displayNameText, "");
}

TEST_F(CodesTest, CursorCodes) {
  Show("ab`G+0,3:Z");
  EXPECT_EQ(TrimRight(vt_->RowText(3)), "  Z");
  EXPECT_EQ(TrimRight(LocalText(3)), "  Z");
  Show("`G10,5:Z");
  EXPECT_EQ(vt_->Cp437At(10, 5), 'Z');
  EXPECT_EQ(Screen().At(10, 5).ch, 'Z');
  Show("`G-5,-5:Z");
  EXPECT_EQ(Screen().At(1, 1).ch, 'Z');
  Show("abc`Y4:Z");
  EXPECT_EQ(Screen().At(4, 4).ch, 'Z');
  EXPECT_EQ(vt_->Cp437At(4, 4), 'Z');
  Show("abc`G7:Z");  // without a comma the code does nothing
  EXPECT_EQ(TrimRight(LocalText(1)), "abcZ");
}

TEST_F(CodesTest, CodesSplitAcrossWrites) {
  Screen() = LocalScreen{};
  Sent();
  Write("`A1");
  Write("2:Hi");
  Write("\x0b");
  Write("W\x06");
  Write("w");
  auto vt = std::make_unique<VtermScreen>();
  vt->Feed(Sent());
  EXPECT_EQ(TrimRight(vt->RowText(1)), "Hi03John");
  EXPECT_EQ(TrimRight(LocalText(1)), "Hi03John");
  EXPECT_EQ(vt->Foreground(1, 1), 12);
}

TEST_F(CodesTest, BoundedCollections) {
  Show("`" + std::string(40, '1'));
  EXPECT_EQ(Codes().codeSequence.size(), 0u);  // "`1" is no code: written out
  Show("`A" + std::string(40, '1') + ":x");
  EXPECT_EQ(TrimRight(LocalText(1)), "x");
  Show("\x0b!" + std::string(300, 'n'));
  EXPECT_EQ(Codes().displayNameText.size(), 81u);
  EXPECT_EQ(TrimRight(LocalText(1)), "");
}

TEST_F(CodesTest, BbsFileValues) {
  TempDir base;
  RaConfig().config.Set(cfg::MsgBasePath, base.path());
  // Without the files.
  Show("\x0b" "C,\x0b" "D,\x0b" "E,\x0b" "H,\x06#,\x06)");
  EXPECT_EQ(TrimRight(LocalText(1)), "0,0,0,0,,");

  WriteFile(base / "MSGINFO.BBS", {5, 0, 0x2C, 0x01, 42, 0});  // low 5, high 300, total 42
  WriteFile(base / "USERS.BBS", std::vector<uint8_t>(3 * 1016 + 10, 0));
  std::vector<uint8_t> groups(3 * 153, 0);
  PutPStr(groups, 153 + 2, "Utilities");
  WriteFile(start_ / "FGROUPS.RA", groups);
  PutPStr(groups, 2, "Local mail");
  WriteFile(system_ / "mgroups.ra", groups);
  ExitInfo().Set(ei::CurrentFileGroup, 2);
  ExitInfo().Set(ei::CurrentMsgGroup, 1);
  Show("\x0b" "C,\x0b" "D,\x0b" "E,\x0b" "H,\x06#,\x06),\x06*");
  EXPECT_EQ(TrimRight(LocalText(1)), "42,5,300,3,Utilities,Local mail,2");
  EXPECT_EQ(TrimRight(vt_->RowText(1)), "42,5,300,3,Utilities,Local mail,2");

  for (uint16_t g : {0, 4, 60000}) {  // none, beyond the file
    ExitInfo().Set(ei::CurrentFileGroup, g);
    Show("[\x06#]");
    EXPECT_EQ(TrimRight(LocalText(1)), "[]") << g;
  }
}

TEST_F(CodesTest, LanguageNameAndTexts) {
  Language().record.Set(lang::Name, "Nederlands");
  Show("\x06\\");
  EXPECT_EQ(TrimRight(LocalText(1)), "Nederlands");
}

TEST_F(CodesTest, WaitsAndBell) {
  Type("x\r");
  Show("a\x01" "b");
  EXPECT_EQ(TrimRight(LocalText(1)), "ab");
  EXPECT_FALSE(KeyWaiting());  // both keys were taken

  int64_t before = clock_.MonotonicNs();
  Show("a\x17" "b");
  EXPECT_GE(clock_.MonotonicNs() - before, 900000000);

  Screen() = LocalScreen{};
  Sent();
  Write("a\x07" "b");
  EXPECT_EQ(Sent(), "a\x07" "b");  // the bell goes to the caller only
}

TEST_F(CodesTest, TextCommandRunsWhenAllowed) {
  std::string program, params;
  Slots().runProgram = [&](const std::string& p, const std::string& a) {
    program = p;
    params = a;
  };
  RaConfig().config.Set(cfg::TextCommands, 1);
  // The runner hands the call record over through EXITINFO.BBS in the
  // start directory.
  ExitInfoModule().path = start_ / "EXITINFO.BBS";
  Frame().startDirRaw = start_.path();
  ExitInfoModule().loaded = true;
  WriteFile(start_ / "EXITINFO.BBS",
            std::vector<uint8_t>(ExitInfo().bytes().begin(), ExitInfo().bytes().end()));
  Show("before\x18*H*M prog one two|after");
  Slots().runProgram = nullptr;
  EXPECT_EQ(program, "prog");
  EXPECT_EQ(params, "one two");
  EXPECT_EQ(TrimRight(LocalText(1)), "beforeafter");  // the screen is put back
}

TEST_F(CodesTest, HangUpCode) {
  EXPECT_TRUE(ComCarrier());
  Show("bye\x0bX");
  EXPECT_FALSE(ComCarrier());
}

}  // namespace
}  // namespace kf::test
