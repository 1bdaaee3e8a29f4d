// KFSETUP: three forms over the values of KERFAL.CFG, a confirmation, and
// the 61-line file written back.
#include "setup/kfsetup.h"

#include <cstdlib>
#include <vector>

#include "core/limits.h"
#include "core/text.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/scancodes.h"
#include "platform/screen.h"
#include "runtime/channel.h"
#include "runtime/editline.h"
#include "runtime/keys.h"
#include "runtime/modes.h"
#include "runtime/slots.h"
#include "runtime/terminal.h"
#include "setup/preview.h"

namespace kf {

namespace {

constexpr char kFill = char(0xB0);  // light shade
constexpr char kCtrlC = 3;
constexpr char kLeaveText[] = "Leave without saving (Y/N)?";
// The characters the form takes for an extra question.
constexpr uint8_t kQuestionTyped = 25;

CharSet Digits() { return CharRange('0', '9'); }

// Group 0 to 3 stands for the letters A to D: group 2 accepts the digits, C and c.
CharSet FlagChars(int group) {
  CharSet s = Digits();
  s.set(uint8_t('A' + group));
  s.set(uint8_t('a' + group));
  return s;
}

CharSet QuestionChars() {
  CharSet s = MakeCharSet(" !#$&()*+,-./:;=?\\^_");
  s |= Digits();
  s |= CharRange('A', 'Z');
  s |= CharRange('a', 'z');
  return s;
}

// What the forms stand on: their values, and the KERFAL.CFG line whose
// field the cursor is in (0 when none is, at the confirmation say), for the
// preview.
struct Editing {
  const SetupValues* values = nullptr;
  int line = 0;
};
Editing& Now() {
  static Editing e;
  return e;
}

// The questionnaire field (1-17) whose column or row the cursor is on, or
// 0.
int FieldUnderCursor() {
  const int line = Now().line;
  if (line >= cfgline::FieldRow) return line - cfgline::FieldRow + 1;
  if (line >= cfgline::FieldColumn) return line - cfgline::FieldColumn + 1;
  return 0;
}

// Esc or Ctrl-C: the sysop may leave without saving. Y (or J) ends the
// program, kerfal.cfg as it was; any other key puts the bottom line back
// and the wait goes on where it was.
void AskLeave() {
  LocalScreen& scr = Screen();
  const int x = scr.CursorX(), y = scr.CursorY();
  const uint8_t attr = LocalAttr();
  MoveCursor(1, 25);
  SetForeground(15);
  Write(kLeaveText);
  char answer = GetKey();
  if (answer == key::kExtended) GetKey();
  if (IsYesChar(answer)) EndProgram(0);
  MoveCursor(1, 25);
  SetLocalAttr(0);
  Write(std::string(sizeof kLeaveText - 1, ' '));
  SetLocalAttr(attr);
  MoveCursor(uint8_t(x), uint8_t(y));
}

// KFSETUP's own keys, wherever it waits: Esc and Ctrl-C ask whether to
// leave, F2 and Alt-P preview the questionnaire screens. While either is
// under way the keys go to it.
bool TakeLocalKey(char key, uint8_t scan) {
  static bool busy = false;
  if (busy) return false;
  const bool preview = key == key::kExtended && (scan == scan::kF2 || scan == scan::kAltP);
  if (!preview && key != key::kEsc && key != kCtrlC) return false;
  busy = true;
  if (preview && Now().values)
    PreviewScreens(SetupLines(*Now().values), FieldUnderCursor());
  else if (!preview)
    AskLeave();
  busy = false;
  return true;
}

// The levels of form 1 against LIMITS.RA in the Remote Access directory
// that RA names: a level without minutes there may end a caller's call
// right after the door. Nothing is said without RA or the file.
std::string LevelWarning(const std::string& level) {
  const char* ra = std::getenv("RA");
  if (!ra || !*ra || level.empty()) return {};
  DosFile f;
  if (f.Open(AddBackslash(Trim(ra)) + "LIMITS.RA", Access::Read, Share::DenyWrite) != 0) return {};
  std::vector<LimitsRecord> records;
  if (ReadLimitsRecords(f, &records) != 0) return {};
  const uint16_t n = uint16_t(StrToInt(level));
  return NoTimeWarning(n, ChooseLimits(records, n));
}

// Where form 1 shows the warnings: the free rows below its fields, inside
// the frame.
constexpr int kWarningTop = 18, kWarningRows = 4, kWarningLeft = 3, kWarningWidth = 76;

// The warnings of the level field just left and of the other one, as many
// as fit; rows that hold none are blank.
void ShowLevelWarnings(const std::string& justLeft, const std::string& other) {
  std::vector<std::string> rows;
  for (const std::string* level : {&justLeft, &other}) {
    if (level == &other && other == justLeft) break;
    const std::string w = LevelWarning(*level);
    if (w.empty()) continue;
    std::vector<std::string> lines = WrapColumns(w, kWarningWidth, 0);
    if (rows.size() + lines.size() > size_t(kWarningRows)) break;
    rows.insert(rows.end(), lines.begin(), lines.end());
  }
  LocalScreen& scr = Screen();
  const int x = scr.CursorX(), y = scr.CursorY();
  const uint8_t attr = LocalAttr();
  for (int r = 0; r < kWarningRows; ++r) {
    MoveCursor(kWarningLeft, uint8_t(kWarningTop + r));
    SetForeground(12);
    Write(PadRight(size_t(r) < rows.size() ? rows[size_t(r)] : std::string(), kWarningWidth));
  }
  SetLocalAttr(attr);
  MoveCursor(uint8_t(x), uint8_t(y));
}

void Label(int row, uint8_t colour, std::string_view text) {
  MoveCursor(7, uint8_t(row));
  SetForeground(colour);
  WriteLn(text);
}

// This only draws the word and waits for nothing; the forms print it before their first field is
// edited.
void Continue() {
  MoveCursor(70, 23);
  SetForeground(14);
  WriteLn("Continue");
}

void Field(int col, int row, std::string* value, uint8_t max, CharSet allowed) {
  struct Leave {
    ~Leave() { Now().line = 0; }
  } leave;
  MoveCursor(uint8_t(col), uint8_t(row));
  SetForeground(14);
  CharSet enter;
  enter.set(uint8_t(key::kEnter));
  while (EditLine(value, max, allowed, enter, kFill) != key::kEnter) {
  }
}

void Frame(bool title) {
  SetBackground(0);
  SetForeground(3);
  // The box is one string of 22 rows of 80 characters without line ends. It relies on starting at
  // the top left of a cleared screen and on the wrap after column 80, so a row of any other width
  // would shear the box.
  std::string s;
  s += char(0xC9);
  s += std::string(78, char(0xCD));
  s += char(0xBB);
  for (int r = 0; r < 20; ++r) {
    s += char(0xBA);
    s += std::string(78, ' ');
    s += char(0xBA);
  }
  s += char(0xC8);
  s += std::string(78, char(0xCD));
  s += char(0xBC);
  WriteLn(s);
  if (title) {
    MoveCursor(22, 2);
    SetForeground(14);
    Write("Setup Kerfal");
  }
}

// Lines count from 1 and the array from 0, so line must lie between 1 and kCfgLineCount. Don't use
// it for AdmitMode, whose value lives in admit.
std::string& Line(SetupValues* v, int line) { return v->lines[size_t(line - 1)]; }

// The value of line line of KERFAL.CFG at col, row, as long as the line
// stores it.
void LineField(int col, int row, SetupValues* v, int line, CharSet allowed) {
  Now().line = line;
  Field(col, row, &Line(v, line), uint8_t(CfgStoredLength(line)), allowed);
}

void Form1(SetupValues* v) {
  SetBackground(0);
  ClearScreen();
  Frame(true);
  Label(5, 11, "Language                            :               1=Dutch 2=English");
  Label(6, 11, "Level for Normal users              :");
  Label(7, 11, "Level for Visiting SysOp            :");
  Label(8, 11, "Ask about Password                  :");
  Label(9, 11, "Send Message to SysOp for new Users :");
  Label(10, 12, "SET Flag for User   (A1 - A8)    :                   ( like  A1A3A5 )");
  Label(11, 12, "SET Flag for User   (B1 - B8)    :                   ( like  B3     )");
  Label(12, 12, "SET Flag for User   (C1 - C8)    :                   ( like  C5C6C7 )");
  Label(13, 12, "SET Flag for User   (D1 - D8)    :                   ( like  D1D2D3D4 )");
  Label(14, 13, "SET Flag for SysOp  (A1 - A8)    :");
  Label(15, 13, "SET Flag for SysOp  (B1 - B8)    :");
  Label(16, 13, "SET Flag for SysOp  (C1 - C8)    :");
  Label(17, 13, "SET Flag for SysOp  (D1 - D8)    :");
  Continue();
  LineField(45, 5, v, cfgline::Language, MakeCharSet("12"));
  LineField(45, 6, v, cfgline::NormalLevel, Digits());
  ShowLevelWarnings(Line(v, cfgline::NormalLevel), Line(v, cfgline::SysopLevel));
  LineField(45, 7, v, cfgline::SysopLevel, Digits());
  ShowLevelWarnings(Line(v, cfgline::SysopLevel), Line(v, cfgline::NormalLevel));
  LineField(45, 8, v, cfgline::AskPassword, MakeCharSet("NYny"));
  LineField(45, 9, v, cfgline::NotifySysop, MakeCharSet("NYny"));
  for (int g = 0; g < 4; ++g) LineField(42, 10 + g, v, cfgline::UserSetFlags + g, FlagChars(g));
  for (int g = 0; g < 4; ++g) LineField(42, 14 + g, v, cfgline::SysopSetFlags + g, FlagChars(g));
}

void Form2(SetupValues* v) {
  ClearScreen();
  SetBackground(0);
  Frame(false);
  Label(2, 10, "RESET Flag for User   (A1 - A8)  :                   ( like  A1A3A5 )");
  Label(3, 10, "RESET Flag for User   (B1 - B8)  :                   ( like  B3     )");
  Label(4, 10, "RESET Flag for User   (C1 - C8)  :                   ( like  C5C6C7 )");
  Label(5, 10, "RESET Flag for User   (D1 - D8)  :                   ( like  D1D2D3D4 )");
  Label(6, 13, "RESET Flag for SysOp  (A1 - A8)  :");
  Label(7, 13, "RESET Flag for SysOp  (B1 - B8)  :");
  Label(8, 13, "RESET Flag for SysOp  (C1 - C8)  :");
  Label(9, 13, "RESET Flag for SysOp  (D1 - D8)  :");
  Label(10, 13, "Question 1  :");
  Label(11, 13, "Question 2  :");
  Label(12, 13, "Question 3  :");
  Label(13, 13, "Allow user in BBS while they");
  Label(14, 13, "not answered all the questions :");
  Continue();
  for (int g = 0; g < 4; ++g) LineField(42, 2 + g, v, cfgline::UserResetFlags + g, FlagChars(g));
  for (int g = 0; g < 4; ++g) LineField(42, 6 + g, v, cfgline::SysopResetFlags + g, FlagChars(g));
  // A question's line keeps 45 characters, but its field takes 25.
  for (int q = 0; q < 3; ++q) Field(21, 10 + q, &Line(v, cfgline::ExtraQuestions + q), kQuestionTyped, QuestionChars());
  Field(40, 14, &v->admit, 1, MakeCharSet("JNYjny"));
  if (v->admit == "N" || v->admit == "n") {
    MoveCursor(7, 15);
    SetForeground(14);
    WriteLn("Ask for Password X times (1-10):");
    LineField(40, 15, v, cfgline::PasswordTries, Digits());
  }
}

void Form3(SetupValues* v) {
  ClearScreen();
  Frame(true);
  for (int k = 1; k <= kQuestionFields; ++k)
    Label(3 + k, 11,
          PadRight(std::to_string(k), 4) + "X cord. :     Y cord. :              " + AnswerFieldAt(k).setupLabel);
  for (int k = 1; k <= kQuestionFields; ++k) {
    LineField(21, 3 + k, v, cfgline::FieldColumn + k - 1, Digits());
    LineField(35, 3 + k, v, cfgline::FieldRow + k - 1, Digits());
  }
}

}  // namespace

SetupValues ReadSetupValues() {
  SetupValues v;
  CfgReader r;
  bool openFailed = false;
  int err = r.Open(kCfgFileName, &openFailed);
  // No file yet: the forms start empty. A file that is there but cannot be
  // opened stops the program: saving the empty forms would replace the
  // sysop's settings.
  if (openFailed && (err == doserr::kFileNotFound || err == doserr::kPathNotFound)) return v;
  if (err) RunError(err, KF_HERE);
  // Every value as it stands, up to its stored length; only the admit
  // line is read as a number.
  for (int line = 1; line <= kCfgLineCount; ++line) {
    if (CfgLine(line).setup == CfgType::Number) {
      bool ok = true;
      int32_t n = r.ReadNumber(&ok);
      if (!ok) RunError(doserr::kBadNumber, KF_HERE, BadNumberFault(kCfgFileName, line));
      v.admit = n == 2 ? "N" : "Y";
      continue;
    }
    v.lines[size_t(line - 1)] = r.ReadText(CfgStoredLength(line));
  }
  return v;
}

CfgLines SetupLines(const SetupValues& v) {
  // Works on a copy, so the values in the forms stay untouched. The header read from the file is
  // dropped in favour of the fixed text.
  CfgLines lines = v.lines;
  lines[cfgline::Header - 1] = kCfgHeaderText;
  // The reverse of the reading above: N and n give 2, while J, Y and an empty answer all give 1.
  lines[cfgline::AdmitMode - 1] = (v.admit == "N" || v.admit == "n") ? "2" : "1";
  return lines;
}

void WriteSetupValues(const SetupValues& v) {
  if (int err = WriteCfgLines(kCfgFileName, SetupLines(v))) RunError(err, KF_HERE);
}

void RunSetupDialog(SetupValues* v) {
  Slots().takeLocalKey = TakeLocalKey;
  Now().values = v;
  for (;;) {
    Form1(v);
    Form2(v);
    Form3(v);
    MoveCursor(35, 21);
    SetForeground(14);
    Write("OK  ??   (Y/N)");
    char key = UpCaseChar(WaitForKeyIn("YyNnJj"));
    if (key == 'J' || key == 'Y') {
      WriteSetupValues(*v);
      // What the form said about the levels stays on the terminal after
      // KFSETUP.
      const std::string& normal = Line(v, cfgline::NormalLevel);
      const std::string& sysop = Line(v, cfgline::SysopLevel);
      for (const std::string* level : {&normal, &sysop})
        if (level == &normal || StrToInt(sysop) != StrToInt(normal))
          if (std::string w = LevelWarning(*level); !w.empty()) KeepForSysop(w);
      return;
    }
  }
}

}  // namespace kf
