// The AVATAR and ANSI interpreters of the local emulation (emulation.h):
// they act on the screen they are given and send nothing themselves.
#include "runtime/emulation.h"

#include <algorithm>

#include "runtime/avatar.h"

namespace kf {

namespace {

constexpr char kEsc = 27;
constexpr uint8_t kAvt = avatar::kCommand;
constexpr uint8_t kRepeat = avatar::kRepeat;
constexpr uint8_t kFormFeed = avatar::kFormFeed;

bool StartsAvatar(uint8_t u) { return u == kFormFeed || u == kAvt || u == kRepeat; }

// One character drawn, with the AVATAR insert mode: anything but a bell,
// backspace, tab, line feed or return pushes the row right first.
void DrawChar(EmulationScreen& s, uint8_t ch) {
  if (s.InsertMode() && ch != 7 && ch != 8 && ch != 9 && ch != 10 && ch != 13) s.InsertCell();
  s.WriteChar(ch);
}

// Area corners of the scroll commands: 0 counts as 1, and the area stays
// on the screen above the status line.
Rect ScrollCorners(const EmulationScreen& s, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  auto col = [](uint8_t v) { return std::clamp<int>(v, 1, LocalScreen::kCols); };
  auto row = [&s](uint8_t v) { return std::clamp<int>(v, 1, s.LastUsableRow()); };
  return Rect{col(left), row(top), col(right), row(bottom)};
}

void ScrollCommand(EmulationScreen& s, bool up, uint8_t n, const Rect& area) {
  if (area.top > area.bottom || area.left > area.right) return;  // no area
  if (n == 0) {
    s.FillArea(area, Cell{' ', s.Attr()});  // no lines: the area is cleared
    return;
  }
  // More lines than the area holds only blank it.
  s.ScrollArea(area, up, std::min<int>(n, area.bottom - area.top + 1));
}

// ^V ^M and ^V ^L: the attribute is taken on both sides, then the area
// from the cursor is filled, clipped at column 80 and the last usable row.
void FillCommand(EmulationScreen& s, uint8_t attr, uint8_t ch, uint8_t rows, uint8_t cols) {
  s.SetAttr(attr);
  s.SetCallerAttr(attr);
  if (rows == 0 || cols == 0) return;
  const int x0 = s.CursorX(), y0 = s.CursorY();
  s.FillArea(Rect{x0, y0, std::min(LocalScreen::kCols, x0 + cols - 1), std::min(s.LastUsableRow(), y0 + rows - 1)},
             Cell{ch, attr});
}

void MoveBy(EmulationScreen& s, int dx, int dy) { s.GotoXY(s.CursorX() + dx, s.CursorY() + dy); }

}  // namespace

// ---- AVATAR ------------------------------------------------------------------

size_t AvatarInterpreter::PlainRun(std::string_view text) const {
  if (!sequence_.empty()) return 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (StartsAvatar(uint8_t(text[i]))) return i;
  return text.size();
}

void AvatarInterpreter::Feed(EmulationScreen& s, char ch, AvatarStep* step) {
  if (sequence_.empty() && !StartsAvatar(uint8_t(ch))) {
    step->passOn.push_back(ch);
    return;
  }
  sequence_.push_back(ch);
  const int length = avatar::SequenceLength(sequence_);
  if (length < 0) {
    // ^V and no command of ours: both go on as text.
    step->passOn += sequence_;
    sequence_.clear();
    return;
  }
  if (length == 0 || sequence_.size() < size_t(length)) return;
  std::string seq = std::move(sequence_);
  sequence_.clear();
  if (Carry(s, seq, step)) step->send += seq;
}

bool AvatarInterpreter::Carry(EmulationScreen& s, const std::string& q, AvatarStep* step) {
  auto b = [&q](size_t i) { return uint8_t(q[i]); };
  if (b(0) == kFormFeed) {  // ^L: the caller is told the colour first
    step->send += std::string{char(kAvt), 1, 3};
    s.SetAttr(3);
    s.SetCallerAttr(3);
    s.ClearWindow();
    s.SetInsertMode(false);
    return true;
  }
  if (b(0) == kRepeat) {  // ^Y x n
    for (int i = 0; i < b(2); ++i) DrawChar(s, b(1));
    return true;
  }
  const uint8_t cmd = b(1);
  if (cmd != 9 && cmd != 25) s.SetInsertMode(false);
  switch (cmd) {
    case 1:  // ^V ^A a: attribute
      s.SetAttr(b(2) & 127);
      s.SetCallerAttr(b(2) & 127);
      break;
    case 2:  // ^V ^B: blink on
      s.SetAttr(s.Attr() | 128);
      s.SetCallerAttr(s.Attr());
      break;
    case 3: MoveBy(s, 0, -1); break;  // ^V ^C: up
    case 4: MoveBy(s, 0, 1); break;   // ^V ^D: down
    case 5: MoveBy(s, -1, 0); break;  // ^V ^E: left
    case 6: MoveBy(s, 1, 0); break;   // ^V ^F: right
    case 7: s.ClearEol(); break;      // ^V ^G: clear to the end of the line
    case 8: s.GotoXY(b(3), b(2)); break;  // ^V ^H row col
    case 9: s.SetInsertMode(true); break;  // ^V ^I: insert mode
    case 10: ScrollCommand(s, true, b(2), ScrollCorners(s, b(3), b(4), b(5), b(6))); break;   // ^V ^J
    case 11: ScrollCommand(s, false, b(2), ScrollCorners(s, b(3), b(4), b(5), b(6))); break;  // ^V ^K
    case 12: FillCommand(s, b(2) & 127, ' ', b(3), b(4)); break;  // ^V ^L a rows cols: clear area
    case 13: FillCommand(s, b(2), b(3), b(4), b(5)); break;       // ^V ^M a x rows cols: fill area
    case 14: s.DeleteCell(Cell{' ', s.CallerAttr()}); break;      // ^V ^N: delete character
    case 25: {  // ^V ^Y k p1..pk n: the pattern n times, as text
      const size_t k = b(2);
      const std::string_view pattern = std::string_view(q).substr(3, k);
      step->pattern.reserve(k * b(3 + k));
      for (int i = 0; i < b(3 + k); ++i) step->pattern += pattern;
      return false;
    }
  }
  return true;
}

// ---- ANSI --------------------------------------------------------------------

// The colours change on the screen only: the caller gets the sequence
// itself. Each parameter in order; none counts as one 0.
void AnsiInterpreter::SelectGraphic(EmulationScreen& s) {
  const uint8_t before = s.CallerAttr();
  uint8_t a = s.Attr();
  const int count = paramCount_ == 0 ? 1 : std::min<int>(paramCount_, kMaxParams);
  for (int i = 0; i < count; ++i) {
    const uint8_t p = params_[i];
    switch (p) {
      case 0: a = AttrWithBackground(AttrWithForeground(a, 7), 0); break;
      case 1: a |= 8; break;
      case 2: case 22: a &= uint8_t(~8); break;
      case 4: a = AttrWithForeground(a, 1); break;
      case 5: a |= 128; break;
      case 7: a = AttrWithBackground(AttrWithForeground(a, 0), 7); break;
      case 8: a = AttrWithBackground(AttrWithForeground(a, 0), 0); break;
      case 24: a = AttrWithForeground(a, 7); break;
      case 25: a = AttrWithForeground(a, before & 15); break;
      case 27: a = AttrWithBackground(AttrWithForeground(a, 7), 0); break;
      default:
        if (p >= 30 && p <= 37) a = AttrWithForeground(a, uint8_t((a & 136) + ColourMap[p - 30]));
        else if (p >= 40 && p <= 47) a = AttrWithBackground(a, ColourMap[p - 40]);
        break;
    }
  }
  s.SetAttr(a);
  s.SetCallerAttr(a);
}

void AnsiInterpreter::Final(EmulationScreen& s, uint8_t ch) {
  const int x = s.CursorX(), y = s.CursorY();
  switch (ch) {
    case 'A': { const int n = CountParam(); if (n < y) s.GotoXY(x, y - n); break; }  // CUU
    case 'B': s.GotoXY(x, y + CountParam()); break;                                 // CUD
    case 'C': s.GotoXY(x + CountParam(), y); break;                                 // CUF
    case 'D': { const int n = CountParam(); if (n < x) s.GotoXY(x - n, y); break; }  // CUB
    case 'H': case 'f':                                                              // CUP
      s.GotoXY(params_[1] == 0 ? 1 : params_[1], params_[0] == 0 ? 1 : params_[0]);
      break;
    case 'J': if (params_[0] == 2) s.ClearWindow(); break;  // ED 2
    case 'K': s.ClearEol(); break;                           // EL
    case 'L': s.InsertLines(CountParam()); break;            // IL
    case 'M': s.DeleteLines(CountParam()); break;            // DL
    case 'm': SelectGraphic(s); break;                       // SGR
    case 's': savedX_ = uint8_t(x); savedY_ = uint8_t(y); break;  // save cursor
    case 'u': s.GotoXY(savedX_, savedY_); break;                  // restore cursor
    default: break;  // n R P h l @ and the rest: nothing here
  }
  EndEscape();
}

void AnsiInterpreter::Feed(EmulationScreen& s, char ch) {
  const uint8_t u = uint8_t(ch);
  if (ch == kEsc) {
    escapeSeen_ = true;
    inCsi_ = false;
    return;
  }
  if (!escapeSeen_) {
    DrawChar(s, u);
    return;
  }
  if (ch == '[') {
    inCsi_ = true;
    paramCount_ = 0;
    std::fill(std::begin(params_), std::end(params_), uint8_t(0));
    return;
  }
  if (!inCsi_) {
    // ESC and something else: the two-character cursor save and restore
    // of VT terminals (DECSC, DECRC); any other character is taken and
    // does nothing.
    if (ch == '7') {
      savedX_ = uint8_t(s.CursorX());
      savedY_ = uint8_t(s.CursorY());
    } else if (ch == '8') {
      s.GotoXY(savedX_, savedY_);
    }
    EndEscape();
    return;
  }
  if (ch >= '0' && ch <= '9') {
    if (paramCount_ == 0) paramCount_ = 1;
    // Parameters past the hundredth are read and forgotten.
    if (paramCount_ > kMaxParams) return;
    uint8_t& p = params_[paramCount_ - 1];
    const int d = ch - '0';
    if (p < 25 || (p == 25 && d < 6))
      p = uint8_t(p * 10 + d);
    else
      EndEscape();  // the number would pass 255
    return;
  }
  if (ch == '<' || ch == '=' || ch == '>' || ch == '?') {
    // Private-parameter markers (ESC [?7h of ANSI screens): read and
    // passed over, so that the rest is not shown as text.
    return;
  }
  if (ch == ';') {
    if (paramCount_ == 0) paramCount_ = 1;
    if (paramCount_ <= kMaxParams) ++paramCount_;  // stops at 101: "past the last"
    return;
  }
  Final(s, u);
}

void AnsiInterpreter::FeedText(EmulationScreen& s, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (!escapeSeen_ && !s.InsertMode()) {
      size_t end = text.find(kEsc, i);
      if (end == std::string_view::npos) end = text.size();
      if (end > i) {
        s.WriteText(text.substr(i, end - i));
        i = end;
        continue;
      }
    }
    Feed(s, text[i++]);
  }
}

}  // namespace kf
