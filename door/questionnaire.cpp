// The three questionnaire screens. Every wait is inside EditLine, so the
// call guards and the sysop's keys act there.
#include "door/questionnaire.h"

#include <set>
#include <span>
#include <string>

#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/text.h"
#include "display/display.h"
#include "door/answers.h"
#include "doorcfg/doorcfg.h"
#include "fields/fields.h"
#include "platform/filefault.h"
#include "platform/files.h"
#include "platform/scancodes.h"
#include "runtime/editline.h"
#include "runtime/faultnote.h"
#include "runtime/keys.h"
#include "runtime/sysopnote.h"

namespace kf {

namespace {

// The fields of kerfal-1.ans, in the order the caller goes through them.
std::span<const AnswerField> Screen1() { return ScreenFields(1); }

std::string& Answer(const AnswerField& f) { return AnswerOf(Answers(), f); }

std::string ScreenFile(const char* name) { return JoinPath(Frame().homeDir, name); }

// One of the door's screens. Without it the caller gets the fields on an
// empty screen, as ever; the sysop finds in the log (and on the terminal
// after the door) which file it was, once a call.
void ShowScreen(const char* name) {
  if (DisplayFile(ScreenFile(name), "", false) == 0) return;
  if (!Door().screensTold.insert(name).second) return;
  const FileFault fault = LastFileFault();
  ReportToSysopOffScreen(std::string("The screen ") + name + " could not be shown (" +
           (fault.op != FileOp::None ? FileFaultText(fault) : JoinPath(Frame().homeDir, name)) +
           "): the caller gets its fields without the text around them. Put " + name +
           " into the door's directory.");
}

char Edit(const AnswerField& f) { return EditField(GetDoorConfig(), Answers(), f); }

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
  if (!Door().KnownCaller) TakeCallRecordDefaults(1);
  DrawScreen1(GetDoorConfig(), a, ShowScreen);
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
    DrawScreen2(ShowScreen);
    int index = 1;
    int lastIndex = 1;
    bool again = false;
    // The ending code of the last edit. A pass that edits nothing (the
    // sysop answer emptied while the BBS fields are on screen) moves on by
    // it, so the index runs round to the sysop question instead of
    // standing still without a wait.
    char code = 0;
    while (!again) {
      if (index == 1) code = Edit(*SysopScreenFields()[0]);
      if (IsNoText(a.IsSysop)) {
        sysopShown = false;
        a.Confirm.assign(1, 'J');  // assign: GCC 12 warns falsely (-Wrestrict) on = "J" here
      }
      if (IsYesText(a.IsSysop) && !sysopShown) {
        TakeCallRecordDefaults(3);  // the caller's data telephone, anew each time
        ShowScreen3(ShowScreen);
        sysopShown = true;
      }
      if (IsYesText(a.IsSysop) && sysopShown) {
        lastIndex = int(SysopScreenFields().size());
        if (!fillsDrawn) {
          DrawFills(GetDoorConfig(), 3);
          fillsDrawn = true;
        }
        WriteAnswers(GetDoorConfig(), a, 3);
        if (index >= 2) code = Edit(*SysopScreenFields()[size_t(index - 1)]);
      }
      index = Step(index, code, lastIndex);
      if (IsYesText(a.Confirm)) return;
      if (IsNoText(a.Confirm)) {
        BlankAnswers(GetDoorConfig(), 3);
        a.IsSysop.clear();
        a.Confirm.clear();
        again = true;  // kerfal-2.ans is shown anew; other answers stay
      }
    }
  }
}

}  // namespace kf
