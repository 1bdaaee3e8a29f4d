// The status pages on rows 24 and 25 of the local screen, cell for cell,
// for a fixture call record, and the page switching rules.
#include "console/statusline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bbsfiles/language.h"
#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "runtime/terminal.h"
#include "tests/support/fake_clock.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

using Placed = std::vector<std::pair<int, std::string>>;

// An 80-column row with each text starting at its column.
std::string Row(const Placed& items) {
  // Columns count from 1: {70, "[Line: 3]"} fills indexes 69 to 77. A text that runs past column
  // 80 makes the string longer, and the final substr cuts it back to 80.
  std::string r(80, ' ');
  for (const auto& [col, text] : items) r.replace(size_t(col - 1), text.size(), text);
  return r.substr(0, 80);
}

// Reads the cells back from the screen buffer. Codes above 127 keep their code page 437 byte and
// are not turned into UTF-8.
std::string RowText(int row) {
  std::string s;
  for (int c = 1; c <= 80; ++c) s += char(Screen().At(c, row).ch);
  return s;
}

// Colours are kept apart from the text, so a failure shows which of the two is wrong.
std::vector<uint8_t> RowAttrs(int row) {
  std::vector<uint8_t> a;
  for (int c = 1; c <= 80; ++c) a.push_back(Screen().At(c, row).attr);
  return a;
}

constexpr uint8_t kStatus = 0x70;  // black on light grey
// 0x80 is the blink bit, 0x40 the red background and 0x0F the white text.
constexpr uint8_t kChat = 0xCF;    // white on red, blinking

// The status line works on global state: call record, configuration, terminal, screen and clock.
// SetUp fills these again before a test, so a test can change them freely.
class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ExitInfoFixture f;
    f.baudRate = 38400;
    f.securityLevel = 20;
    f.minutesAllowed = 45;
    f.dateOfBirth = "07-31-30";
    // The lowest bit is shown first: 0x05 becomes X-X----- and 0x80 becomes -------X on page 3.
    f.accessFlags = {0x05, 0x80, 0xFF, 0x00};
    // The blanks around the comment are deliberate: page 4 has to show it trimmed, as "Com: likes
    // cats".
    f.userComment = "  likes cats ";
    test::Bytes b = f.Bytes();
    test::PokeU8(b, 1971, 1);  // ErrorFreeLink
    test::PokeU8(b, 1972, 1);  // SysopNextFlag
    test::PokePStr(b, 1128, 8, "03-15-95");  // FirstCallDate
    test::PokeU32(b, 697, 42);               // TimesCalled
    test::PokeU32(b, 709, 1234);             // UploadKb
    test::PokeU32(b, 701, 12);               // UploadCount
    test::PokeU32(b, 713, 5678);             // DownloadKb
    test::PokeU32(b, 705, 34);               // DownloadCount
    test::PokeU8(b, 1257, 1);                // EventStatus
    test::PokePStr(b, 1258, 5, "03:00");     // EventTime
    test::PokeU8(b, 1264, 99);               // EventErrorLevel
    test::PokeU16(b, 689, 17);               // MessagesPosted
    test::PokeU32(b, 693, 345);              // HighestRead
    test::PokeU16(b, 726, 3);                // UserGroup
    test::PokeU32(b, 681, 250);              // NetmailCredit
    test::PokePStr(b, 2138, 40, "FrontDoor 2.32");  // EmsiSoftware
    test::PokePStr(b, 2097, 40, "NEWS,MAIL");       // EmsiRequests
    // Copies the record over the global one byte for byte, so that buffer must hold at least
    // b.size() bytes.
    std::memcpy(ExitInfo().data(), b.data(), b.size());

    test::ConfigRaFixture c;
    test::Bytes cb = c.Bytes();
    std::memcpy(RaConfig().config.data(), cb.data(), cb.size());
    test::ModemRaFixture m;
    m.errorFreeSuffix = "V42BIS";
    test::Bytes mb = m.Bytes();
    std::memcpy(RaConfig().modem.data(), mb.data(), mb.size());
    RaConfig().systemDir = tmp_.path() + "/";
    // With 3 in this file and node number 3, page 1 shows [PAGE ON]; the EMSI test writes 2
    // instead and expects [PAGE OFF].
    test::WriteFileText(tmp_ / "PageStat.RA", "3\r\n");

    Frame().nodeNumber = 3;
    Frame().statusLineFixed = false;
    Terminal().ansiMode = true;
    Terminal().avatarMode = true;
    Language().record.Set(lang::Name, "Nederlands");
    // Screen and page state start afresh; a page, window or cursor left by the previous test would
    // change what gets drawn.
    Screen() = LocalScreen{};
    StatusLine() = StatusLineState{};
    SetClock(&clock_);
  }
  // The global clock pointer refers to a member of this fixture, so it is taken back before the
  // fixture is destroyed.
  void TearDown() override { SetClock(nullptr); }

  // Adding 10 forces a redraw even when the page is already shown: Show(1) calls
  // SetStatusPage(11).
  void Show(uint8_t page) { SetStatusPage(uint8_t(page + 10)); }

  test::TempDir tmp_;
  // Second 33 matters to the clock test of page 4: 30 seconds later the time is already 14:06:03.
  FakeClock clock_{WallTime{1996, 7, 30, 14, 5, 33, 0, 2}};
};

struct PageCase {
  uint8_t page;
  std::string row24;
  std::string row25;
};

TEST_F(StatusLineTest, PagesCellForCell) {
  const std::vector<PageCase> cases = {
      {1, Row({{1, "John Doe of Amsterdam at 38400/V42BIS bps"}, {59, "[PAGE ON]"}, {70, "[Line: 3]"}}),
       Row({{1, "Security: 20    Time: 45 mins"}, {39, "[SN]"}, {44, "[ANSI]"}, {51, "[AVT]"},
            {70, "[F9]=Help"}})},
      {2, Row({{1, "Voice#: 020-7654321"},
               {23, "Last Call    : 12:00 on 01-Jan-24  First Call : 15-Mar-95"}}),
       Row({{1, "Data #: 020-1234567"}, {23, "Times Called : 42"}, {48, "Age : 65"},
            {59, "Birthdate : 31-Jul-30"}})},
      {3, Row({{1, "UpLoads: 1234k, 12 files"}, {33, "Downloads: 5678k, 34 files"}}),
       Row({{1, "Flags: (A):X-X-----  (B):-------X  (C):XXXXXXXX  (D):--------"}})},
      {4, Row({{1, "Last Caller: Previous Caller    Total System Calls : 1234"}, {68, "[Time:14:05]"}}),
       Row({{1, "Next Event: 03:00, errlvl: 99, Com: likes cats"}})},
      {5, Row({{1, "Msgs posted    : 17"}, {30, "Highread : 345"}, {56, "Nederlands"}, {68, "Group : 3"}}),
       Row({{1, "Netmail credit : 250"}, {30, "Handle   : Johnny"}})},
      {9, Row({{1, "ALT: [C]hat [E]dit [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS"}}),
       Row({{1, std::string("     [S]ecurity [O]verride Paging  ") + char(24) + "-Inc Time " + char(25) +
                    "-Dec Time  [F1]-[F7]=Extra Stats"}})},
  };
  // The pages are drawn one after another on the same screen, so each must also wipe what the page
  // before it left. The colour check covers the blank cells as well.
  for (const auto& c : cases) {
    SCOPED_TRACE("page " + std::to_string(c.page));
    Show(c.page);
    EXPECT_EQ(RowText(24), c.row24);
    EXPECT_EQ(RowText(25), c.row25);
    EXPECT_EQ(RowAttrs(24), std::vector<uint8_t>(80, kStatus));
    EXPECT_EQ(RowAttrs(25), std::vector<uint8_t>(80, kStatus));
    // The record holds the plain page number, without the 10 that Show adds to force the redraw.
    EXPECT_EQ(ExitInfo().Get(ei::StatusLineMode), c.page);
  }
}

// The requests are aligned to the right: the nine characters of "NEWS,MAIL" start in column 79 - 9
// + 1 = 71.
TEST_F(StatusLineTest, EmsiPageEndsTheRequestsInColumn79) {
  ExitInfo().Set(ei::EmsiLink, true);
  Show(7);
  EXPECT_EQ(RowText(24), Row({{1, "EMSI software : FrontDoor 2.32"}}));
  EXPECT_EQ(RowText(25), Row({{1, "EMSI requests :"}, {71, "NEWS,MAIL"}}));
  EXPECT_EQ(RowAttrs(25), std::vector<uint8_t>(80, kStatus));
}

TEST_F(StatusLineTest, PageOneOfAnEmsiCallWithAChatRequest) {
  ExitInfo().Set(ei::EmsiLink, true);
  ExitInfo().Set(ei::WantsChat, true);
  ExitInfo().Set(ei::UserName, "Johannes Maximilian van der Bergh");
  test::WriteFileText(tmp_ / "PageStat.RA", "2\r\n");
  Terminal().avatarMode = false;
  Show(1);
  // The full text has 66 characters and would run under [EMSI] in column 52 and [PAGE OFF] in
  // column 59, so it is cut to 50.
  std::string first = "Johannes Maximilian van der Bergh of Amsterdam at 38400/V42BIS bps";
  EXPECT_EQ(RowText(24),
            Row({{1, first.substr(0, 50)}, {52, "[EMSI]"}, {59, "[PAGE OFF]"}, {70, "[Line: 3]"}}));
  EXPECT_EQ(RowText(25), Row({{1, "Security: 20    Time: 45 mins"}, {39, "[SN]"}, {44, "[ANSI]"},
                              {57, "[WANTS CHAT]"}, {70, "[F9]=Help"}}));
  std::vector<uint8_t> attrs(80, kStatus);
  // Just the twelve cells of [WANTS CHAT], columns 57 to 68, blink; the rest of the row keeps the
  // normal colour.
  for (int c = 57; c <= 68; ++c) attrs[size_t(c - 1)] = kChat;
  EXPECT_EQ(RowAttrs(25), attrs);
}

// SetUp turns on both ANSI and AVATAR, yet [RIP] takes column 44 and neither of the two is shown.
// Clearing SysopNextFlag removes [SN].
TEST_F(StatusLineTest, RipHidesAnsiAndAvatar) {
  ExitInfo().Set(ei::RipActive, true);
  ExitInfo().Set(ei::SysopNextFlag, false);
  Show(1);
  EXPECT_EQ(RowText(25), Row({{1, "Security: 20    Time: 45 mins"}, {44, "[RIP]"}, {70, "[F9]=Help"}}));
}

// Dates are month-day-year. Born 07-31-30, the caller is 1996 - 1930 - 1 = 65 on 30 July and 66
// from the 31st. A birth year after today's gives 0, not a negative age, and so does an empty date
// or an impossible month or day.
TEST_F(StatusLineTest, AgeRule) {
  struct Case {
    const char* born;
    WallTime today;
    int age;
  } cases[] = {
      {"07-31-30", {1996, 7, 30}, 65},
      {"07-31-30", {1996, 7, 31}, 66},
      {"07-31-30", {1996, 8, 1}, 66},
      {"12-01-95", {1996, 1, 1}, 0},
      {"01-01-96", {1996, 12, 31}, 0},
      {"03-10-97", {1996, 5, 5}, 0},
      {"13-01-50", {1996, 5, 5}, 0},
      {"02-00-50", {1996, 5, 5}, 0},
      {"", {1996, 5, 5}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CallerAge(c.born, c.today), c.age) << c.born;
}

TEST_F(StatusLineTest, InvalidDatesShowAsInvalid) {
  // Month 00 makes the date invalid. The page then says so, and the age drops to 0.
  ExitInfo().Set(ei::DateOfBirth, "00-12-70");
  Show(2);
  EXPECT_EQ(RowText(25).substr(58, 21), "Birthdate : Invalid  ");
  EXPECT_EQ(RowText(25).substr(47, 8), "Age : 0 ");
}

TEST_F(StatusLineTest, SamePageDrawsNothingAndAForcedRedrawDraws) {
  Show(1);
  // A marker over the first letter of the caller's name: it survives if nothing is drawn and turns
  // back into J on a redraw.
  Screen().Put(1, 24, Cell{'#', 7});
  SetStatusPage(1);
  EXPECT_EQ(Screen().At(1, 24).ch, '#');
  SetStatusPage(11);
  EXPECT_EQ(Screen().At(1, 24).ch, 'J');
  // 0 and 21 lie just outside the accepted numbers and must leave the stored page at 1.
  SetStatusPage(0);
  SetStatusPage(21);
  EXPECT_EQ(ExitInfo().Get(ei::StatusLineMode), 1);
}

TEST_F(StatusLineTest, WindowAndCursorFollowThePage) {
  // Mode 10 means that no page is shown, so the full 25 rows belong to the door and the cursor may
  // stand on row 25.
  ExitInfo().Set(ei::StatusLineMode, 10);
  Screen().SetCursorRaw(17, 25);
  // Showing a page takes rows 24 and 25 away from the window. The cursor is moved up from row 25
  // to 23 and keeps its column, so that later door text does not land on the status lines.
  SetStatusPage(1);
  EXPECT_EQ(Screen().WinBottom(), 23);
  EXPECT_EQ(Screen().CursorX(), 17);
  EXPECT_EQ(Screen().CursorY(), 23);

  // Taking the page away gives the two rows back, blanked in attribute 7 so that no grey bar
  // remains.
  SetStatusPage(10);
  EXPECT_EQ(Screen().WinBottom(), 25);
  EXPECT_EQ(RowText(24), std::string(80, ' '));
  EXPECT_EQ(RowAttrs(24), std::vector<uint8_t>(80, 7));

  // Page 20 while no status line is shown writes nothing but sets the
  // full-screen window.
  Screen().Put(5, 25, Cell{'x', 0x1E});
  Screen().SetWindow(1, 1, 80, 23);
  Screen().SetCursorRaw(3, 4);
  SetStatusPage(20);
  EXPECT_EQ(Screen().At(5, 25).ch, 'x');
  EXPECT_EQ(Screen().WinBottom(), 25);
  EXPECT_EQ(Screen().CursorX(), 3);
  EXPECT_EQ(Screen().CursorY(), 4);
}

// The pages are drawn in their own colours, but the attribute set for the door's text must
// survive, or its next output would come out in status colours.
TEST_F(StatusLineTest, StatusWritesKeepTheTextAttribute) {
  Screen().attr = 0x1E;
  Show(3);
  EXPECT_EQ(Screen().attr, 0x1E);
  RefreshStatusTime();
  EXPECT_EQ(Screen().attr, 0x1E);
}

TEST_F(StatusLineTest, RefreshUpdatesMinutesAndChatOnPageOne) {
  Show(1);
  ExitInfo().Set(ei::MinutesAllowed, 9);
  RefreshStatusTime();
  // "9 mins" is one character shorter than "45 mins", so the blanks after it show that the old
  // last letter was wiped.
  EXPECT_EQ(RowText(25).substr(22, 10), "9 mins    ");
  EXPECT_EQ(RowText(25).substr(56, 12), std::string(12, ' '));
  ExitInfo().Set(ei::WantsChat, true);
  RefreshStatusTime();
  EXPECT_EQ(RowText(25).substr(56, 12), "[WANTS CHAT]");
  EXPECT_EQ(Screen().At(57, 25).attr, kChat);
  // A request taken back leaves the page as it is drawn without one.
  ExitInfo().Set(ei::WantsChat, false);
  RefreshStatusTime();
  EXPECT_EQ(RowText(25).substr(56, 12), std::string(12, ' '));
  EXPECT_EQ(Screen().At(57, 25).attr, kStatus);
}

TEST_F(StatusLineTest, RefreshRedrawsTheClockOfPageFourAfterAMinute) {
  Show(4);
  // The clock advances in nanoseconds. After 30 seconds it reads 14:06:03, but less than a minute
  // has passed since the page was drawn, so 14:05 stays. Another 40 seconds make 70, and the
  // refresh then draws 14:06.
  clock_.Advance(30LL * 1000000000);
  RefreshStatusTime();
  EXPECT_EQ(RowText(24).substr(67, 12), "[Time:14:05]");
  clock_.Advance(40LL * 1000000000);
  RefreshStatusTime();
  EXPECT_EQ(RowText(24).substr(67, 12), "[Time:14:06]");
}

TEST_F(StatusLineTest, DoorInfoLinesOnPageEight) {
  DoorInfoLines().line1 = "KERFAL 1.0 registration";
  DoorInfoLines().line2 = "Screen 2 of 3";
  Show(8);
  EXPECT_EQ(RowText(24), Row({{1, "KERFAL 1.0 registration"}}));
  EXPECT_EQ(RowText(25), Row({{1, "Screen 2 of 3"}}));
  // SetUp does not clear these global lines, so the test empties them itself to keep its text out
  // of later ones.
  DoorInfoLines() = DoorInfo{};
}

}  // namespace
}  // namespace kf
