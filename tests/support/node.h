// A Remote Access node for end-to-end tests: a temporary tree with a node
// directory (the door's current directory), a system directory, an empty
// message base directory and a door directory holding a copy of a program
// from KF_BIN_DIR, and a way to run that program as the BBS does.
//
//   Node node;                        // kf_testdoor by default
//   node.exitInfo.baudRate = 38400;   // change fixtures, then
//   node.WriteFiles();                // write CONFIG.RA, MODEM.RA, ...
//   RunOptions o; o.caller = true; o.env["KF_TESTDOOR"] = "end";
//   DoorProcess p = node.Run(o);
//   p.ReadUntil("text"); p.Send("q");
//   int code = p.Wait();
//
// Layout under Root():  node/  system/  system/msgbase/  door/<program>
// CONFIG.RA's SystemPath is the host path of system/ ending in "/", its
// MsgBasePath system/msgbase/; EXITINFO.BBS, CONFIG.RA, MODEM.RA and
// DORINFO1.DEF go into node/, LANGUAGE.RA and ENGLISH.RAL into system/, all
// with lower-case names as a DOS emulator's drive holds them.
//
// More lines of the same BBS share the system, message base and door
// directories; line n > 1 has its node directory node<n>/, written from the
// fixtures as they stand by WriteFiles(n), and runs with RunOptions::line.
// Any number of programs may run at once, on one line or on several.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "tests/support/caller.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace kf::test {

struct RunOptions {
  // Variables on top of the base environment (PATH, HOME, TMPDIR, the
  // sanitizer options, TZ, LANG) and DOOR_CONSOLE=none.
  std::map<std::string, std::string> env;
  std::vector<std::string> unsetEnv;  // e.g. "DOOR_CONSOLE"
  // A caller on a socket pair, handed over as DOOR_COM1=fd:N (or
  // telnet:fd:N). comVariable names another port variable.
  bool caller = false;
  bool telnet = false;
  std::string comVariable = "DOOR_COM1";
  // Descriptors the program inherits besides its line, as a BBS leaves its
  // own open: each number is one end of a socket pair (path empty) or the
  // file at path, opened for reading and writing (made when missing).
  std::map<int, std::string> strayFds;
  // The program's clocks (wall and monotonic) as libfaketime sets them,
  // e.g. FakeTime("2024-03-01 12:00:00"); empty: the real ones.
  std::string fakeTime;
  // Runs the program under another one (its path and arguments in front).
  std::vector<std::string> launcher;
  // The line whose node directory the program starts in.
  int line = 1;
  // The directory to start in; empty: the line's node directory.
  std::string cwd;
};

// A libfaketime clock that starts at a fixed time (optionally running
// faster: "x60"). The library is preloaded into the program itself, without
// the faketime wrapper: a wrapper that is killed leaves its clock state in
// /dev/shm under its process id, and a later wrapper that gets the same
// process id refuses to start the program at all.
std::string FakeTime(const std::string& when, const std::string& speed = "");

// The build of program (a name in the build's bin directory) that a run
// with these options starts: under libfaketime the program linked against
// the shared C library (program_dynamic) where there is one, since the
// shipped static program takes no preloaded library.
std::string ProgramBuild(const std::string& program, const RunOptions& options);
// A remote caller on the line at 2024-03-02 12:34:00, the clock running 20
// times as fast, so minutes of the door's delays pass in a fraction.
RunOptions CallerAtFastTime();

// The new caller of the door's end-to-end calls: John Doe of Main Street 1,
// 1234AB Amsterdam, on a remote line at 38400 baud, security level 10.
void SetNewCaller(ExitInfoFixture& e);

// A running door program. Move-only; the destructor kills a child that is
// still running.
class DoorProcess {
 public:
  DoorProcess() = default;
  ~DoorProcess();
  DoorProcess(DoorProcess&& o) noexcept;
  DoorProcess& operator=(DoorProcess&& o) noexcept;
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();

  // The caller's side of the line.
  bool Send(std::string_view bytes);
  // As much as the line takes now, without waiting: the count sent.
  size_t SendWhatFits(std::string_view bytes) { return caller_.SendWhatFits(bytes); }
  // Waits until the caller has received text containing needle (true) or the
  // timeout passed (false); the program's output pipes are read meanwhile.
  bool ReadUntil(std::string_view needle, int timeoutMs = kPatienceMs);
  // Waits until the caller has received needle n times in all.
  bool ReadUntilCount(std::string_view needle, size_t n, int timeoutMs = kPatienceMs);
  // Waits until done(Received()) holds (e.g. a rendered screen shows a text).
  bool ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs = kPatienceMs);
  // Collects what arrives within ms milliseconds: for checking that nothing
  // more comes.
  void ReadFor(int ms);
  // Everything the caller received so far.
  const std::string& Received() const { return caller_.Received(); }
  void ClearReceived() { caller_.ClearReceived(); }
  // Hangs up: closes the caller's side of the line.
  void CloseCaller();

  bool Signal(int sig);
  // The exit code (0-255), 128 + n for a death by signal n, or -1 when the
  // timeout passed, in which case the program is killed.
  int Wait(int timeoutMs = kPatienceMs);
  bool TimedOut() const { return timedOut_; }

  const std::string& Stdout() const { return out_; }
  const std::string& Stderr() const { return err_; }

 private:
  friend class Node;
  void Pump(int timeoutMs);
  // Kills the program and its process group and reaps it.
  void Kill();
  bool PumpUntil(const std::function<bool(const std::string&)>& done, int timeoutMs);
  void CloseAll();

  pid_t pid_ = -1;
  CallerEnd caller_;
  int outFd_ = -1, errFd_ = -1;
  int exitFd_ = -1;  // readable once the program has ended (a pidfd)
  bool exited_ = false, timedOut_ = false, fakeClock_ = false;
  int status_ = 0;
  std::string out_, err_;
};

class Node {
 public:
  explicit Node(std::string program = "kf_testdoor");

  const std::string& Root() const { return tmp_.path(); }
  // The node directory of a line: node/ for line 1, node<n>/ for line n.
  std::string NodeDir(int line = 1) const;
  std::string SystemDir() const { return Root() + "/system"; }
  std::string MsgBaseDir() const { return Root() + "/system/msgbase"; }
  std::string DoorDir() const { return Root() + "/door"; }
  std::string ProgramPath() const { return DoorDir() + "/" + program_; }
  // NodeDir()/name and SystemDir()/name, the name looked up as DOS does
  // (CaselessPath): the file of that name in whatever case it has.
  std::string InNode(const std::string& name, int line = 1) const {
    return CaselessPath(NodeDir(line) + "/" + name);
  }
  std::string InSystem(const std::string& name) const { return CaselessPath(SystemDir() + "/" + name); }

  // The fixtures WriteFiles() writes. config.systemPath and
  // config.msgBasePath are preset to the directories above.
  ExitInfoFixture exitInfo;
  ConfigRaFixture config;
  ModemRaFixture modem;
  DorInfoFixture dorInfo;
  bool writeExitInfo = true, writeConfig = true, writeModem = true, writeDorInfo = true;
  // LANGUAGE.RA in the system directory naming system/ENGLISH.RAL, a .RAL
  // file whose texts are empty (so the built-in texts show): the caller's
  // language 1 opens without the fall-back messages and their waits.
  bool writeLanguage = true;

  // Writes EXITINFO.BBS, CONFIG.RA, MODEM.RA and DORINFO1.DEF into the
  // line's node directory (made when missing) and the language files into
  // the system directory (those not switched off). Called by Run for a line
  // not written before.
  void WriteFiles(int line = 1);
  // Copies the test screens tests/door/data/kerfal-1.ans to kerfal-3.ans
  // into DoorDir(), over any there.
  void CopyDoorScreens();
  // Starts the program in the line's node directory.
  DoorProcess Run(const RunOptions& options = {});

 private:
  TempDir tmp_;
  std::string program_;
  std::string installed_;  // the build of the program in the door directory
  std::set<int> written_;
};

// A regular expression for an expected line of the log or of standard
// error: the text itself, with {node}, {door}, {system} and {root} standing
// for node's directories as the programs name them (links resolved) and
// {addr} for any error address.
std::string LinePattern(std::string text, const Node& node);
// The messages of a BBS log's lines in the normal format of line 1.
std::vector<std::string> LogMessages(const std::string& log);

}  // namespace kf::test
