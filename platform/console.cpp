// The sysop's console: the local screen drawn on the sysop's terminal
// through ncursesw, and the terminal's bytes decoded into PC keys.
//
// ncurses only draws; the terminal's input is read here with read() and
// decoded by ConsoleKeyDecoder, so that the key poll never blocks and the
// Esc timing is ours.
#include "platform/console.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/exit.h"
#include "platform/scancodes.h"
#include "platform/screen.h"
#include "platform/wait.h"

namespace kf {

// --- key decoding -----------------------------------------------------------

namespace {

// The xterm modifier parameter: 2 Shift, 3 Alt, 5 Ctrl (others as plain).
uint8_t FunctionScan(int n, int modifier) {  // n = 1..10
  switch (modifier) {
    case 2: return uint8_t(scan::kShiftF1 + n - 1);
    case 3: return uint8_t(scan::kAltF1 + n - 1);
    case 5: return uint8_t(scan::kCtrlF1 + n - 1);
    default: return uint8_t(scan::kF1 + n - 1);
  }
}

// The final letter of a cursor sequence (CSI or SS3), or 0.
uint8_t CursorScan(char final, int modifier) {
  bool ctrl = modifier == 5;
  switch (final) {
    case 'A': return scan::kUp;
    case 'B': return scan::kDown;
    case 'C': return ctrl ? scan::kCtrlRight : scan::kRight;
    case 'D': return ctrl ? scan::kCtrlLeft : scan::kLeft;
    case 'H': return scan::kHome;
    case 'F': return scan::kEnd;
    case 'P': return FunctionScan(1, modifier);
    case 'Q': return FunctionScan(2, modifier);
    case 'R': return FunctionScan(3, modifier);
    case 'S': return FunctionScan(4, modifier);
    default: return 0;
  }
}

// ESC [ n ~ keys.
uint8_t TildeScan(int n, int modifier) {
  switch (n) {
    case 1: case 7: return scan::kHome;
    case 2: return scan::kIns;
    case 3: return scan::kDel;
    case 4: case 8: return scan::kEnd;
    case 5: return scan::kPgUp;
    case 6: return scan::kPgDn;
    case 11: case 12: case 13: case 14: case 15: return FunctionScan(n - 10, modifier);
    case 17: case 18: case 19: case 20: case 21: return FunctionScan(n - 11, modifier);
    default: return 0;
  }
}

}  // namespace

void ConsoleKeyDecoder::Key(int ch) {
  if (keys_.size() < kMaxKeys) keys_.push_back(ch);
}

void ConsoleKeyDecoder::Extended(uint8_t scanCode) {
  // The two halves of an extended key are never split by a full buffer.
  if (keys_.size() + 2 > kMaxKeys) return;
  keys_.push_back(0);
  keys_.push_back(scanCode);
}

int ConsoleKeyDecoder::Pop() {
  if (keys_.empty()) return -1;
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

int64_t ConsoleKeyDecoder::DueNs() const {
  return pending_.empty() ? -1 : pendingSince_ + kEscDelayNs;
}

void ConsoleKeyDecoder::Feed(std::string_view bytes, int64_t nowNs) {
  Expire(nowNs);
  if (bytes.empty()) return;
  if (pending_.empty()) pendingSince_ = nowNs;
  // A terminal that floods us cannot make the buffer grow without bound:
  // an unfinished sequence is never longer than a few dozen bytes.
  size_t before = pending_.size();
  pending_.append(bytes);
  Decode(false);
  // When every older byte was used, what is left began in these bytes.
  size_t consumed = before + bytes.size() - pending_.size();
  if (before > 0 && consumed >= before) pendingSince_ = nowNs;
}

void ConsoleKeyDecoder::Expire(int64_t nowNs) {
  if (!pending_.empty() && nowNs - pendingSince_ >= kEscDelayNs) Decode(true);
}

void ConsoleKeyDecoder::Decode(bool timedOut) {
  size_t i = 0;
  while (i < pending_.size()) {
    uint8_t b = uint8_t(pending_[i]);
    size_t used = 1;
    if (b == 27 || b >= 0x80) {
      std::string_view rest(pending_.data() + i, pending_.size() - i);
      size_t n = b == 27 ? DecodeEscape(rest, timedOut) : DecodeUtf8(rest, timedOut);
      if (n == 0) break;  // incomplete: wait for more or for the time-out
      used = n;
    } else if (b == 0) {
      Extended(scan::kCtrlAt);
    } else if (b == 127 || b == 8) {
      Key(8);
    } else if (b == '\n') {
      Key(13);  // a terminal with ICRNL left on still gives Enter
    } else {
      Key(b);
    }
    i += used;
  }
  pending_.erase(0, i);
  // Nothing can stay pending once its time is up: what is left then is junk.
  if (timedOut && !pending_.empty()) pending_.clear();
  if (pending_.size() > 64) pending_.clear();
}

// s starts with ESC. Returns the bytes used, or 0 when the sequence is
// not complete yet (and has not timed out).
size_t ConsoleKeyDecoder::DecodeEscape(std::string_view s, bool timedOut) {
  if (s.size() == 1) {
    if (!timedOut) return 0;
    Key(27);
    return 1;
  }
  char c1 = s[1];
  if (c1 == '[') {
    // CSI: parameters, then a final byte 0x40-0x7E. "ESC [ [ x" is the
    // Linux console's F1-F5.
    if (s.size() >= 3 && s[2] == '[') {
      if (s.size() < 4) {
        if (!timedOut) return 0;
        Key(27);
        return 1;
      }
      char f = s[3];
      if (f >= 'A' && f <= 'E') Extended(FunctionScan(f - 'A' + 1, 1));
      return 4;
    }
    int params[4] = {0, 0, 0, 0};
    int count = 0;
    size_t j = 2;
    for (; j < s.size(); ++j) {
      char ch = s[j];
      if (ch >= '0' && ch <= '9') {
        if (count < 4) params[count] = std::min(params[count] * 10 + (ch - '0'), 9999);
      } else if (ch == ';') {
        ++count;
      } else if (uint8_t(ch) >= 0x20 && uint8_t(ch) <= 0x3F) {
        // other parameter or intermediate bytes: kept, ignored
      } else {
        break;
      }
    }
    if (j >= s.size()) {
      if (!timedOut) return 0;
      // A sequence cut short: Esc alone, the rest as typed.
      Key(27);
      return 1;
    }
    char final = s[j];
    if (uint8_t(final) < 0x40 || uint8_t(final) > 0x7E) {
      // Not a sequence after all (a control byte inside): Esc alone.
      Key(27);
      return 1;
    }
    int modifier = count >= 1 ? params[1] : 1;
    uint8_t sc = 0;
    if (final == '~')
      sc = TildeScan(params[0], modifier);
    else if (final == 'Z')
      sc = scan::kShiftTab;
    else
      sc = CursorScan(final, modifier);
    if (sc) Extended(sc);  // an unknown key is dropped whole
    return j + 1;
  }
  if (c1 == 'O') {
    if (s.size() < 3) {
      if (!timedOut) return 0;
      Extended(scan::kAltLetter['O' - 'A']);
      return 2;
    }
    uint8_t sc = CursorScan(s[2], 1);
    if (sc) {
      Extended(sc);
      return 3;
    }
    Extended(scan::kAltLetter['O' - 'A']);
    return 2;
  }
  uint8_t u = uint8_t(c1);
  if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) {
    Extended(scan::kAltLetter[(u | 0x20) - 'a']);
    return 2;
  }
  // Esc before anything else: Esc alone, then that key.
  Key(27);
  return 1;
}

// s starts with a byte of 0x80 or above.
size_t ConsoleKeyDecoder::DecodeUtf8(std::string_view s, bool timedOut) {
  uint8_t b = uint8_t(s[0]);
  size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (b >= 0xF5) len = 0;
  if (len == 0) return 1;  // not a lead byte: dropped
  char32_t cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if (k >= s.size()) return timedOut ? k : 0;
    uint8_t c = uint8_t(s[k]);
    if ((c & 0xC0) != 0x80) return k;  // broken: drop what came so far
    cp = (cp << 6) | (c & 0x3F);
  }
  int pc = UnicodeToCp437(cp);
  if (pc >= 0) {
    if (pc == 0) Extended(scan::kCtrlAt);
    else Key(pc);
  }
  return len;
}

// --- the terminal -------------------------------------------------------------

namespace {

struct ConsoleState {
  bool tried = false;
  bool present = false;
  bool suspended = false;
  int fd = -1;
  dev_t rdev = 0;
  SCREEN* screen = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
  termios saved{};
  bool haveSaved = false;
  bool brightColours = false;  // 16 colours; else bold for the bright ones
  bool pairs16 = false;
  // What the terminal shows; ch 0 with attr 0xFF forces a redraw.
  std::array<std::array<Cell, LocalScreen::kCols>, LocalScreen::kRows> shown{};
  uint64_t drawnGeneration = ~uint64_t(0);
  int shownCursorX = -1, shownCursorY = -1;
  int rows = 0, cols = 0;
  bool bellPending = false;
  ConsoleKeyDecoder decoder;
};

ConsoleState& Con() {
  static ConsoleState s;
  return s;
}

// The real terminal behind a descriptor: /dev/tty itself names "the
// controlling terminal", so its device number comes from /proc.
dev_t TerminalDevice(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  if (st.st_rdev != makedev(5, 0)) return st.st_rdev;
  FILE* f = fopen("/proc/self/stat", "re");
  if (!f) return 0;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char* p = strrchr(buf, ')');
  if (!p) return 0;
  // After the command: state ppid pgrp session tty_nr
  char state;
  int ppid, pgrp, session, ttyNr;
  if (sscanf(p + 1, " %c %d %d %d %d", &state, &ppid, &pgrp, &session, &ttyNr) != 5) return 0;
  unsigned major = (unsigned(ttyNr) >> 8) & 0xFFF;
  unsigned minor = (unsigned(ttyNr) & 0xFF) | ((unsigned(ttyNr) >> 12) & 0xFFF00);
  return makedev(major, minor);
}

void InvalidateShown() {
  ConsoleState& c = Con();
  for (auto& row : c.shown)
    for (auto& cell : row) cell = Cell{0, 0xFF};
  c.drawnGeneration = ~uint64_t(0);
  c.shownCursorX = c.shownCursorY = -1;
}

// PC colour numbers to curses colour numbers.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

void SetUpColours() {
  ConsoleState& c = Con();
  if (!has_colors()) return;
  start_color();
  c.brightColours = COLORS >= 16;
  c.pairs16 = c.brightColours && COLOR_PAIRS > 128;
  if (c.pairs16) {
    for (int fg = 0; fg < 16; ++fg)
      for (int bg = 0; bg < 8; ++bg)
        init_pair(short(1 + fg * 8 + bg), short(kCursesColour[fg & 7] + (fg & 8)), kCursesColour[bg]);
  } else {
    // Pair 0 is light grey on black; the 63 others fit 64 pairs.
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (int fg = 0; fg < 8; ++fg)
      for (int bg = 0; bg < 8; ++bg) {
        int idx = fg * 8 + bg;
        if (idx == 7 * 8) continue;
        short pair = short(idx < 56 ? idx + 1 : idx);
        if (pair < COLOR_PAIRS) init_pair(pair, kCursesColour[fg], kCursesColour[bg]);
      }
  }
}

void CellLook(uint8_t attr, attr_t* attrs, short* pair) {
  ConsoleState& c = Con();
  int fg = attr & 0x0F, bg = (attr >> 4) & 7;
  *attrs = A_NORMAL;
  if (attr & 0x80) *attrs |= A_BLINK;
  if (!has_colors()) {
    if (bg != 0) *attrs |= A_REVERSE;
    if (fg & 8) *attrs |= A_BOLD;
    *pair = 0;
    return;
  }
  if (c.pairs16) {
    *pair = short(1 + fg * 8 + bg);
    return;
  }
  if (fg & 8) *attrs |= A_BOLD;
  int idx = (fg & 7) * 8 + bg;
  *pair = short(idx == 56 ? 0 : idx < 56 ? idx + 1 : idx);
  if (*pair >= COLOR_PAIRS) *pair = 0;
}

void DrawCell(int col, int row, Cell cell) {
  // row and col 0-based
  attr_t attrs;
  short pair;
  CellLook(cell.attr, &attrs, &pair);
  wchar_t glyph[2] = {wchar_t(Cp437ToUnicode(cell.ch)), 0};
  if (wcwidth(glyph[0]) != 1) glyph[0] = L'?';
  cchar_t cc;
  setcchar(&cc, glyph, attrs, pair, nullptr);
  mvadd_wch(row, col, &cc);  // the bottom right corner reports ERR; it is drawn
}

void CheckSize() {
  ConsoleState& c = Con();
  winsize ws{};
  if (ioctl(c.fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
  if (ws.ws_row != c.rows || ws.ws_col != c.cols) {
    c.rows = ws.ws_row;
    c.cols = ws.ws_col;
    resizeterm(c.rows, c.cols);
    clearok(curscr, TRUE);
    InvalidateShown();
  }
}

void GoHeadless() {
  ConsoleState& c = Con();
  if (!c.present) return;
  if (c.screen) {
    if (!c.suspended) endwin();
    delscreen(c.screen);
    c.screen = nullptr;
  }
  if (c.haveSaved) tcsetattr(c.fd, TCSANOW, &c.saved);
  if (c.out) fclose(c.out);
  if (c.in) fclose(c.in);
  c.out = c.in = nullptr;
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
  c.present = false;
  c.suspended = false;
  SetWaitFd(WaitSource::Console, -1);
}

void MakeRaw() {
  ConsoleState& c = Con();
  termios t{};
  if (tcgetattr(c.fd, &t) != 0) return;
  // No signal keys, no flow control, no literal-next, no translations.
  t.c_lflag &= ~tcflag_t(ISIG | ICANON | IEXTEN | ECHO | ECHONL);
  t.c_iflag &= ~tcflag_t(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(c.fd, TCSANOW, &t);
}

// Reads what the terminal has sent, without blocking.
void ReadTerminal() {
  ConsoleState& c = Con();
  if (!c.present || c.suspended) return;
  int64_t now = GetClock().MonotonicNs();
  for (int rounds = 0; rounds < 16; ++rounds) {
    pollfd p{c.fd, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    if (r <= 0) break;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      if (!(p.revents & POLLIN)) {
        GoHeadless();  // the terminal went away
        return;
      }
    }
    char buf[256];
    ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      GoHeadless();
      return;
    }
    c.decoder.Feed(std::string_view(buf, size_t(n)), now);
  }
  c.decoder.Expire(now);
}

}  // namespace

bool ConsoleOpen(int lineFd) {
  ConsoleState& c = Con();
  if (c.tried) return c.present;
  c.tried = true;
  const char* env = getenv("DOOR_CONSOLE");
  std::string path = env && *env ? env : "/dev/tty";
  if (path == "none") return false;
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (!isatty(fd)) {
    close(fd);
    return false;
  }
  dev_t rdev = TerminalDevice(fd);
  if (lineFd >= 0 && rdev != 0 && TerminalDevice(lineFd) == rdev) {
    close(fd);
    return false;
  }
  // ncursesw draws wide characters only in a UTF-8 locale.
  setlocale(LC_CTYPE, "");
  const char* cs = nl_langinfo(CODESET);
  if (!cs || strcmp(cs, "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");
  c.haveSaved = tcgetattr(fd, &c.saved) == 0;
  c.out = fdopen(dup(fd), "w");
  c.in = fdopen(dup(fd), "r");
  if (!c.out || !c.in) {
    if (c.out) fclose(c.out);
    if (c.in) fclose(c.in);
    c.out = c.in = nullptr;
    close(fd);
    return false;
  }
  c.screen = newterm(nullptr, c.out, c.in);
  if (!c.screen) {
    const char* msg = "The terminal type is not known; running without the local screen.\n";
    ssize_t r = ::write(2, msg, strlen(msg));
    (void)r;
    fclose(c.out);
    fclose(c.in);
    c.out = c.in = nullptr;
    close(fd);
    return false;
  }
  c.fd = fd;
  c.rdev = rdev;
  c.present = true;
  set_term(c.screen);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  idlok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  MakeRaw();
  def_prog_mode();  // reset_prog_mode brings these settings back
  SetUpColours();
  c.rows = LINES;
  c.cols = COLS;
  InvalidateShown();
  clearok(curscr, TRUE);
  SetWaitFd(WaitSource::Console, fd);
  // The exit path gives the terminal back after the exit chain, whatever
  // ended the program; nothing else restores it.
  TerminalRestoreHook = ConsoleClose;
  if (!Screen().onBell) Screen().onBell = [] { Con().bellPending = true; };
  ConsoleRefresh();
  return true;
}

bool ConsolePresent() { return Con().present; }

void ConsoleLineOpened(int lineFd) {
  ConsoleState& c = Con();
  if (!c.present || lineFd < 0) return;
  dev_t line = TerminalDevice(lineFd);
  if (line != 0 && line == c.rdev) GoHeadless();
}

void ConsoleRefresh() {
  ConsoleState& c = Con();
  if (!c.present || c.suspended) return;
  CheckSize();
  const LocalScreen& scr = Screen();
  bool changed = false;
  if (scr.Generation() != c.drawnGeneration) {
    int rows = std::min(c.rows, LocalScreen::kRows);
    int cols = std::min(c.cols, LocalScreen::kCols);
    for (int r = 0; r < rows; ++r)
      for (int col = 0; col < cols; ++col) {
        Cell cell = scr.At(col + 1, r + 1);
        if (cell == c.shown[size_t(r)][size_t(col)]) continue;
        DrawCell(col, r, cell);
        c.shown[size_t(r)][size_t(col)] = cell;
        changed = true;
      }
    c.drawnGeneration = scr.Generation();
  }
  int cx = scr.CursorX() - 1, cy = scr.CursorY() - 1;
  if (changed || cx != c.shownCursorX || cy != c.shownCursorY) {
    bool inside = cx < c.cols && cy < c.rows;
    curs_set(inside ? 1 : 0);
    if (inside) move(cy, cx);
    c.shownCursorX = cx;
    c.shownCursorY = cy;
    changed = true;
  }
  if (c.bellPending) {
    c.bellPending = false;
    beep();
  }
  if (changed) refresh();
}

bool ConsoleKeyAvailable() {
  ConsoleState& c = Con();
  if (c.present) ReadTerminal();
  // A pending Esc is decided even when the terminal has gone meanwhile.
  c.decoder.Expire(GetClock().MonotonicNs());
  return c.decoder.Available();
}

int ConsoleReadKey() {
  ConsoleState& c = Con();
  if (!c.decoder.Available() && c.present) ReadTerminal();
  return c.decoder.Pop();
}

void ConsoleSuspend() {
  ConsoleState& c = Con();
  if (!c.present || c.suspended) return;
  endwin();
  if (c.haveSaved) tcsetattr(c.fd, TCSANOW, &c.saved);
  c.suspended = true;
  SetWaitFd(WaitSource::Console, -1);
}

void ConsoleResume() {
  ConsoleState& c = Con();
  if (!c.present || !c.suspended) return;
  c.suspended = false;
  reset_prog_mode();
  MakeRaw();
  // What the program left in the terminal's input is not the sysop's keys.
  tcflush(c.fd, TCIFLUSH);
  clearok(curscr, TRUE);
  InvalidateShown();
  SetWaitFd(WaitSource::Console, c.fd);
  ConsoleRefresh();
}

void ConsoleClose() {
  ConsoleState& c = Con();
  if (!c.present) return;
  if (!c.suspended) {
    // Leave the last screen drawn and the cursor below it.
    ConsoleRefresh();
  }
  GoHeadless();
}

int ConsoleFd() { return Con().present ? Con().fd : -1; }

int64_t ConsoleNextDueNs() { return Con().decoder.DueNs(); }

void ConsoleFeedForTests(std::string_view terminalBytes) {
  Con().decoder.Feed(terminalBytes, GetClock().MonotonicNs());
}

}  // namespace kf
