// Terminal output: every operation changes the local screen and sends the
// caller the sequence of the caller's mode (ANSI, AVATAR or plain text).
#include "runtime/terminal.h"

#include <string>

#include "core/exitinfo.h"
#include "core/frame.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/cursor.h"
#include "runtime/slots.h"

namespace kf {

namespace {

constexpr char kAvt = 22;  // ^V

// Until the door has started, colour changes and clears act on the local screen alone.
bool Started() { return Frame().doorStarted; }

// The setters below change the local attribute first, then call this. In plain text mode or before
// the door starts, SyncColour is skipped and only the local screen changes colour.
void AfterColourChange() {
  if (Started() && (Terminal().ansiMode || Terminal().avatarMode)) SyncColour();
}

}  // namespace

void SetForeground(uint8_t colour) {
  SetLocalForeground(colour);
  AfterColourChange();
}

void SetBackground(uint8_t colour) {
  SetLocalBackground(colour);
  AfterColourChange();
}

void LowIntensity() {
  // Bit 3 is the brightness of the foreground: light cyan 11 becomes cyan 3, and the background
  // bits stay.
  SetLocalAttr(LocalAttr() & ~8);
  AfterColourChange();
}

void HighIntensity() {
  SetLocalAttr(LocalAttr() | 8);
  AfterColourChange();
}

void MoveCursor(uint8_t column, uint8_t row) {
  if (const std::string plain = MoveCursorSending(column, row); !plain.empty()) Write(plain);
}

void ClearScreen() {
  LocalScreen& scr = Screen();
  if (!Started()) {
    scr.ClearWindow();
    return;
  }
  Write(":\b \b");
  SetLocalAttr(kClearedAttr);
  TerminalState& t = Terminal();
  // Set by hand because the sequences below carry the colour themselves, past SyncColour. Without
  // it the record of the caller's colour would be stale after the clear.
  t.remoteAttr = kClearedAttr;
  scr.ClearWindow();
  // AVATAR wins when both modes are set, as in ClearEol. Either sequence sets cyan on black before
  // it clears, to match kClearedAttr.
  if (t.ansiMode && !t.avatarMode) {
    ComSendString("\x1b[0;36m\x1b[2J\x1b[H");
  } else {
    t.avatarInsert = false;
    ComSendString(std::string{kAvt, 1, 3, 12});
  }
  // Last, so that the message lands on the cleared screen instead of being wiped with it.
  if (Slots().showNodeMessage) Slots().showNodeMessage();
}

void ClearEol() {
  LocalScreen& scr = Screen();
  scr.ClearEol();
  if (!Started()) return;
  TerminalState& t = Terminal();
  if (t.avatarMode) {
    t.avatarInsert = false;
    ComSendString(std::string{kAvt, 7});
  } else if (t.ansiMode) {
    ComSendString("\x1b[K");
  } else if (scr.CursorX() < 80) {
    // Without a clear sequence the rest of the line is overwritten with blanks. They stop at
    // column 79, so the line doesn't wrap: from column 75, five blanks fill 75 to 79.
    Write(std::string(size_t(80 - scr.CursorX()), ' '));
  }
}

void RepeatChar(char ch, uint8_t count) {
  // The repeat sequence is three bytes whatever the count, so it saves nothing below four
  // characters; 40 dashes shrink to three bytes.
  if (count == 0) return;
  // The AVATAR repeat needs the channel's interpreter for the local side.
  if (Terminal().avatarMode && count >= 3 && Channel().installed)
    Write(std::string{25, ch, char(count)});
  else
    Write(std::string(count, ch));
}

// Keeps the caller's attribute but not the local one, so whoever needs LocalAttr back must save
// it, as PreviewScreens does. The loops count in int because left + width can pass 255.
std::unique_ptr<SavedScreen> SaveScreen(uint8_t left, uint8_t top, uint8_t width, uint8_t height) {
  LocalScreen& scr = Screen();
  auto saved = std::make_unique<SavedScreen>();
  saved->left = left;
  saved->top = top;
  saved->cursorX = uint8_t(scr.CursorX());
  saved->cursorY = uint8_t(scr.CursorY());
  saved->width = width;
  saved->height = height;
  saved->remoteAttr = Terminal().remoteAttr;
  saved->statusLineMode = ExitInfo().Get(ei::StatusLineMode);
  saved->cells.resize(size_t(width) * height * 2);
  size_t i = 0;
  for (int r = top; r < top + height; ++r) {
    for (int c = left; c < left + width; ++c) {
      // Cells off the screen are kept as blanks.
      Cell cell{' ', 7};
      if (c >= 1 && c <= LocalScreen::kCols && r >= 1 && r <= LocalScreen::kRows) cell = scr.At(c, r);
      saved->cells[i++] = cell.ch;
      saved->cells[i++] = cell.attr;
    }
  }
  return saved;
}

// Takes ownership; null does nothing. Cells go back to the local screen only, and both attributes
// become the saved remoteAttr.
void RestoreScreen(std::unique_ptr<SavedScreen> saved) {
  if (!saved) return;
  LocalScreen& scr = Screen();
  scr.SetCursorRaw(saved->cursorX, saved->cursorY);
  SetLocalAttr(saved->remoteAttr);
  Terminal().remoteAttr = saved->remoteAttr;
  size_t i = 0;
  for (int r = saved->top; r < saved->top + saved->height; ++r) {
    for (int c = saved->left; c < saved->left + saved->width; ++c) {
      if (i + 2 > saved->cells.size()) break;
      scr.Put(c, r, Cell{saved->cells[i], saved->cells[i + 1]});
      i += 2;
    }
  }
  // True for the full screen, 80 + 25 = 105; a smaller rectangle within it leaves the status page
  // alone.
  if (saved->width + saved->height == 105 && Slots().setStatusPage) {
    Slots().setStatusPage(uint8_t(saved->statusLineMode + 10));
    // Setting the page sets the window, which homes the cursor.
    scr.SetCursorRaw(saved->cursorX, saved->cursorY);
    SetLocalAttr(saved->remoteAttr);
  }
}

void WriteDirect(int x, int y, std::string_view s) {
  // Checked before the column, so a row above 24 is an error even when x is out of range; other
  // bad positions are ignored.
  if (y > 24) RunError(doserr::kInternal, KF_HERE, FileFault{});  // no file involved
  if (y < 0 || x < 0 || x > 79) return;
  LocalScreen& scr = Screen();
  size_t n = s.size();
  if (n > 80) n = 80;
  // Text is cut at the right edge and never wraps: ten characters at x 75 leave five.
  if (n > size_t(80 - x)) n = size_t(80 - x);
  for (size_t i = 0; i < n; ++i) scr.Put(x + 1 + int(i), y + 1, Cell{uint8_t(s[i]), scr.attr});
}

}  // namespace kf
