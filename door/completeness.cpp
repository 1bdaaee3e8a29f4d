// Incomplete questionnaires: the warning before and the refusal after.
#include "door/completeness.h"

#include <string>

#include "door/answers.h"
#include "doorcfg/doorcfg.h"
#include "platform/exit.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/keys.h"
#include "runtime/terminal.h"

namespace kf {

namespace {

// Warns a caller beforehand that unanswered questions cost access, and afterwards hangs up on one
// who left something required out. Both steps act only when AdmitMode is 2 and draw the same
// framed box, with the text picked by Language 1 or 2. The check reads the answers and password
// flags in DoorState, so it has to run after the questionnaire screens and CheckLoginPassword.
struct BoxText {
  // Written from column 15 in a frame whose right side stands at column 66, so a line has room for
  // 51 characters.
  const char* lines[4];
  const char* signature;
};

constexpr BoxText kDutchNotice{{"  .... Mededeling ....   .... Mededeling ....  ",
                                "  Als u niet alle vragen heeft beantwoord, zal ",
                                "  u niet worden toegelaten op het BBS.         ",
                                "  U zult dan weer opnieuw moeten inloggen.     "},
                               "De SysOp"};
constexpr BoxText kEnglishNotice{{"    .... Attention ....   .... Attention ....    ",
                                  " When you not answered all the questions, you    ",
                                  " will not allowed to this BBS.                   ",
                                  " You should loggon again.                        "},
                                 "The SysOp"};
constexpr BoxText kDutchRefusal{{"Sorry, maar u heeft niet alle vragen beantwoord",
                                 "en daarom zal u geen toegang krijgen tot het BBS.",
                                 "Ik verzoek u om bij een eerstvolgende inlog",
                                 "alle vragen te beantwoorden"},
                                "De SysOp"};
constexpr BoxText kEnglishRefusal{{"Sorry, but you hav noy answered all the questions",
                                   "So, you are not allowed to get entry to the BBS.",
                                   "Please when you come here next time please",
                                   "answer all the questions..."},
                                  "De SysOp"};

void ShowBoxText(const BoxText& t) {
  DrawBox(53, 6);
  // DrawBox leaves colour 9 set, so the text colour has to be chosen after it.
  SetForeground(12);
  for (int i = 0; i < 4; ++i) {
    MoveCursor(15, uint8_t(5 + i));
    WriteLn(t.lines[i]);
  }
  MoveCursor(45, 10);
  WriteLn(t.signature);
}

}  // namespace

void DrawBox(int width, int rows) {
  ClearScreen();
  MoveCursor(12, 4);
  SetForeground(9);
  const std::string bar(size_t(width), '\xCD');
  const std::string blank(size_t(width), ' ');
  Write("\xC9" + bar + "\xBB");
  // With 6 rows the top edge is on row 4, the inside on rows 5 to 10 and the bottom edge on row
  // 11.
  for (int r = 0; r < rows; ++r) {
    WriteLn();
    Write("           \xBA" + blank + "\xBA");
  }
  WriteLn();
  Write("           \xC8" + bar + "\xBC");
  WriteLn();
}

void ShowIncompleteNotice() {
  const DoorConfig& cfg = GetDoorConfig();
  if (cfg.AdmitMode != 2) return;
  if (cfg.Language == 1) ShowBoxText(kDutchNotice);
  else if (cfg.Language == 2) ShowBoxText(kEnglishNotice);
  else return;
  PollDelay(5000);
  ClearScreen();
}

bool QuestionnaireIncomplete() {
  const DoorConfig& cfg = GetDoorConfig();
  const CallerAnswers& a = Answers();
  const DoorState& d = Door();
  // What the questionnaire's table requires; for a caller who runs a BBS,
  // the fields about it too.
  const bool runsABbs = IsYesText(a.IsSysop);
  for (const AnswerField& f : kAnswerFields) {
    const bool required = f.required == Required::Always || (f.required == Required::WhenSysop && runsABbs);
    if (required && AnswerOf(a, f).empty()) return true;
  }
  // The typed password itself is gone by now; what counts is whether the
  // caller typed one.
  if (cfg.AskPassword && !d.PasswordTyped) return true;
  // Set once the failed attempts reach PasswordTries; stays false when no password is asked for.
  return d.PasswordRefused;
}

void CheckCompleteness() {
  const DoorConfig& cfg = GetDoorConfig();
  if (cfg.AdmitMode != 2) return;
  const bool incomplete = QuestionnaireIncomplete();
  SetForeground(14);
  if (!incomplete) return;
  if (cfg.Language == 1) ShowBoxText(kDutchRefusal);
  else if (cfg.Language == 2) ShowBoxText(kEnglishRefusal);
  else return;
  // The pause comes before the line is dropped, so that the caller can read the reason.
  PollDelay(7000);
  ClearScreen();
  ComSetDTR(false);
  // Ends the pass before SaveCallerRecord and UpgradeAccess, so a refused caller's answers are not
  // stored and no level is handed out.
  EndProgram(4);
}

}  // namespace kf
