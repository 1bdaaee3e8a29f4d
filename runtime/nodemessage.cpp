// The inter-node message NODEn.RA: shown to the caller when the screen is
// cleared, then deleted.
#include "runtime/nodemessage.h"

#include <string>

#include "bbsfiles/raconfig.h"
#include "core/frame.h"
#include "core/text.h"
#include "platform/files.h"
#include "runtime/channel.h"
#include "runtime/keys.h"
#include "runtime/modes.h"
#include "runtime/terminal.h"

namespace kf {

void ShowNodeMessage() {
  // The nested ClearScreen at the end must not show the file again, even
  // when it could not be deleted.
  if (Terminal().showingNodeMessage) return;
  if (RaConfig().config.Get(cfg::MultiLine) == 0) return;
  std::string dir = RaConfig().config.Get(cfg::NodeFilesPath);
  dir = dir.empty() ? RaSystemDir() : AddBackslash(dir);
  const std::string path = dir + "NODE" + LongToStr(Frame().nodeNumber) + ".RA";
  TextReader reader;
  // A message of a few lines; more than this is no message.
  constexpr size_t kNodeMessageLimit = 65536;
  if (int err = reader.Open(path, kNodeMessageLimit)) {
    StopIfRefused(err, KF_HERE);
    return;
  }
  struct Showing {
    Showing() { Terminal().showingNodeMessage = true; }
    ~Showing() { Terminal().showingNodeMessage = false; }
  } showing;
  std::string line;
  while (reader.ReadLine(&line)) {
    std::string run;
    for (char c : line) {
      if (c == 1) {
        if (!run.empty()) Write(run);
        run.clear();
        WaitForKeyIn("\r");
      } else {
        run.push_back(c);
      }
    }
    WriteLn(run);
  }
  reader.Close();
  DeleteDosFile(path);
  ClearScreen();
}

}  // namespace kf
