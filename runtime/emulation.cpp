// The local emulation of written text: AVATAR sequences carried out on the
// local screen (and sent to the caller whole), and ANSI sequences carried
// out on the local screen.
#include <algorithm>
#include <string>

#include "platform/screen.h"
#include "runtime/avatar.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/modes.h"

namespace kf {

namespace {

constexpr char kEsc = 27;
constexpr uint8_t kAvt = avatar::kCommand;
constexpr uint8_t kRepeat = avatar::kRepeat;
constexpr uint8_t kFormFeed = avatar::kFormFeed;
constexpr int kMaxParams = 100;

// The cursor as text output uses it (a raw cursor outside the window is
// taken at the window's edge, as the screen's own writing does).
void CursorInWindow(int* x, int* y) {
  const LocalScreen& s = Screen();
  *x = std::clamp(s.CursorX(), s.WinLeft(), s.WinRight());
  *y = std::clamp(s.CursorY(), s.WinTop(), s.WinBottom());
}

// One character on the local screen, with the AVATAR insert mode.
void DrawLocal(uint8_t ch) {
  LocalScreen& s = Screen();
  if (Terminal().avatarInsert && ch != 7 && ch != 8 && ch != 9 && ch != 10 && ch != 13) {
    int x, y;
    CursorInWindow(&x, &y);
    for (int c = 80; c > x; --c) s.Put(c, y, s.At(c - 1, y));
  }
  s.WriteChar(ch);
}

// Area corners of the scroll commands: 0 counts as 1, and the area stays
// on the screen above the status line.
int AreaCol(uint8_t v) { return std::clamp<int>(v, 1, 80); }
int AreaRow(uint8_t v) { return std::clamp<int>(v, 1, LastUsableRow()); }

void ScrollArea(bool up, uint8_t n, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  LocalScreen& s = Screen();
  const int t = AreaRow(top), l = AreaCol(left), b = AreaRow(bottom), r = AreaCol(right);
  if (t > b || l > r) return;  // no area
  const int oldL = s.WinLeft(), oldT = s.WinTop(), oldR = s.WinRight(), oldB = s.WinBottom();
  const int oldX = s.CursorX(), oldY = s.CursorY();
  s.SetWindow(l, t, r, b);
  const int lines = std::min<int>(n, b - t + 1);  // more lines than the area only blank it
  if (n == 0) {
    s.ClearWindow();
  } else if (up) {
    s.GotoXY(l, b);
    for (int i = 0; i < lines; ++i) {
      s.WriteChar(13);
      s.WriteChar(10);
    }
  } else {
    s.GotoXY(l, t);
    for (int i = 0; i < lines; ++i) s.InsertLine();
  }
  s.SetWindow(oldL, oldT, oldR, oldB);
  s.SetCursorRaw(oldX, oldY);
}

void FillArea(uint8_t attr, uint8_t ch, uint8_t rows, uint8_t cols) {
  LocalScreen& s = Screen();
  SetLocalAttr(attr);
  Terminal().remoteAttr = attr;
  if (rows == 0 || cols == 0) return;
  const int x0 = s.CursorX(), y0 = s.CursorY();
  const int x1 = std::min(80, x0 + cols - 1), y1 = std::min(LastUsableRow(), y0 + rows - 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) s.Put(x, y, Cell{ch, attr});
}

void DeleteChar() {
  LocalScreen& s = Screen();
  int x, y;
  CursorInWindow(&x, &y);
  for (int c = x; c < 80; ++c) s.Put(c, y, s.At(c + 1, y));
  s.Put(80, y, Cell{' ', Terminal().remoteAttr});
}

void MoveBy(int dx, int dy) {
  LocalScreen& s = Screen();
  s.GotoXY(s.CursorX() + dx, s.CursorY() + dy);  // ignored outside the window
}

// Carries out a complete sequence on the local screen. Returns false for
// the pattern repeat, which is not sent as it is.
bool AvatarAction(const std::string& q) {
  TerminalState& t = Terminal();
  auto b = [&q](size_t i) { return uint8_t(q[i]); };
  if (b(0) == kFormFeed) {
    ComSendString(std::string{char(kAvt), 1, 3});
    SetLocalAttr(3);
    t.remoteAttr = 3;
    Screen().ClearWindow();
    t.avatarInsert = false;
    return true;
  }
  if (b(0) == kRepeat) {
    for (int i = 0; i < b(2); ++i) DrawLocal(b(1));
    return true;
  }
  const uint8_t cmd = b(1);
  if (cmd != 9 && cmd != 25) t.avatarInsert = false;
  switch (cmd) {
    case 1:  // set attribute
      SetLocalAttr(b(2) & 127);
      t.remoteAttr = b(2) & 127;
      break;
    case 2:  // blink on
      SetLocalAttr(LocalAttr() | 128);
      t.remoteAttr = LocalAttr();
      break;
    case 3: MoveBy(0, -1); break;
    case 4: MoveBy(0, 1); break;
    case 5: MoveBy(-1, 0); break;
    case 6: MoveBy(1, 0); break;
    case 7: Screen().ClearEol(); break;
    case 8: Screen().GotoXY(b(3), b(2)); break;
    case 9: t.avatarInsert = true; break;
    case 10: ScrollArea(true, b(2), b(3), b(4), b(5), b(6)); break;
    case 11: ScrollArea(false, b(2), b(3), b(4), b(5), b(6)); break;
    case 12: FillArea(b(2) & 127, ' ', b(3), b(4)); break;
    case 13: FillArea(b(2), b(3), b(4), b(5)); break;
    case 14: DeleteChar(); break;
    case 25: {
      const size_t k = b(2);
      const std::string pattern = q.substr(3, k);
      std::string text;
      text.reserve(k * b(3 + k));
      for (int i = 0; i < b(3 + k); ++i) text += pattern;
      WritePatternText(text);
      return false;
    }
  }
  return true;
}

void EndEscape() {
  ChannelState& c = Channel();
  c.escapeSeen = false;
  c.inCsi = false;
}

// The count of an A/B/C/D/L/M sequence: parameter 1, or 1 without any.
int CountParam() {
  const ChannelState& c = Channel();
  return c.paramCount == 0 ? 1 : c.params[0];
}

// The colours change on the local screen only: the caller gets the
// sequence itself.
void SelectGraphic() {
  ChannelState& c = Channel();
  TerminalState& t = Terminal();
  const int count = c.paramCount == 0 ? 1 : std::min<int>(c.paramCount, kMaxParams);
  for (int i = 0; i < count; ++i) {
    const uint8_t p = c.params[i];
    switch (p) {
      case 0: SetLocalForeground(7); SetLocalBackground(0); break;
      case 1: SetLocalAttr(LocalAttr() | 8); break;
      case 2: case 22: SetLocalAttr(LocalAttr() & ~8); break;
      case 4: SetLocalForeground(1); break;
      case 5: SetLocalAttr(LocalAttr() | 128); break;
      case 7: SetLocalForeground(0); SetLocalBackground(7); break;
      case 8: SetLocalForeground(0); SetLocalBackground(0); break;
      case 24: SetLocalForeground(7); break;
      case 25: SetLocalForeground(t.remoteAttr & 15); break;
      case 27: SetLocalForeground(7); SetLocalBackground(0); break;
      default:
        if (p >= 30 && p <= 37) SetLocalForeground(uint8_t((LocalAttr() & 136) + ColourMap[p - 30]));
        else if (p >= 40 && p <= 47) SetLocalBackground(ColourMap[p - 40]);
        break;
    }
  }
  t.remoteAttr = LocalAttr();
}

void AnsiFinal(uint8_t ch) {
  ChannelState& c = Channel();
  LocalScreen& s = Screen();
  const int x = s.CursorX(), y = s.CursorY();
  switch (ch) {
    case 'A': { int n = CountParam(); if (n < y) s.GotoXY(x, y - n); break; }  // CUU
    case 'B': s.GotoXY(x, y + CountParam()); break;                           // CUD
    case 'C': s.GotoXY(x + CountParam(), y); break;                           // CUF
    case 'D': { int n = CountParam(); if (n < x) s.GotoXY(x - n, y); break; }  // CUB
    case 'H': case 'f': {                                                      // CUP
      const int row = c.params[0] == 0 ? 1 : c.params[0];
      const int col = c.params[1] == 0 ? 1 : c.params[1];
      s.GotoXY(col, row);
      break;
    }
    case 'J': if (c.params[0] == 2) s.ClearWindow(); break;                    // ED 2
    case 'K': s.ClearEol(); break;                                             // EL
    case 'L': for (int i = CountParam(); i > 0; --i) s.InsertLine(); break;    // IL
    case 'M': for (int i = CountParam(); i > 0; --i) s.DeleteLine(); break;    // DL
    case 'm': SelectGraphic(); break;                                          // SGR
    case 's': c.savedX = uint8_t(x); c.savedY = uint8_t(y); break;             // save cursor
    case 'u': s.GotoXY(c.savedX, c.savedY); break;                             // restore cursor
    default: break;  // n R P h l @ and the rest: nothing here
  }
  EndEscape();
}

}  // namespace

size_t AvatarPlainRun(std::string_view text) {
  if (!Channel().avatarSequence.empty()) return 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t u = uint8_t(text[i]);
    if (u == kFormFeed || u == kAvt || u == kRepeat) return i;
  }
  return text.size();
}

std::string AvatarLocal(char ch) {
  ChannelState& c = Channel();
  const uint8_t u = uint8_t(ch);
  if (c.avatarSequence.empty() && u != kFormFeed && u != kAvt && u != kRepeat) return std::string(1, ch);
  c.avatarSequence.push_back(ch);
  const int length = avatar::SequenceLength(c.avatarSequence);
  if (length < 0) {
    // ^V and no command of ours: both go on as text.
    std::string text = std::move(c.avatarSequence);
    c.avatarSequence.clear();
    return text;
  }
  if (length == 0 || c.avatarSequence.size() < size_t(length)) return {};
  std::string seq = std::move(c.avatarSequence);
  c.avatarSequence.clear();
  if (AvatarAction(seq)) ComSendString(seq);
  return {};
}

void AnsiLocal(char ch) {
  ChannelState& c = Channel();
  const uint8_t u = uint8_t(ch);
  if (u == uint8_t(kEsc)) {
    c.escapeSeen = true;
    c.inCsi = false;
    return;
  }
  if (!c.escapeSeen) {
    DrawLocal(u);
    return;
  }
  if (ch == '[') {
    c.inCsi = true;
    c.paramCount = 0;
    std::fill(std::begin(c.params), std::end(c.params), uint8_t(0));
    return;
  }
  if (!c.inCsi) {
    // ESC and something else: the two-character cursor save and restore
    // of VT terminals; any other character is taken and does nothing.
    LocalScreen& s = Screen();
    if (ch == '7') {
      c.savedX = uint8_t(s.CursorX());
      c.savedY = uint8_t(s.CursorY());
    } else if (ch == '8') {
      s.GotoXY(c.savedX, c.savedY);
    }
    EndEscape();
    return;
  }
  if (ch >= '0' && ch <= '9') {
    if (c.paramCount == 0) c.paramCount = 1;
    // Parameters past the hundredth are read and forgotten.
    if (c.paramCount > kMaxParams) return;
    uint8_t& p = c.params[c.paramCount - 1];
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
    if (c.paramCount == 0) c.paramCount = 1;
    if (c.paramCount <= kMaxParams) ++c.paramCount;  // stops at 101: "past the last"
    return;
  }
  AnsiFinal(u);
}

}  // namespace kf
