// Showing the BBS's text files to the caller, with paging and stop keys.
#include "display/display.h"

#include <algorithm>
#include <utility>

#include "bbsfiles/language.h"
#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/comsetup.h"
#include "runtime/keys.h"
#include "runtime/terminal.h"

namespace kf {

namespace {
// The pauses of the wait for the line to drain after a file: 5 ms at first,
// then longer while it has not drained (a caller who stopped reading), at
// most half a second. A key or the caller's hang-up ends a pause at once.
constexpr int64_t kDrainPauseNs = 5 * 1000 * 1000;
constexpr int64_t kDrainPauseMaxNs = 500 * 1000 * 1000;
// A screen file is read in blocks of this size.
constexpr size_t kFileBlock = 32768;
}  // namespace

DisplayState& Display() {
  static DisplayState s;
  return s;
}

// ---- stop keys -------------------------------------------------------------

void SetStopKeys(std::string_view keys) {
  Channel().stopKeys = Cut(keys);
  if (!Com().localMode) ComWaitSent();
}

bool StopKeyPressed() {
  const std::string& stop = Channel().stopKeys;
  if (stop.empty()) return KeyWaiting();
  if (stop[0] == '\0') return true;
  return TakeTypedStopKey(stop);
}

char TakeStopKey() {
  while (!StopKeyPressed()) SleepForKeys(-1);
  char ch = GetKey();
  if (!Com().localMode) ComPurgeOutput();
  Channel().stopKeys.clear();
  return ch;
}

// ---- file selection ----------------------------------------------------------

namespace {

bool IsPathName(std::string_view name) {
  return name.find_first_of("\\/.") != std::string_view::npos;
}

bool OpenScreenFile(DosFile* file, const std::string& path) {
  DosFile f;
  // A FIFO or a device of the screen's name stops the door, named; it is
  // never waited on nor passed over for another file.
  if (int err = f.Open(path, Access::Read, Share::DenyWrite)) {
    StopIfRefused(err, KF_HERE);
    return false;
  }
  *file = std::move(f);
  return true;
}

// Picks the file for the caller's terminal. False when none opened.
bool SelectFile(std::string_view name, DosFile* file) {
  std::string n(name);
  if (IsPathName(name)) return OpenScreenFile(file, n);

  const bool ansi = Terminal().ansiMode;
  const bool avatar = Terminal().avatarMode;
  const bool rip = ExitInfo().Get(ei::RipActive);
  // The directories from the BBS files get their separator (an empty one
  // stays empty: the current directory).
  const std::string d1 = AddBackslash(LanguageTextDir());
  const std::string d2 = Frame().homeDir;
  const std::string d4 = AddBackslash(RaConfig().config.Get(cfg::TextFilePath));

  bool found = OpenScreenFile(file, d1 + n + ".ZBU");
  // An override attempt that fails keeps what was found before it.
  if (rip && OpenScreenFile(file, d1 + n + ".RIP")) found = true;
  if (!found && avatar) found = OpenScreenFile(file, d1 + n + ".AVT");
  if (!found && ansi) found = OpenScreenFile(file, d1 + n + ".ANS");
  if ((!ansi && !avatar) || !found) {
    if (OpenScreenFile(file, d1 + n + ".ASC")) found = true;
  }
  for (const std::string& dir : {d2, std::string(), d4}) {
    if (!found) found = OpenScreenFile(file, dir + n + ".ZBU");
    if (!found && avatar) found = OpenScreenFile(file, dir + n + ".AVT");
    if (!found && ansi) found = OpenScreenFile(file, dir + n + ".ANS");
    if (!found) found = OpenScreenFile(file, dir + n + ".ASC");
  }
  if (!found) found = OpenScreenFile(file, n);
  return found;
}

// ---- paging ------------------------------------------------------------------

struct Pager {
  bool paging;
  int pageLength;
  int line = 1;
  int column = 1;
  std::string prompt;  // language text 68

  // Counts the characters of buf from the front while the page has room;
  // returns how many were counted.
  size_t Scan(const std::string& buf) {
    size_t i = 0;
    while (i < buf.size() && line < pageLength) {
      uint8_t ch = uint8_t(buf[i++]);
      if (column == 80) {
        ++line;
        column = 0;
        continue;
      }
      switch (ch) {
        case 7: break;
        case 8:
          if (column > 1) --column;
          break;
        case 10: ++line; break;
        case 12: line = column = 0; break;
        case 13: column = 1; break;
        default: ++column; break;
      }
    }
    return i;
  }

  // The more prompt; false after No.
  bool Ask() {
    uint8_t attr = LocalAttr();
    Write("`A7:" + prompt.substr(4));
    const char yes = UpCaseChar(prompt[0]), no = UpCaseChar(prompt[1]),
               nonStop = UpCaseChar(prompt[2]);
    char key;
    for (;;) {
      key = UpCaseChar(GetKey());
      if (key == '\0') {
        GetKey();
        continue;
      }
      if (key == '\r') key = yes;
      if (key == yes) line = 1;
      if (key == nonStop) paging = false;
      if (key == yes || key == no || key == nonStop) break;
    }
    std::string erase = "`A" + std::to_string(attr) + ":";
    for (size_t i = 4; i < prompt.size(); ++i) erase += "\b \b";
    Write(erase);
    return key != no;
  }
};

std::string MorePrompt() {
  std::string p = Cut(GetText(68), 80);
  // A language text too short for its three answer keys is unusable.
  if (p.size() < 4) p = "YN= Continue? [Yes/no/=]";
  return p;
}

}  // namespace

// ---- the display -------------------------------------------------------------

uint8_t DisplayFile(std::string_view name, std::string_view keys, bool paging) {
  DisplayState& D = Display();
  if (D.depth >= kMaxDisplayDepth) return 1;
  const bool nested = D.displayActive;
  const std::string stopKeys = Cut(keys);
  D.displayActive = true;
  D.displayPaging = paging;

  DosFile file;
  if (!SelectFile(Cut(name), &file)) {
    if (!nested) D.displayActive = false;
    return 1;
  }
  ++D.depth;
  struct DepthGuard {
    int& depth;
    ~DepthGuard() { --depth; }
  } depthGuard{D.depth};

  Pager pager{paging, ExitInfo().Get(ei::ScreenLines), 1, 1, MorePrompt()};
  // A screen length that leaves no room for a line on a page: no paging.
  if (pager.pageLength < 2) pager.paging = false;
  if (!nested) SetStopKeys(stopKeys);

  bool answeredNo = false;
  bool atEnd = false;
  std::string buffer;
  for (;;) {
    if (atEnd && buffer.empty()) break;
    if (!stopKeys.empty() && StopKeyPressed()) break;
    // A stop key taken up by the channel: an inner display ends here and
    // the outer one takes the key.
    if (nested && !Channel().stopKeys.empty() && Channel().stopKeys[0] == '\0') break;
    if (buffer.empty()) {
      buffer.resize(kFileBlock);
      size_t got = 0;
      int err = file.Read(buffer.data(), kFileBlock, &got);
      if (err != 0) RunError(err, KF_HERE);
      buffer.resize(got);
      if (got == 0) {
        atEnd = true;
        continue;
      }
    }
    if (!pager.paging) {
      Write(buffer);
      buffer.clear();
      continue;
    }
    size_t n = pager.Scan(buffer);
    if (n > 0) {
      Write(std::string_view(buffer).substr(0, n));
      buffer.erase(0, n);
    }
    if (pager.line >= pager.pageLength) {
      if (!pager.Ask()) {
        answeredNo = true;
        break;
      }
    }
  }
  file.Close();

  if (nested) return answeredNo ? 2 : 0;

  uint8_t result = answeredNo ? 2 : 0;
  if (!answeredNo) {
    if (!stopKeys.empty() && StopKeyPressed()) result = uint8_t(TakeStopKey());
    if (!Com().localMode) {
      ComFlush();
      int64_t pauseNs = kDrainPauseNs;
      while (ComCarrier() && (ComStatus() & 0x4000) == 0) {
        if (!stopKeys.empty()) {
          if (StopKeyPressed()) break;
        } else {
          KeyWaiting();
        }
        SleepForKeys(pauseNs);
        pauseNs = std::min(pauseNs * 2, kDrainPauseMaxNs);
      }
    }
    if (StopKeyPressed()) result = uint8_t(TakeStopKey());
  }
  SetStopKeys("");
  FlushKeys();
  D.displayActive = false;
  return result;
}

}  // namespace kf
