// KFSETUP's preview of the questionnaire screens (F2, Alt-P) against the
// door itself: the door runs in a node for a new caller on a socket pair,
// with the same KERFAL.CFG and screens, and what the caller received is
// rendered by libvterm; KFSETUP runs in tmux, and its pane, read into
// libvterm too, must show the same cells in the same colours, the field
// under the cursor highlighted. Back from the preview the form is as it
// was and its field goes on taking keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "doorcfg/doorcfg.h"
#include "fields/fields.h"
#include "tests/support/node.h"
#include "tests/support/programs.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"
#include "tests/support/vterm_screen.h"

namespace kf::test {
namespace {

const std::string kSampleDir = KF_SOURCE_DIR "/tools/kfnode/sample";
// The field editor answers a key no field takes with a bell, after all
// that the door drew before the field.
constexpr char kProbe[] = "\"";
constexpr char kBell[] = "\a";
const std::string kBack = "Any key: back";
constexpr uint8_t kHighlight = 0x4F;  // white on red

// A bottom line of the preview: what it names, the keys at the right.
std::string BottomLine(const std::string& names) {
  const std::string keys = "F2: next  " + kBack;
  return names + std::string(80 - names.size() - keys.size(), ' ') + keys;
}

void CopySample(const std::string& dir) {
  for (const char* f : {"kerfal.cfg", "kerfal-1.ans", "kerfal-2.ans", "kerfal-3.ans"})
    WriteFileText(dir + "/" + f, ReadFileText(kSampleDir + "/" + f));
}

// The lines of a KERFAL.CFG text (CR LF ended).
std::vector<std::string> CfgLinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  return lines;
}
std::string CfgTextOf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// The pane as an independent terminal reads it: tmux's capture with its
// colours fed into libvterm.
std::unique_ptr<VtermScreen> PaneCells(TmuxPane& pane) {
  std::string text = pane.TextWithColours();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string fed = "\x1b[H";
  for (char c : text) fed += c == '\n' ? std::string("\x1b[0m\r\n") : std::string(1, c);
  auto vt = std::make_unique<VtermScreen>();
  vt->FeedUtf8(fed);
  return vt;
}

// Cells of one row, from and to a column.
struct Span {
  int row = 0, from = 0, to = -1;
  bool Holds(int col, int r) const { return r == row && col >= from && col <= to; }
};

// Rows 1-24 of the pane against the door's screen: each cell the same
// character, foreground and background; the cells of highlight keep their
// character in white on red. Row 25 is the preview's own.
void ExpectSameCells(const VtermScreen& pane, const VtermScreen& door, const Span& highlight,
                     const std::string& what) {
  int wrong = 0;
  std::string first;
  for (int row = 1; row <= 24; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const bool lit = highlight.Holds(col, row);
      const bool same = pane.Cp437At(col, row) == door.Cp437At(col, row) &&
                        (lit ? pane.Attr(col, row) == kHighlight : pane.Attr(col, row) == door.Attr(col, row));
      if (same) continue;
      if (++wrong <= 5) {
        std::ostringstream o;
        o << " [" << col << "," << row << "] pane " << int(pane.Cp437At(col, row)) << "/" << std::hex
          << int(pane.Attr(col, row)) << std::dec << " door " << int(door.Cp437At(col, row)) << "/" << std::hex
          << int(door.Attr(col, row));
        first += o.str();
      }
    }
  }
  EXPECT_EQ(wrong, 0) << what << ": cells that differ, first:" << first;
}

std::string DoorText(const VtermScreen& s) {
  std::string t;
  for (int r = 1; r <= 25; ++r) t += s.RowUtf8(r) + "\n";
  return t;
}

class SetupPreview : public ::testing::Test {
 protected:
  SetupPreview() : node_("kerfal") {
    SetNewCaller(node_.exitInfo);
    // The call record holds what the preview shows as its sample.
    const CallerAnswers a = SampleAnswers();
    node_.exitInfo.userName = a.Name;
    node_.exitInfo.addressLine1 = a.Address;
    node_.exitInfo.addressLine2 = a.Postcode;
    node_.exitInfo.userCity = a.City;
    node_.exitInfo.voicePhoneNumber = a.Phone;
    node_.exitInfo.dateOfBirth = a.Birthday;
    node_.exitInfo.dataPhoneNumber = a.BbsPhone;
    CopySample(node_.DoorDir());
  }

  // The door's screens for a caller who passes every field with Enter and
  // runs a BBS: screen 1 at its closing question, then screens 2 and 3 at
  // theirs.
  void RunDoor() {
    const CallerAnswers a = SampleAnswers();
    node_.WriteFiles();
    DoorProcess p = node_.Run(CallerAtFastTime());
    ASSERT_TRUE(p.ReadUntil(a.Birthday)) << p.Received();
    p.Send(std::string(9, '\r') + kProbe);
    ASSERT_TRUE(p.ReadUntil(kBell)) << p.Received();
    screen1_.Feed(p.Received());
    p.Send("J\r");
    ASSERT_TRUE(p.ReadUntil(kScreen2Title)) << p.Received();
    p.Send("J\r");
    ASSERT_TRUE(p.ReadUntil(a.BbsPhone)) << p.Received();
    p.Send(std::string(4, '\r') + kProbe);
    ASSERT_TRUE(p.ReadUntilCount(kBell, 2)) << p.Received();
    bbsScreen_.Feed(p.Received());
  }

  std::unique_ptr<TmuxPane> StartSetup() {
    PaneOptions o;
    o.cwd = node_.DoorDir();
    return std::make_unique<TmuxPane>("exec " + ShellQuote(KF_BIN_DIR "/kfsetup"), o);
  }

  // Opens the preview with key on the form the pane shows, checks it
  // against door, and steps on with F2 to the other screen (checked against
  // next, when given); then any key, after which the form and its cursor
  // are as before.
  // Without door: the bottom line is checked against bottom instead.
  void Preview(TmuxPane& t, const std::string& key, const VtermScreen* door, const Span& highlight,
               const std::string& what, const VtermScreen* next = nullptr, const std::string& bottom = {}) {
    const PaneScreen before = t.Screen();
    const auto cursor = t.Cursor();
    t.Keys({key});
    PaneScreen s;
    ASSERT_TRUE(t.WaitUntil([](const PaneScreen& now) { return now.Row(25).find(kBack) != std::string::npos; },
                            kPatienceMs, &s))
        << what << "\n" << s.Joined();
    if (door) {
      ExpectSameCells(*PaneCells(t), *door, highlight, what);
      if (::testing::Test::HasFailure()) ADD_FAILURE() << "pane\n" << t.Text() << "\ndoor\n" << DoorText(*door);
    } else {
      EXPECT_EQ(s.Row(25), bottom) << what;
    }
    if (next) {
      const std::string first = s.Row(25);
      t.Keys({"F2"});
      ASSERT_TRUE(t.WaitUntil([&first](const PaneScreen& now) { return now.Row(25) != first && now.Contains(kBack); },
                              kPatienceMs, &s))
          << s.Joined();
      ExpectSameCells(*PaneCells(t), *next, {}, what + ", BBS screen");
    }
    t.Type("q");
    ASSERT_TRUE(t.WaitUntil([&before](const PaneScreen& now) { return now.rows == before.rows; }, kPatienceMs, &s))
        << what << ": the form is not back as it was\n" << s.Joined();
    EXPECT_EQ(t.Cursor(), cursor) << what;
  }

  Node node_;
  VtermScreen screen1_, bbsScreen_;
};

TEST_F(SetupPreview, OnEveryFormShowsTheDoorsScreensAndReturnsToTheField) {
  ASSERT_NO_FATAL_FAILURE(RunDoor());
  auto t = StartSetup();
  ASSERT_TRUE(t->WaitUntil([](const PaneScreen& s) { return s.Contains("Setup Kerfal") && s.Cells(5, 45, 1) == "2"; }))
      << t->Text();
  // Form 1, in its first field.
  ASSERT_NO_FATAL_FAILURE(Preview(*t, "F2", &screen1_, {}, "form 1", &bbsScreen_));
  EXPECT_EQ(t->Cursor(), std::make_pair(46, 5));
  t->Keys(std::vector<std::string>(13, "Enter"));
  ASSERT_TRUE(t->WaitFor("RESET Flag for User")) << t->Text();
  // Form 2, with Alt-P.
  ASSERT_NO_FATAL_FAILURE(Preview(*t, "M-p", &screen1_, {}, "form 2"));
  t->Keys(std::vector<std::string>(12, "Enter"));
  ASSERT_TRUE(t->WaitFor("X cord.")) << t->Text();
  // Form 3 in the row of field 2 (Adres: 35 cells at column 30, row 8).
  t->Keys({"Enter", "Enter", "Enter"});
  ASSERT_TRUE(t->WaitUntil([&t](const PaneScreen&) { return t->Cursor() == std::make_pair(36, 5); })) << t->Text();
  ASSERT_NO_FATAL_FAILURE(Preview(*t, "F2", &screen1_, {8, 30, 64}, "form 3, field 2", &bbsScreen_));
  // The field takes keys as before: the first replaces its text (Adres
  // one row lower).
  t->Type("9");
  t->Keys({"Enter"});
  // Field 15 (Telefoon, 11 cells at column 30, row 19) opens on the BBS
  // screen.
  t->Keys(std::vector<std::string>(25, "Enter"));
  ASSERT_TRUE(t->WaitUntil([&t](const PaneScreen&) { return t->Cursor() == std::make_pair(37, 18); })) << t->Text();
  ASSERT_NO_FATAL_FAILURE(Preview(*t, "F2", &bbsScreen_, {19, 30, 40}, "form 3, field 15"));
  t->Keys(std::vector<std::string>(5, "Enter"));
  ASSERT_TRUE(t->WaitFor("OK  ??   (Y/N)")) << t->Text();
  // The row typed for Adres puts it over Postcode, and the preview says so.
  ASSERT_NO_FATAL_FAILURE(
      Preview(*t, "F2", nullptr, {}, "confirmation", nullptr, BottomLine("Overlap 2 Adres/3 Postcode")));
  t->Type("Y");
  ASSERT_EQ(t->WaitForExit(), 0) << t->Text();

  // Nothing changed but the row typed after the preview.
  std::vector<std::string> want = CfgLinesOf(ReadFileText(kSampleDir + "/kerfal.cfg"));
  want[size_t(cfgline::FieldRow + 1 - 1)] = "9";
  EXPECT_EQ(CfgLinesOf(ReadFileText(node_.DoorDir() + "/kerfal.cfg")), want);
}

// Fields outside the screen and fields over each other are named on the
// bottom line of the screen they are on, and so is a screen file that is
// not there.
TEST_F(SetupPreview, NamesAFieldOutsideTheScreenAndFieldsThatOverlap) {
  std::vector<std::string> lines = CfgLinesOf(ReadFileText(kSampleDir + "/kerfal.cfg"));
  auto put = [&lines](int line, const std::string& v) { lines[size_t(line - 1)] = v; };
  put(cfgline::FieldColumn + 5 - 1, "75");  // Voice Tel.: 11 cells from column 75
  put(cfgline::FieldColumn + 2 - 1, "40");  // Adres on the row of Naam, inside it
  put(cfgline::FieldRow + 2 - 1, "7");
  put(cfgline::FieldRow + 16 - 1, "0");     // Node: row 0
  WriteFileText(node_.DoorDir() + "/kerfal.cfg", CfgTextOf(lines));
  ASSERT_EQ(::unlink((node_.DoorDir() + "/kerfal-3.ans").c_str()), 0);
  auto t = StartSetup();
  ASSERT_TRUE(t->WaitFor("Setup Kerfal")) << t->Text();
  t->Keys({"F2"});
  PaneScreen s;
  ASSERT_TRUE(t->WaitUntil([](const PaneScreen& now) { return now.Row(25).find(kBack) != std::string::npos; },
                           kPatienceMs, &s))
      << s.Joined();
  EXPECT_EQ(s.Row(25), BottomLine("Outside 5 Voice Tel.  Overlap 1 Naam/2 Adres"));
  t->Keys({"F2"});
  ASSERT_TRUE(t->WaitUntil([](const PaneScreen& now) { return now.Row(25).find("Outside 16") != std::string::npos; },
                           kPatienceMs, &s))
      << s.Joined();
  EXPECT_EQ(s.Row(25), BottomLine("Outside 16 Node  Missing kerfal-3.ans"));
}

}  // namespace
}  // namespace kf::test
