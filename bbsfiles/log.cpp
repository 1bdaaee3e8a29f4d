// The door's lines in the BBS log: appended in the BBS's own line format to
// the log file CONFIG.RA names, or to the runtime's ZOBU.LOG in the door's
// directory before CONFIG.RA was read.
#include "bbsfiles/log.h"

#include <string>

#include "bbsfiles/language.h"
#include "bbsfiles/raconfig.h"
#include "core/frame.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kf {

namespace {

std::string TwoDigits(int n) { return PadLeft(LongToStr(n), 2, '0'); }

// The log file to write: the CONFIG.RA field upper-cased with its first *N
// replaced by the node number. Before CONFIG.RA was read it is ZOBU.LOG in
// HomeDir, kept as the host path it is (never upper-cased nor cut).
std::string LogPath() {
  const RaConfigState& rc = RaConfig();
  if (!rc.loaded) return Frame().homeDir + "ZOBU.LOG";
  std::string name = UpCaseStr(rc.config.Get(cfg::LogFileName));
  size_t star = name.find("*N");
  if (star != std::string::npos) name.replace(star, 2, LongToStr(Frame().nodeNumber));
  return name;
}

std::string LogLine(std::string_view message) {
  WallTime now = GetClock().Now();
  std::string time = TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second);
  std::string line = "> ";
  if (RaConfig().config.Get(cfg::ShortLogFormat) != 0) {
    line += time + "  ";
  } else {
    std::string month = GetText(uint16_t(383 + now.month));
    line += TwoDigits(now.day) + "-" + month + " " + time + " RA" +
            TwoDigits(Frame().nodeNumber) + " ";
  }
  line += message;
  line += "\r\n";
  return line;
}

}  // namespace

void WriteLog(std::string_view message) {
  std::string path = LogPath();
  // An empty LogFileName means the sysop keeps no log: nothing is written.
  if (path.empty()) return;
  DosFile f;
  bool marksReplaced = false;
  if (f.Open(path, Access::ReadWrite, Share::Compat) == 0) {
    uint64_t size = 0;
    if (f.Size(&size) != 0) return;
    // Append after the text; Ctrl-Z end marks at the end are overwritten.
    uint64_t pos = size;
    if (size > 0) {
      uint64_t from = size > 128 ? size - 128 : 0;
      std::string tail(size_t(size - from), '\0');
      if (f.Seek(from) != 0 || f.ReadExact(tail.data(), tail.size()) != 0) return;
      while (pos > from && tail[size_t(pos - from - 1)] == '\x1A') --pos;
    }
    marksReplaced = pos < size;
    if (f.Seek(pos) != 0) return;
  } else if (f.Create(path) != 0) {
    return;
  }
  std::string line = LogLine(message);
  // The log is kept as well as it can be: a line that cannot be written (a
  // full disk) is lost, and the call goes on; the end marks it would have
  // replaced then stay where they were.
  if (f.Write(line.data(), line.size()) != 0) return;
  // When the line is shorter than the end marks it replaced, drop the rest.
  // Marks that stay (a file that cannot be cut) come after the line and are
  // overwritten by the next one.
  if (marksReplaced) (void)f.Truncate();
  f.Close();
}

}  // namespace kf
