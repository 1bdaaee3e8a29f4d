// The three questionnaire screens. Every wait is inside EditLine, so the
// call guards and the sysop's keys act there.
#include "door/questionnaire.h"

#include <algorithm>

#include <array>
#include <set>
#include <span>
#include <string>

#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/text.h"
#include "display/display.h"
#include "door/answers.h"
#include "doorcfg/doorcfg.h"
#include "platform/filefault.h"
#include "platform/files.h"
#include "platform/scancodes.h"
#include "runtime/channel.h"
#include "runtime/editline.h"
#include "runtime/faultnote.h"
#include "runtime/keys.h"
#include "runtime/sysopnote.h"
#include "runtime/terminal.h"

namespace kf {

namespace {

constexpr char kScreen2Title[] = "KERFAL new user registration";
constexpr char kFill = '\xB0';

CharSet Codes(std::initializer_list<int> codes) {
  CharSet s;
  for (int c : codes) s.set(size_t(c));
  return s;
}

CharSet EndingCodes() { return Codes({editend::kUp, editend::kDown, key::kEnter, key::kEsc}); }

// The character sets of the answers.
CharSet NameChars() {
  return Codes({32, 33, 35, 38, 61, 63, 92, 94, 95}) | CharRange(40, 59) | CharRange(65, 90) |
         CharRange(97, 122);
}
CharSet FreeTextChars() { return NameChars() | Codes({36, 64}); }
CharSet PostcodeChars() { return Codes({32}) | CharRange(48, 57) | CharRange(65, 90) | CharRange(97, 122); }
CharSet NumberChars() { return Codes({32, 45}) | CharRange(48, 57); }
CharSet YesNoChars() { return Codes({74, 78, 89, 106, 110, 121}); }
CharSet NodeChars() { return Codes({32, 44, 92}) | CharRange(46, 59); }

// One answer field: its KERFAL.CFG field number (1-17), fill cells, max
// length, allowed characters and the answer it edits.
struct QuestionField {
  int cfgField;
  uint8_t fillCells;
  uint8_t maxLength;
  CharSet (*allowed)();
  std::string CallerAnswers::*answer;
};

const std::array<QuestionField, 10> kScreen1{{
    {1, 35, 35, NameChars, &CallerAnswers::Name},
    {2, 35, 30, FreeTextChars, &CallerAnswers::Address},
    {3, 7, 7, PostcodeChars, &CallerAnswers::Postcode},
    {4, 30, 30, NameChars, &CallerAnswers::City},
    {5, 11, 11, NumberChars, &CallerAnswers::Phone},
    {6, 8, 8, NumberChars, &CallerAnswers::Birthday},
    {7, 44, 44, FreeTextChars, &CallerAnswers::Extra1},
    {8, 44, 44, FreeTextChars, &CallerAnswers::Extra2},
    {9, 44, 44, FreeTextChars, &CallerAnswers::Extra3},
    {10, 0, 1, YesNoChars, &CallerAnswers::Confirm},
}};
// The fields of screen 1 filled in before the closing question.
const std::span<const QuestionField> kScreen1Answers = std::span(kScreen1).first(9);

const std::array<QuestionField, 6> kSysop{{
    {11, 0, 1, YesNoChars, &CallerAnswers::IsSysop},
    {13, 35, 35, FreeTextChars, &CallerAnswers::BbsName},
    {14, 25, 25, FreeTextChars, &CallerAnswers::OnlineHours},
    {15, 11, 11, NumberChars, &CallerAnswers::BbsPhone},
    {16, 45, 45, NodeChars, &CallerAnswers::NodeAddress},
    {17, 0, 1, YesNoChars, &CallerAnswers::Confirm},
}};
// The BBS fields of kerfal-3.ans, between the sysop and the closing question.
const std::span<const QuestionField> kBbsFields = std::span(kSysop).subspan(1, 4);

std::string& AnswerOf(const QuestionField& f) { return Answers().*f.answer; }

std::string ScreenFile(const char* name) { return JoinPath(Frame().homeDir, name); }

// One of the door's screens. Without it the caller gets the fields on an
// empty screen, as ever; the sysop finds in the log (and on the terminal
// after the door) which file it was, once a call.
void ShowScreen(const char* name) {
  if (DisplayFile(ScreenFile(name), "", false) == 0) return;
  static std::set<std::string> told;
  if (!told.insert(name).second) return;
  const FileFault fault = LastFileFault();
  ReportToSysopOffScreen(std::string("The screen ") + name + " could not be shown (" +
           (fault.op != FileOp::None ? FileFaultText(fault) : JoinPath(Frame().homeDir, name)) +
           "): the caller gets its fields without the text around them. Put " + name +
           " into the door's directory.");
}

// Column and row of a KERFAL.CFG field (low 8 bits of the configured values).
uint8_t FieldColumnOf(int cfgField) {
  return uint8_t(uint32_t(GetDoorConfig().FieldColumn.at(size_t(cfgField - 1))) & 0xFF);
}
uint8_t FieldRowOf(int cfgField) {
  return uint8_t(uint32_t(GetDoorConfig().FieldRow.at(size_t(cfgField - 1))) & 0xFF);
}

void DrawFill(const QuestionField& f) {
  const int col = FieldColumnOf(f.cfgField);
  const uint8_t row = FieldRowOf(f.cfgField);
  // The cells up to column 80 lie one behind the other: after the first
  // move each fill character leaves the cursor on the next cell, so they go
  // out as one write. A field that runs past column 80 has its further
  // cells written one by one, each moved to column 80 as before.
  // (A column or row of 0 is not a cell: there every character is moved
  // to on its own, as the cursor cannot stand there.)
  const int run = col >= 1 && row >= 1 ? std::clamp(80 - col + 1, 0, int(f.fillCells)) : 0;
  if (run > 0) {
    MoveCursor(uint8_t(col), row);
    Write(std::string(size_t(run), kFill));
  }
  for (int i = run; i < f.fillCells; ++i) {
    MoveCursor(uint8_t(col + i), row);
    Write(std::string(1, kFill));
  }
}

// An answer (from the call record, KERFAL.DAT or the caller's keys) at its
// field: shown as it stands, never carried out as codes.
void WriteAt(int cfgField, std::string_view text) {
  MoveCursor(FieldColumnOf(cfgField), FieldRowOf(cfgField));
  WriteLiteral(text);
}

char Edit(const QuestionField& f) {
  MoveCursor(FieldColumnOf(f.cfgField), FieldRowOf(f.cfgField));
  return EditLine(&AnswerOf(f), f.maxLength, f.allowed(), EndingCodes(), kFill);
}

// The field index (1 to last) after an edit ended by code: Enter and
// Down (or ^B) go on, Up (or ^A) goes back, each running round at the ends.
int Step(int index, char code, int last) {
  if (code == key::kEnter || code == editend::kDown) ++index;
  else if (code == editend::kUp) --index;
  if (index < 1) return last;
  if (index > last) return 1;
  return index;
}

}  // namespace

void AskScreen1() {
  CallerAnswers& a = Answers();
  a.Confirm.clear();
  ShowScreen("kerfal-1.ans");
  for (const QuestionField& f : kScreen1Answers) DrawFill(f);
  if (!Door().KnownCaller) {
    const ExitInfoRecord& rec = ExitInfo();
    a.Name = Cut(rec.Get(ei::UserName), answerlen::Name);
    a.Address = Cut(Cut(rec.Get(ei::AddressLine1), 36), answerlen::Address);
    a.Postcode = Cut(rec.Get(ei::AddressLine2), 6);
    a.City = Cut(rec.Get(ei::UserCity), answerlen::City);
    a.Phone = Cut(rec.Get(ei::VoicePhoneNumber), answerlen::Phone);
    a.Birthday = Cut(rec.Get(ei::DateOfBirth), answerlen::Birthday);
  }
  for (const QuestionField& f : kScreen1Answers) WriteAt(f.cfgField, AnswerOf(f));
  SetForeground(7);
  int index = 1;
  for (;;) {
    index = Step(index, Edit(kScreen1[size_t(index - 1)]), int(kScreen1.size()));
    if (IsYesText(a.Confirm)) return;
  }
}

void AskSysopScreens() {
  CallerAnswers& a = Answers();
  for (;;) {  // once per showing of kerfal-2.ans
    a.Confirm.clear();
    bool sysopShown = false;
    bool fillsDrawn = false;
    ShowScreen("kerfal-2.ans");
    SetForeground(7);
    MoveCursor(22, 14);
    Write(kScreen2Title);
    MoveCursor(54, 7);
    Write(std::string(15, ' '));
    int index = 1;
    int lastIndex = 1;
    bool again = false;
    // The ending code of the last edit. A pass that edits nothing (the
    // sysop answer emptied while the BBS fields are on screen) moves on by
    // it, so the index runs round to the sysop question instead of
    // standing still without a wait.
    char code = 0;
    while (!again) {
      if (index == 1) code = Edit(kSysop[0]);
      if (IsNoText(a.IsSysop)) {
        sysopShown = false;
        a.Confirm.assign(1, 'J');  // assign: GCC 12 warns falsely (-Wrestrict) on = "J" here
      }
      if (IsYesText(a.IsSysop) && !sysopShown) {
        a.BbsPhone = Cut(ExitInfo().Get(ei::DataPhoneNumber), answerlen::BbsPhone);
        ShowScreen("kerfal-3.ans");
        sysopShown = true;
        SetForeground(12);
      }
      if (IsYesText(a.IsSysop) && sysopShown) {
        lastIndex = 6;
        if (!fillsDrawn) {
          for (const QuestionField& f : kBbsFields) DrawFill(f);
          fillsDrawn = true;
        }
        for (const QuestionField& f : kBbsFields) WriteAt(f.cfgField, AnswerOf(f));
        if (index >= 2) code = Edit(kSysop[size_t(index - 1)]);
      }
      index = Step(index, code, lastIndex);
      if (IsYesText(a.Confirm)) return;
      if (IsNoText(a.Confirm)) {
        for (const QuestionField& f : kBbsFields)
          WriteAt(f.cfgField, std::string(size_t(f.fillCells) + 1, ' '));
        a.IsSysop.clear();
        a.Confirm.clear();
        again = true;  // kerfal-2.ans is shown anew; other answers stay
      }
    }
  }
}

}  // namespace kf
