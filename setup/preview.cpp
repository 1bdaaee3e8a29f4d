// KFSETUP's preview of the questionnaire screens. The screen files and the
// fields go through the output channel and its local emulation as the
// door's do, with the drawing code the door itself uses (fields/), so the
// sysop's screen shows what a caller's terminal gets; no line is open, so
// nothing is sent anywhere.
#include "setup/preview.h"

#include <algorithm>
#include <string>
#include <vector>

#include "fields/fields.h"
#include "platform/files.h"
#include "platform/scancodes.h"
#include "platform/screen.h"
#include "runtime/channel.h"
#include "runtime/keys.h"
#include "runtime/modes.h"
#include "runtime/terminal.h"

namespace kf {

namespace {

// The field under the cursor, and the bottom line.
constexpr uint8_t kHighlightAttr = 0x4F;  // white on red
constexpr uint8_t kBottomAttr = 0x70;     // black on light grey
constexpr int kBottomRow = 25;
constexpr size_t kLineWidth = 80;
// A screen file larger than this is not shown (the door's screens are a
// few kilobytes).
constexpr size_t kScreenFileLimit = size_t(1) << 20;
constexpr char kKeys[] = "F2: next  Any key: back";

// The two screens of the preview: 1, kerfal-1.ans with the caller's
// fields; 2, kerfal-2.ans with kerfal-3.ans below it, the BBS fields.
bool InView(int view, const AnswerField& f) { return view == 1 ? f.screen == 1 : f.screen >= 2; }
int ViewOf(int field) { return field >= 1 && AnswerFieldAt(field).screen >= 2 ? 2 : 1; }

// The cells a field takes from its place; a question of one key takes one.
int Cells(const AnswerField& f) { return std::max(1, FieldCells(f)); }

// Outside the screen: a cell before column 1 or after column 80, a row
// outside 1-25, or the last cell of row 25, where writing scrolls the
// caller's screen.
bool Outside(const DoorConfig& cfg, const AnswerField& f) {
  const FieldPlace p = PlaceOf(cfg, f.field);
  const int end = p.col + Cells(f) - 1;
  return p.col < 1 || p.row < 1 || p.row > 25 || end > 80 || (p.row == 25 && end == 80);
}

bool Overlap(const DoorConfig& cfg, const AnswerField& a, const AnswerField& b) {
  const FieldPlace p = PlaceOf(cfg, a.field), q = PlaceOf(cfg, b.field);
  return p.row == q.row && p.col < q.col + Cells(b) && q.col < p.col + Cells(a);
}

std::string Name(const AnswerField& f) { return std::to_string(f.field) + " " + f.setupLabel; }

// The fields the door draws on a screen of the preview (the place that
// only KFSETUP edits has none).
std::vector<const AnswerField*> Drawn(int view) {
  std::vector<const AnswerField*> v;
  for (const AnswerField& f : kAnswerFields)
    if (f.answer && InView(view, f)) v.push_back(&f);
  return v;
}

struct Faults {
  int badLine = 0;       // a number line of the positions that holds no number
  std::string missing;   // the screen files that could not be read
};

std::string BottomLine(const DoorConfig& cfg, int view, int field, const Faults& faults) {
  std::vector<std::string> parts;
  if (field >= 1 && ViewOf(field) == view) {
    const AnswerField& f = AnswerFieldAt(field);
    const FieldPlace p = PlaceOf(cfg, field);
    parts.push_back(Name(f) + " X" + std::to_string(p.col) + " Y" + std::to_string(p.row) +
                    (f.answer ? "" : " (not drawn)"));
  }
  const std::vector<const AnswerField*> drawn = Drawn(view);
  for (const AnswerField* f : drawn)
    if (Outside(cfg, *f)) parts.push_back("Outside " + Name(*f));
  for (size_t i = 0; i < drawn.size(); ++i)
    for (size_t j = i + 1; j < drawn.size(); ++j)
      if (Overlap(cfg, *drawn[i], *drawn[j])) parts.push_back("Overlap " + Name(*drawn[i]) + "/" + Name(*drawn[j]));
  if (faults.badLine) parts.push_back("No number on line " + std::to_string(faults.badLine));
  if (!faults.missing.empty()) parts.push_back("Missing " + faults.missing);
  // Without a field under the cursor or anything to name: which fields
  // the screen holds.
  if (parts.empty()) parts.push_back(view == 1 ? "Fields 1-10" : "Fields 11-17");
  std::string body;
  for (const std::string& s : parts) body += (body.empty() ? "" : "  ") + s;
  const size_t room = kLineWidth - (sizeof kKeys - 1) - 2;
  if (body.size() > room) body = body.substr(0, room - 3) + "...";
  std::string line = body + std::string(room - body.size() + 2, ' ') + kKeys;
  return line;
}

// A screen file of the current directory (the door's), written as the
// door's text display writes it; its name is added to *missing when it
// cannot be read.
void ShowFromDoorDir(const char* name, std::string* missing) {
  DosFile f;
  std::string data;
  int err = f.Open(name, Access::Read, Share::DenyWrite);
  if (!err) err = f.ReadWhole(&data, kScreenFileLimit);
  if (err) {
    *missing += (missing->empty() ? "" : ", ") + std::string(name);
    return;
  }
  Write(data);
}

// One screen of the preview, drawn as the door has drawn it by the time a
// caller who passed every field with Enter stands in its closing question
// (a caller who runs a BBS, for the BBS screen).
void DrawView(const DoorConfig& cfg, int view, Faults* faults) {
  // The door clears the screen to cyan on black before each.
  LocalScreen& scr = Screen();
  SetLocalAttr(kClearedAttr);
  Terminal().remoteAttr = kClearedAttr;
  Terminal().avatarInsert = false;
  scr.ClearWindow();
  LocalEmulationOnly local;
  CallerAnswers a = SampleAnswers();
  const ShowScreenFile show = [faults](const char* name) { ShowFromDoorDir(name, &faults->missing); };
  if (view == 1) {
    DrawScreen1AsPassed(cfg, a, show);
  } else {
    a.IsSysop = "J";
    DrawSysopScreensAsPassed(cfg, a, show);
  }
}

void Highlight(const DoorConfig& cfg, int field) {
  const FieldPlace p = PlaceOf(cfg, field);
  if (p.row < 1 || p.row >= kBottomRow) return;
  LocalScreen& scr = Screen();
  for (int i = 0; i < Cells(AnswerFieldAt(field)); ++i) {
    const int col = p.col + i;
    if (col < 1 || col > LocalScreen::kCols) continue;
    Cell c = scr.At(col, p.row);
    c.attr = kHighlightAttr;
    scr.Put(col, p.row, c);
  }
}

void ShowBottomLine(const std::string& text) {
  const uint8_t attr = LocalAttr();
  SetLocalAttr(kBottomAttr);
  WriteDirect(0, kBottomRow - 1, text);
  SetLocalAttr(attr);
}

}  // namespace

void PreviewScreens(const CfgLines& lines, int field) {
  // The positions as the door reads them.
  CfgReader reader(std::vector<std::string>(lines.begin(), lines.end()));
  DoorConfig cfg;
  Faults faults;
  ParseDoorConfig(reader, &cfg, &faults.badLine);

  std::unique_ptr<SavedScreen> saved = SaveScreen(1, 1, LocalScreen::kCols, LocalScreen::kRows);
  const uint8_t attr = LocalAttr();
  const TerminalState terminal = Terminal();
  int view = ViewOf(field);
  for (;;) {
    faults.missing.clear();
    DrawView(cfg, view, &faults);
    if (field >= 1 && ViewOf(field) == view) Highlight(cfg, field);
    ShowBottomLine(BottomLine(cfg, view, field, faults));
    const char key = GetKey();
    const uint8_t scan = key == key::kExtended ? uint8_t(GetKey()) : 0;
    if (key != key::kExtended || (scan != scan::kF2 && scan != scan::kAltP)) break;
    view = view == 1 ? 2 : 1;
  }
  RestoreScreen(std::move(saved));
  Terminal() = terminal;
  SetLocalAttr(attr);
}

}  // namespace kf
