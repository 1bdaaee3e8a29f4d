// The external command line of a ^X text command or a sysop's door menu,
// with its substitution codes filled in: *F and *L take the caller's name,
// the one value a caller chooses.
//
// The program is the one the sysop's command names, whatever the caller's
// name holds: with any name, a command either starts no program or starts
// the program it starts for a plain name ("Xx Yy"), and that one does not
// come from the name. The command text stays a string of at most 255
// characters, a value inserted is never scanned for codes again, and the
// program gets the words of the command as they stand (no shell: the
// arguments put together are the command without its blanks).
//
// The runner itself runs too when neither the command nor the name holds a
// "/": every program name is then one of the start directory, where the
// only programs are scripts that write down how they were started.
//
// Input: a mode byte (bit 0: the runner runs as well), the sysop's command
// up to the mark "\xfeRN\xfe", then the caller's name (at most 35
// characters).
// Dictionary: dict/runner.dict
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/exitinfo.h"
#include "core/frame.h"
#include "fuzz/support/harness.h"
#include "platform/files.h"
#include "platform/process.h"
#include "runtime/callrecord.h"
#include "runtime/com.h"
#include "runtime/runner.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

using namespace kf;
using namespace kf::fuzz;

namespace {

// The programs of the start directory: each writes its arguments, $0
// first, each ended by NUL, to "ran".
const char* const kPrograms[] = {"DOOR", "X", "Xx", "Yy", "prog"};

SubstitutedCommand WithName(std::string_view command, const std::string& name) {
  ExitInfo().Set(ei::UserName, name);
  return SubstituteCommand(command);
}

std::string WithoutBlanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t') out.push_back(c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1000) return -1;
  static test::TempDir dir;
  static const std::string node = [] {
    const std::string n = dir / "node";
    mkdir(n.c_str(), 0755);
    for (const char* p : kPrograms) {
      const std::string path = n + "/" + p;
      test::WriteFileText(path, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\000' \"$a\"; done > ran\n");
      chmod(path.c_str(), 0755);
    }
    return n;
  }();
  ResetRuntime();
  Input in(data, size);
  const bool run = in.Byte() & 1;
  const std::string command = in.Until("\xfeRN\xfe");
  const std::string name = in.Rest().substr(0, 35);
  setenv("COMSPEC", "X", 1);
  Frame().nodeNumber = 2;
  Frame().portDigit = 1;
  ExitInfo().Set(ei::BaudRate, 38400);
  ExitInfo().Set(ei::MinutesAllowed, 25);

  const SubstitutedCommand plain = WithName(command, "Xx Yy");
  const SubstitutedCommand cmd = WithName(command, name);
  FUZZ_CHECK(cmd.text.size() <= 255);
  const bool starts = !cmd.programFromValue && !cmd.program.empty();
  if (starts) {
    FUZZ_CHECK(!plain.programFromValue && !plain.program.empty(),
               "the name made \"" + cmd.program + "\" the program of a command whose program is the name's");
    FUZZ_CHECK(cmd.program == plain.program,
               "the name made \"" + cmd.program + "\" the program instead of \"" + plain.program + "\"");
  }
  // The codes in the sysop's text act; a name's codes do not (unless a long
  // name pushed a code past the 255th character, where the text is cut: a
  // value is at most 40 characters, the interpreter here 1).
  const size_t codes = size_t(std::count(command.begin(), command.end(), '*'));
  if (command.size() + 40 * codes <= 255)
    FUZZ_CHECK(cmd.keepPort == plain.keepPort && cmd.useHook == plain.useHook && cmd.clearChat == plain.clearChat,
               "a code in the name acted");
  std::string joined = cmd.program;
  for (const std::string& w : SplitParams(cmd.params)) joined += w;
  const size_t lead = cmd.text.find_first_not_of(' ');
  FUZZ_CHECK(WithoutBlanks(joined) == WithoutBlanks(lead == std::string::npos ? "" : cmd.text.substr(lead)),
             "the words are not the command's");

  if (!run || command.find('/') != std::string::npos || name.find('/') != std::string::npos) return 0;
  // The runner as the door runs it, in the start directory, without a line.
  std::remove((node + "/ran").c_str());
  Frame().startDirRaw = node;
  Frame().startDir = node + "/";
  Frame().bbsFound = BbsKind::RemoteAccess;
  Com().localMode = true;
  ExitInfoModule().path = node + "/EXITINFO.BBS";
  test::WriteFileText(ExitInfoModule().path, std::string(kExitInfoSize, '\0'));
  ExitInfoModule().loaded = true;
  ExitInfo().Set(ei::UserName, name);
  const std::string here = CurrentHostDir();
  const int code = RunCaught([&] { RunExternal(command); });
  FUZZ_CHECK(code == -1, "the runner ended with " + std::to_string(code));
  FUZZ_CHECK(CurrentHostDir() == here, "the runner left the directory changed");
  struct stat st {};
  if (stat((node + "/ran").c_str(), &st) != 0) return 0;
  FUZZ_CHECK(starts, "a program ran for a command that starts none");
  const std::string ran = test::ReadFileText(node + "/ran");
  std::vector<std::string> argv;
  for (size_t at = 0; at < ran.size();) {
    const size_t end = ran.find('\0', at);
    argv.push_back(ran.substr(at, end - at));
    at = end + 1;
  }
  // The system takes a program's name up to a NUL.
  const std::string named = plain.program.substr(0, plain.program.find('\0'));
  FUZZ_CHECK(!argv.empty() && argv[0] == named, "ran \"" + (argv.empty() ? "" : argv[0]) + "\"");
  return 0;
}
