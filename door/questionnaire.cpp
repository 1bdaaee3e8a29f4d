// The three questionnaire screens. Every wait is inside EditLine, so the
// call guards and the sysop's keys act there.
#include "door/questionnaire.h"

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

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

CharSet EndingCodes() { return MakeCharSet(std::string{editend::kUp, editend::kDown, key::kEnter, key::kEsc}); }

// The question that closes a screen.
bool Closes(const AnswerField& f) { return f.answer == &CallerAnswers::Confirm; }

// The fields of kerfal-1.ans, in the order the caller goes through them.
std::span<const AnswerField> Screen1() { return ScreenFields(1); }

// The fields asked on kerfal-2.ans and kerfal-3.ans, in order: the sysop
// question, the BBS fields, the closing question (a place no answer has
// is skipped).
const std::vector<const AnswerField*>& SysopFields() {
  static const std::vector<const AnswerField*> fields = [] {
    std::vector<const AnswerField*> v;
    for (int screen : {2, 3})
      for (const AnswerField& f : ScreenFields(screen))
        if (f.answer) v.push_back(&f);
    return v;
  }();
  return fields;
}

// The answers of a screen that stand on it before the caller edits them
// (all but its closing question).
template <class F>
void ForEachAnswer(std::span<const AnswerField> fields, F f) {
  for (const AnswerField& field : fields)
    if (field.answer && !Closes(field)) f(field);
}

std::string& Answer(const AnswerField& f) { return AnswerOf(Answers(), f); }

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

void DrawFill(const AnswerField& f) {
  const int col = FieldColumnOf(f.field);
  const uint8_t row = FieldRowOf(f.field);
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

char Edit(const AnswerField& f) {
  MoveCursor(FieldColumnOf(f.field), FieldRowOf(f.field));
  return EditLine(&Answer(f), f.maxLength, AllowedChars(f.chars), EndingCodes(), kFill);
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

void TakeCallRecordDefaults(int screen) {
  const ExitInfoRecord& rec = ExitInfo();
  for (const AnswerField& f : ScreenFields(screen))
    if (f.fromCallRecord) Answer(f) = Cut(rec.Get(*f.fromCallRecord), f.fromCut ? f.fromCut : f.size);
}

void AskScreen1() {
  CallerAnswers& a = Answers();
  a.Confirm.clear();
  ShowScreen("kerfal-1.ans");
  ForEachAnswer(Screen1(), DrawFill);
  if (!Door().KnownCaller) TakeCallRecordDefaults(1);
  ForEachAnswer(Screen1(), [](const AnswerField& f) { WriteAt(f.field, Answer(f)); });
  SetForeground(7);
  int index = 1;
  for (;;) {
    index = Step(index, Edit(Screen1()[size_t(index - 1)]), int(Screen1().size()));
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
      if (index == 1) code = Edit(*SysopFields()[0]);
      if (IsNoText(a.IsSysop)) {
        sysopShown = false;
        a.Confirm.assign(1, 'J');  // assign: GCC 12 warns falsely (-Wrestrict) on = "J" here
      }
      if (IsYesText(a.IsSysop) && !sysopShown) {
        TakeCallRecordDefaults(3);  // the caller's data telephone, anew each time
        ShowScreen("kerfal-3.ans");
        sysopShown = true;
        SetForeground(12);
      }
      if (IsYesText(a.IsSysop) && sysopShown) {
        lastIndex = int(SysopFields().size());
        if (!fillsDrawn) {
          ForEachAnswer(ScreenFields(3), DrawFill);
          fillsDrawn = true;
        }
        ForEachAnswer(ScreenFields(3), [](const AnswerField& f) { WriteAt(f.field, Answer(f)); });
        if (index >= 2) code = Edit(*SysopFields()[size_t(index - 1)]);
      }
      index = Step(index, code, lastIndex);
      if (IsYesText(a.Confirm)) return;
      if (IsNoText(a.Confirm)) {
        ForEachAnswer(ScreenFields(3), [](const AnswerField& f) {
          WriteAt(f.field, std::string(size_t(f.fillCells) + 1, ' '));
        });
        a.IsSysop.clear();
        a.Confirm.clear();
        again = true;  // kerfal-2.ans is shown anew; other answers stay
      }
    }
  }
}

}  // namespace kf
