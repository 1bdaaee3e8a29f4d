// The sysop's terminal: which terminal it is, opening it, its raw mode, the
// hand-over around other programs and giving it back, and the glue between
// the terminal and its two halves: the key decoder (platform/keydecoder.h)
// and the screen renderer (platform/renderer.h).
//
// curses only draws; the terminal's input is read here with read() and
// decoded by ConsoleKeyDecoder, so that the key poll never blocks and the
// Esc timing is ours.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/keydecoder.h"
#include "platform/renderer.h"
#include "platform/screen.h"
#include "platform/wait.h"

namespace kf {

namespace {

struct ConsoleState {
  bool tried = false;
  bool present = false;
  bool suspended = false;
  int fd = -1;
  dev_t rdev = 0;
  FILE* out = nullptr;
  FILE* in = nullptr;
  termios saved{};
  bool haveSaved = false;
  bool bellPending = false;
  ConsoleRenderer renderer;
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

void CloseFiles() {
  ConsoleState& c = Con();
  if (c.out) fclose(c.out);
  if (c.in) fclose(c.in);
  c.out = c.in = nullptr;
}

void GoHeadless() {
  ConsoleState& c = Con();
  if (!c.present) return;
  c.renderer.Stop();
  if (c.haveSaved) tcsetattr(c.fd, TCSANOW, &c.saved);
  CloseFiles();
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

// The renderer follows the terminal's size.
void CheckSize() {
  ConsoleState& c = Con();
  winsize ws{};
  if (ioctl(c.fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
  c.renderer.Resized(ws.ws_row, ws.ws_col);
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
  c.haveSaved = tcgetattr(fd, &c.saved) == 0;
  // Close-on-exec like the terminal itself: a program the door runs gets
  // the terminal as its standard input and output only.
  c.out = fdopen(fcntl(fd, F_DUPFD_CLOEXEC, 0), "w");
  c.in = fdopen(fcntl(fd, F_DUPFD_CLOEXEC, 0), "r");
  if (!c.out || !c.in) {
    CloseFiles();
    close(fd);
    return false;
  }
  if (!c.renderer.Start(c.out, c.in)) {
    const char* msg = "The terminal type is not known; running without the local screen.\n";
    ssize_t r = ::write(2, msg, strlen(msg));
    (void)r;
    CloseFiles();
    close(fd);
    return false;
  }
  c.fd = fd;
  c.rdev = rdev;
  c.present = true;
  MakeRaw();
  c.renderer.Ready();
  SetWaitFd(WaitSource::Console, fd);
  // The exit path gives the terminal back after the exit chain, whatever
  // ended the program; nothing else restores it.
  ExitChain().restoreTerminal = ConsoleClose;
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
  c.renderer.Draw(Screen(), std::exchange(c.bellPending, false));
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
  c.renderer.Suspend();
  if (c.haveSaved) tcsetattr(c.fd, TCSANOW, &c.saved);
  c.suspended = true;
  SetWaitFd(WaitSource::Console, -1);
}

void ConsoleResume() {
  ConsoleState& c = Con();
  if (!c.present || !c.suspended) return;
  c.suspended = false;
  c.renderer.Resume();
  MakeRaw();
  // What the program left in the terminal's input is not the sysop's keys.
  tcflush(c.fd, TCIFLUSH);
  c.renderer.Invalidate();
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

}  // namespace kf
