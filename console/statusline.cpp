// The sysop's status line: nine pages of facts about the caller and the
// call on rows 24 and 25 of the local screen, written straight into the
// cells and never sent to the caller.
#include "console/statusline.h"

#include <iterator>

#include "bbsfiles/language.h"
#include "bbsfiles/nodefiles.h"
#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "runtime/guardstate.h"
#include "runtime/terminal.h"

namespace kf {

// Turns a page number into two rows of text and paints them without disturbing the colour of
// normal output. SetStatusPage does the full draw: it gets the rows from BuildStatusPage, records
// the minutes, chat request or tick just shown, and adjusts the text window. RefreshStatusTime
// later compares those records with the current values and repaints just the fields that differ,
// so it needs a page drawn by SetStatusPage first and the same columns in both places. The door's
// own lines and the records live in function statics, one instance for the whole program.
DoorInfo& DoorInfoLines() {
  static DoorInfo d;
  return d;
}

StatusLineState& StatusLine() {
  static StatusLineState s;
  return s;
}

namespace {

constexpr int kWidth = 80;
constexpr char kWantsChat[] = "[WANTS CHAT]";

// Spaces appended until the line is n characters long; a longer line stays.
void PadTo(std::string& s, size_t n) {
  if (s.size() < n) s.append(n - s.size(), ' ');
}
void CutTo(std::string& s, size_t n) {
  if (s.size() > n) s.resize(n);
}
// Appends while keeping every line within the screen's width.
void Add(std::string& s, std::string_view t) {
  s += t;
  CutTo(s, kWidth);
}

std::string Num(int64_t v) { return std::to_string(v); }

// The cut to 80 comes first because the subtraction is unsigned: a longer text would wrap to a
// huge count of blanks. An odd remainder goes to the right, so 45 characters get 17 blanks in
// front.
std::string Centred(std::string_view t) {
  std::string s(t.substr(0, kWidth));
  std::string out((kWidth - s.size()) / 2, ' ');
  return out + s;
}

std::string LongDate(const std::string& date) { return FormatDate(date, 4); }

// Reads two digits at pos and gives -1 when the text is too short or holds anything else. With
// "07-20-60", positions 0, 3 and 6 give 7, 20 and 60.
int DatePart(const std::string& date, size_t pos) {
  if (date.size() < pos + 2) return -1;
  std::string t = date.substr(pos, 2);
  for (char c : t)
    if (c < '0' || c > '9') return -1;
  return (t[0] - '0') * 10 + (t[1] - '0');
}

// The foreground takes the low four bits and the background the next ones; 128 sets the top bit,
// the blink bit of a text attribute. Foreground 15 on background 4 gives 15 + 64 + 128 = 207.
uint8_t ChatColour() {
  const auto& c = RaConfig().config;
  return uint8_t(c.Get(cfg::ChatRequestFore) + 16 * c.Get(cfg::ChatRequestBack) + 128);
}

std::string ClockField() { return "[Time:" + TimeText() + "]"; }

// The padding wipes what a longer value left behind: going from "100 mins" to "9 mins " without it
// would leave the old final "s" on the screen.
std::string MinutesField() {
  return PadRight(Num(ExitInfo().Get(ei::MinutesAllowed)) + " mins ", 10);
}

}  // namespace

// Columns and rows count from 1 here, while WriteDirect gets them from 0. The attribute is shared
// with all other screen output, so it is put back; otherwise the next normal text would appear in
// the status colour.
void WriteStatusCells(int col, int row, std::string_view s, uint8_t attr) {
  uint8_t saved = Screen().attr;
  Screen().attr = attr;
  WriteDirect(col - 1, row - 1, s);
  Screen().attr = saved;
}

uint8_t StatusColour() {
  const auto& c = RaConfig().config;
  return uint8_t(c.Get(cfg::StatusLineFore) + 16 * c.Get(cfg::StatusLineBack));
}

// A part that DatePart could not read is -1 and fails the range test, which gives age 0. The year
// difference drops by one until the birthday has come: born 07-20-60 and seen on 15 June 1995, 95
// - 60 = 35 becomes 34.
int CallerAge(const std::string& dateOfBirth, const WallTime& today) {
  int month = DatePart(dateOfBirth, 0);
  int day = DatePart(dateOfBirth, 3);
  int year = DatePart(dateOfBirth, 6);
  int thisYear = today.year % 100;
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 0 || year >= thisYear) return 0;
  int age = thisYear - year;
  if (month > today.month || (month == today.month && day > today.day)) --age;
  return age;
}

namespace {

// The pages, one function each: the two lines of its facts, each kept
// within the screen's width while it is built.

// 1: the caller, the connection, paging and the line; security, time and
// the terminal.
StatusLines CallerPage() {
  const auto& ei = ExitInfo();
  StatusLines l;
  std::string& a = l.line1;
  std::string& b = l.line2;
  Add(a, ei.Get(ei::UserName) + " of " + ei.Get(ei::UserCity) + " at " + Num(ei.Get(ei::BaudRate)));
  if (ei.Get(ei::ErrorFreeLink)) {
    std::string suffix = RaConfig().modem.Get(modem::ErrorFreeSuffix);
    Add(a, (!suffix.empty() && suffix[0] == '/') ? suffix : "/" + suffix);
  }
  Add(a, " bps");
  if (ei.Get(ei::EmsiLink)) {
    CutTo(a, 50);
    PadTo(a, 51);
    Add(a, "[EMSI]");
  }
  CutTo(a, 57);
  PadTo(a, 58);
  Add(a, PagingAllowed() ? "[PAGE ON]" : "[PAGE OFF]");
  PadTo(a, 69);
  Add(a, "[Line:" + PadLeft(Num(Frame().nodeNumber), 2) + "]");

  Add(b, "Security: " + PadRight(Num(ei.Get(ei::SecurityLevel)), 5) + " Time: " +
             Num(ei.Get(ei::MinutesAllowed)) + " mins ");
  if (ei.Get(ei::SysopNextFlag)) {
    PadTo(b, 38);
    Add(b, "[SN]");
  }
  if (ei.Get(ei::RipActive)) {
    PadTo(b, 43);
    Add(b, "[RIP]");
  } else {
    if (Terminal().ansiMode) {
      PadTo(b, 43);
      Add(b, "[ANSI]");
    }
    if (Terminal().avatarMode) {
      PadTo(b, 50);
      Add(b, "[AVT]");
    }
  }
  PadTo(b, 69);
  Add(b, "[F9]=Help");
  return l;
}

// 2: telephone numbers, calls, age and birth date.
StatusLines DetailsPage() {
  const auto& ei = ExitInfo();
  StatusLines l;
  std::string& a = l.line1;
  std::string& b = l.line2;
  Add(a, "Voice#: " + ei.Get(ei::VoicePhoneNumber));
  PadTo(a, 22);
  CutTo(a, 29);
  Add(a, "Last Call    : " + ei.Get(ei::LastCallTime) + " on " + LongDate(ei.Get(ei::LastCallDate)));
  Add(a, "  First Call : " + LongDate(ei.Get(ei::FirstCallDate)));

  Add(b, "Data #: " + ei.Get(ei::DataPhoneNumber));
  PadTo(b, 22);
  CutTo(b, 29);
  Add(b, "Times Called : " + Num(ei.Get(ei::TimesCalled)));
  PadTo(b, 47);
  Add(b, "Age : " + Num(CallerAge(ei.Get(ei::DateOfBirth), GetClock().Now())));
  PadTo(b, 58);
  Add(b, "Birthdate : " + LongDate(ei.Get(ei::DateOfBirth)));
  return l;
}

// 3: transfers and the access flags.
StatusLines TransfersPage() {
  const auto& ei = ExitInfo();
  StatusLines l;
  Add(l.line1, "UpLoads: " + Num(ei.Get(ei::UploadKb)) + "k, " + Num(ei.Get(ei::UploadCount)) + " files");
  PadTo(l.line1, 32);
  Add(l.line1,
      "Downloads: " + Num(ei.Get(ei::DownloadKb)) + "k, " + Num(ei.Get(ei::DownloadCount)) + " files");
  const uint8_t* flags = ei.Ptr(ei::AccessFlags);
  Add(l.line2, "Flags: (A):" + FlagsText(flags[0]));
  for (int g = 1; g < 4; ++g) Add(l.line2, std::string("  (") + char('A' + g) + "):" + FlagsText(flags[g]));
  return l;
}

// 4: the system, its clock, the next event and the caller's comment.
StatusLines SystemPage() {
  const auto& ei = ExitInfo();
  StatusLines l;
  Add(l.line1, "Last Caller: " + ei.Get(ei::LastCallerName) + "    Total System Calls : " +
                   Num(ei.Get(ei::SystemCalls)));
  PadTo(l.line1, 67);
  Add(l.line1, ClockField());
  if (ei.Get(ei::EventStatus) == 1)
    Add(l.line2, "Next Event: " + ei.Get(ei::EventTime) + ", " + "errlvl: " + Num(ei.Get(ei::EventErrorLevel)));
  else
    Add(l.line2, "Next Event: none, errlvl: 0");
  std::string comment = Trim(ei.Get(ei::UserComment));
  if (!comment.empty()) Add(l.line2, ", Com: " + comment);
  return l;
}

// 5: messages, the language (ending in column 65), the group and handle.
StatusLines MessagesPage() {
  const auto& ei = ExitInfo();
  StatusLines l;
  std::string& a = l.line1;
  std::string& b = l.line2;
  Add(a, "Msgs posted    : " + Num(ei.Get(ei::MessagesPosted)));
  PadTo(a, 29);
  Add(a, "Highread : " + Num(ei.Get(ei::HighestRead)));
  std::string name = LanguageName();
  if (name.size() < 65) PadTo(a, 65 - name.size());
  Add(a, name);
  PadTo(a, 67);
  Add(a, "Group : " + Num(ei.Get(ei::UserGroup)));
  Add(b, "Netmail credit : " + Num(ei.Get(ei::NetmailCredit)));
  PadTo(b, 29);
  Add(b, "Handle   : " + ei.Get(ei::UserHandle));
  return l;
}

// 6: the credits, centred.
StatusLines CreditsPage() {
  return {Centred("KERFAL registration door for Remote Access 2.x"),
          Centred("Door runtime: carrier, time and inactivity guards, sysop keys, node files")};
}

// 7: the EMSI session, its requests ending in column 79.
StatusLines EmsiPage() {
  const auto& ei = ExitInfo();
  StatusLines l;
  if (!ei.Get(ei::EmsiLink)) {
    l.line1 = "EMSI : not an EMSI session";
    return l;
  }
  Add(l.line1, "EMSI software : " + ei.Get(ei::EmsiSoftware));
  std::string req = ei.Get(ei::EmsiRequests);
  std::string& b = l.line2;
  b = "EMSI requests :";
  if (b.size() + 1 + req.size() <= 79) PadTo(b, 79 - req.size());
  else b += ' ';
  Add(b, req);
  return l;
}

// 8: the door program's two lines.
StatusLines DoorInfoPage() {
  const DoorInfo& d = DoorInfoLines();
  StatusLines l;
  if (d.line1.empty() && d.line2.empty()) {
    l.line1 = "KERFAL: new caller registration";
  } else {
    Add(l.line1, d.line1);
    Add(l.line2, d.line2);
  }
  return l;
}

// 9: the sysop's keys.
StatusLines HelpPage() {
  return {"ALT: [C]hat [E]dit [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS",
          std::string("     [S]ecurity [O]verride Paging  ") + char(24) + "-Inc Time " + char(25) +
              "-Dec Time  [F1]-[F7]=Extra Stats"};
}

// Pages 1 to 9; page 10 has no lines.
constexpr StatusLines (*kPages[])() = {CallerPage,   DetailsPage, TransfersPage, SystemPage, MessagesPage,
                                       CreditsPage, EmsiPage,    DoorInfoPage,  HelpPage};
static_assert(std::size(kPages) == 9);

}  // namespace

StatusLines BuildStatusPage(uint8_t page) {
  StatusLines l;
  if (page >= 1 && page <= std::size(kPages)) l = kPages[page - 1]();
  CutTo(l.line1, kWidth);
  CutTo(l.line2, kWidth);
  return l;
}

void SetStatusPage(uint8_t page) {
  auto& ei = ExitInfo();
  uint8_t shown = ei.Get(ei::StatusLineMode);
  if (page == shown) return;
  // The comparison with the shown page has already been made, so adding 10 forces a redraw: with
  // page 1 on the screen, 1 returns at once but 11 becomes 1 and is painted again. Likewise 20
  // becomes 10, the blank page; 0 and anything above 20 is ignored.
  if (page > 10) page = uint8_t(page - 10);
  if (page == 0 || page > 10) return;

  StatusLines l = BuildStatusPage(page);
  LocalScreen& scr = Screen();
  uint8_t attr = page == 10 ? 7 : StatusColour();
  // Page 10 has no text, so the padded rows are 80 blanks that erase the status line. When it is
  // already the current page, rows 24 and 25 belong to normal output and must not be wiped.
  if (!(page == 10 && shown == 10)) {
    WriteStatusCells(1, 24, PadRight(l.line1, kWidth), attr);
    WriteStatusCells(1, 25, PadRight(l.line2, kWidth), attr);
  }
  auto& st = StatusLine();
  if (page == 1) {
    if (ei.Get(ei::WantsChat)) WriteStatusCells(57, 25, kWantsChat, ChatColour());
    st.shownMinutes = ei.Get(ei::MinutesAllowed);
    st.shownChat = ei.Get(ei::WantsChat);
  } else if (page == 4) {
    st.clockTick = TickCount();
  }

  // The position is taken before the window changes and set again afterwards. With a status page
  // the window ends at row 23, so a cursor on row 24 or 25 moves up to 23 to stay off the status
  // rows.
  int x = scr.CursorX(), y = scr.CursorY();
  if (page == 10) {
    scr.SetWindow(1, 1, 80, 25);
  } else {
    scr.SetWindow(1, 1, 80, 23);
    if (y > 23) y = 23;
  }
  scr.SetCursorRaw(x, y);
  ei.Set(ei::StatusLineMode, page);
}

void RefreshStatusTime() {
  const auto& ei = ExitInfo();
  auto& st = StatusLine();
  switch (ei.Get(ei::StatusLineMode)) {
    case 1: {
      uint16_t minutes = ei.Get(ei::MinutesAllowed);
      bool chat = ei.Get(ei::WantsChat);
      if (minutes == st.shownMinutes && chat == st.shownChat) return;
      WriteStatusCells(23, 25, MinutesField(), StatusColour());
      if (chat) {
        WriteStatusCells(57, 25, kWantsChat, ChatColour());
      } else if (st.shownChat) {
        // The request was taken back: put the page's own cells back.
        std::string line = PadRight(BuildStatusPage(1).line2, kWidth);
        // Column 57 is index 56 in the string, and the length without the terminating zero is 12,
        // exactly the cells the chat text had covered.
        WriteStatusCells(57, 25, line.substr(56, sizeof kWantsChat - 1), StatusColour());
      }
      st.shownMinutes = minutes;
      st.shownChat = chat;
      break;
    }
    case 4: {
      uint32_t now = TickCount();
      // A tick count below the remembered one also triggers the repaint, so a counter that starts
      // again cannot leave an old time standing. Otherwise more than a minute of ticks must have
      // passed since the last draw.
      if (now < st.clockTick || now - st.clockTick > kTicksPerMinute) {
        WriteStatusCells(68, 24, ClockField(), StatusColour());
        st.clockTick = now;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace kf
