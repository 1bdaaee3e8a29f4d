// The inter-node message NODEn.RA: shown to the caller when the screen is
// cleared, then gone.
//
// The file is written by other lines, other programs and other callers: its
// text is shown as data, never carried out. Every byte shows as itself
// (WriteLiteral: no text code, backquote code or AVATAR command in it acts,
// a control byte shows as "?"), except that ^A still waits for Enter. The
// file is taken whole and deleted before the first byte of it is sent, so
// that nothing the text does to the caller (a hang-up, a time-out, a crash
// of the door) can make it show again. A file that cannot be deleted is
// renamed aside to nodeN.old in the same directory first; one that can be
// neither is not shown at all, and the sysop reads why in the log.
#include "display/nodemessage.h"

#include <cerrno>
#include <string>
#include <vector>

#include "bbsfiles/log.h"
#include "bbsfiles/raconfig.h"
#include "core/frame.h"
#include "core/text.h"
#include "platform/filefault.h"
#include "platform/files.h"
#include "platform/syscalls.h"
#include "runtime/channel.h"
#include "runtime/keys.h"
#include "runtime/modes.h"
#include "runtime/terminal.h"

namespace kf {

namespace {

constexpr char kWaitForEnter = 1;  // ^A

// Moves the message file (DOS path text) aside to asideName (in lower case,
// as a new file's name is) beside it. Returns 0 or a DOS error number.
int MoveAside(const std::string& path, const std::string& asideName, std::string* asideHost) {
  std::string host;
  int err = 0;
  if (!ResolvePath(path, &host, &err)) return NoteFileFault(FileOp::Rename, path, host, err);
  const size_t slash = host.rfind('/');
  *asideHost = (slash == std::string::npos ? std::string() : host.substr(0, slash + 1)) + asideName;
  if (RetryOnEintr([&] { return Sys().Rename(host.c_str(), asideHost->c_str()); }) != 0)
    return NoteFileFault(FileOp::Rename, path, host, DosErrorFromErrno(errno, IoOp::Other));
  NoteHostFileGone(host);
  NoteHostFileMade(*asideHost);
  return 0;
}

// Takes the message out of the way of every later look: deleted, else moved
// aside. False (logged) when it can be neither: then it is not shown.
bool TakeAway(const std::string& path, const std::string& name, const std::string& asideName) {
  const int deleteErr = DeleteDosFile(path);
  if (deleteErr == 0) return true;
  std::string asideHost;
  const int renameErr = MoveAside(path, asideName, &asideHost);
  if (renameErr == 0) {
    WriteLog(name + " could not be deleted (error " + LongToStr(deleteErr) + "); it was renamed to " + asideHost +
             " before it was shown.");
    return true;
  }
  WriteLog(name + " could not be deleted (error " + LongToStr(deleteErr) + ") nor renamed (error " +
           LongToStr(renameErr) + "); it was not shown.");
  return false;
}

}  // namespace

void ShowNodeMessage() {
  // The nested ClearScreen at the end must not look again.
  if (Terminal().showingNodeMessage) return;
  if (RaConfig().config.Get(cfg::MultiLine) == 0) return;
  std::string dir = RaConfig().config.Get(cfg::NodeFilesPath);
  dir = dir.empty() ? RaSystemDir() : AddBackslash(dir);
  const std::string number = LongToStr(Frame().nodeNumber);
  const std::string name = "NODE" + number + ".RA";
  const std::string path = dir + name;
  TextReader reader;
  // A message of a few lines; more than this is no message.
  constexpr size_t kNodeMessageLimit = 65536;
  if (int err = reader.Open(path, kNodeMessageLimit)) {
    StopIfRefused(err, KF_HERE);
    return;
  }
  std::vector<std::string> lines;
  for (std::string line; reader.ReadLine(&line);) lines.push_back(std::move(line));
  reader.Close();
  if (!TakeAway(path, name, "node" + number + ".old")) return;

  struct Showing {
    Showing() { Terminal().showingNodeMessage = true; }
    ~Showing() { Terminal().showingNodeMessage = false; }
  } showing;
  for (const std::string& line : lines) {
    for (size_t at = 0;;) {
      const size_t wait = line.find(kWaitForEnter, at);
      const std::string_view run = std::string_view(line).substr(at, wait - at);
      if (!run.empty()) WriteLiteral(run);
      if (wait == std::string::npos) break;
      WaitForKeyIn("\r");
      at = wait + 1;
    }
    WriteLn();
  }
  ClearScreen();
}

}  // namespace kf
