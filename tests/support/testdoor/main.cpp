// kf_testdoor: a door that does nothing but start up, do one thing and end,
// for tests of the door runtime. It runs InitDoorRuntime() and DoorStartup()
// as every door does, then the actions in the environment variable
// KF_TESTDOOR, separated by ";" and run in order:
//
//   end          end normally (exit code 0); also what an empty list does
//   exit:N       end with exit code N through the exit procedure
//   write:TEXT   write TEXT to the standard output (caller and local screen)
//   writeln:TEXT the same with a line end
//   waitkey      read keys with GetKey and write each one as "[KEY n]" with
//                its code in decimal, until a "q" arrives
//   ioerror      a run-time I/O error: reads a record past the end of the
//                program's own file (exit code 100)
//   delay:MS     PollDelay for MS milliseconds (the guards and keys run)
//   startup      DoorStartup once more (only its BBS check runs again)
//
// The status line stays the sysop's (StatusLineFixed is left clear).
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/frame.h"
#include "doorstart/doorstart.h"
#include "doorstart/wiring.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "runtime/channel.h"
#include "runtime/keys.h"

namespace {

void ForceIoError() {
  kf::DosFile f;
  std::string self = kf::ProgramFilePath();
  int err = f.Open(self, kf::Access::Read, kf::Share::DenyNone);
  if (err) kf::RunError(err, KF_HERE);
  err = f.SeekEnd();
  if (err == 0) {
    char rec[80];
    err = f.ReadExact(rec, sizeof rec);
  }
  kf::RunError(err ? err : kf::doserr::kDiskRead, KF_HERE);
}

void WaitKeys() {
  for (;;) {
    char k = kf::GetKey();
    kf::WriteLn("[KEY " + std::to_string(static_cast<unsigned char>(k)) + "]");
    if (k == 'q') return;
  }
}

void RunAction(std::string_view a) {
  auto arg = [&](std::string_view prefix) { return std::string(a.substr(prefix.size())); };
  if (a.empty() || a == "end") return;
  if (a.starts_with("exit:")) kf::EndProgram(std::atoi(arg("exit:").c_str()));
  if (a.starts_with("writeln:")) return kf::WriteLn(arg("writeln:"));
  if (a.starts_with("write:")) return kf::Write(arg("write:"));
  if (a == "waitkey") return WaitKeys();
  if (a == "ioerror") ForceIoError();
  if (a.starts_with("delay:")) return kf::PollDelay(uint16_t(std::atoi(arg("delay:").c_str())));
  if (a == "startup") return kf::DoorStartup();
  kf::WriteLn("kf_testdoor: unknown action " + std::string(a));
  kf::EndProgram(254);
}

}  // namespace

int main() {
  return kf::RunProgram([] {
    kf::InitDoorRuntime();
    kf::DoorStartup();
    const char* env = std::getenv("KF_TESTDOOR");
    std::string_view actions = env ? env : "end";
    while (!actions.empty()) {
      size_t semi = actions.find(';');
      RunAction(actions.substr(0, semi));
      if (semi == std::string_view::npos) break;
      actions.remove_prefix(semi + 1);
    }
  });
}
