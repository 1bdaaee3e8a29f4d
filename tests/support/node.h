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
//   p.ReadUntil("text", 2000); p.Send("q");
//   int code = p.Wait(5000);
//
// Layout under Root():  node/  system/  system/msgbase/  door/<program>
// CONFIG.RA's SystemPath is the host path of system/ ending in "/", its
// MsgBasePath system/msgbase/; EXITINFO.BBS, CONFIG.RA, MODEM.RA and
// DORINFO1.DEF go into node/, LANGUAGE.RA and ENGLISH.RAL into system/.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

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
  // Runs the program under another one, e.g. FakeTime("2024-03-01 12:00:00").
  std::vector<std::string> launcher;
  // The directory to start in; empty: the node directory.
  std::string cwd;
};

// faketime with a fixed start time (optionally running faster: "x60").
std::vector<std::string> FakeTime(const std::string& when, const std::string& speed = "");
// A remote caller on the line at 2024-03-02 12:34:00, the clock running 20
// times as fast, so minutes of the door's delays pass in a fraction.
RunOptions CallerAtFastTime();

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
  // Waits until the caller has received text containing needle (true) or the
  // timeout passed (false).
  bool ReadUntil(std::string_view needle, int timeoutMs);
  // Collects what arrives within ms milliseconds.
  void ReadFor(int ms);
  // Everything the caller received so far.
  const std::string& Received() const { return received_; }
  void ClearReceived() { received_.clear(); }
  // Hangs up: closes the caller's side of the line.
  void CloseCaller();

  bool Signal(int sig);
  // The exit code (0-255), 128 + n for a death by signal n, or -1 when the
  // timeout passed, in which case the program is killed.
  int Wait(int timeoutMs = 10000);
  bool TimedOut() const { return timedOut_; }

  const std::string& Stdout() const { return out_; }
  const std::string& Stderr() const { return err_; }

 private:
  friend class Node;
  void Pump(int timeoutMs);
  void CloseAll();

  pid_t pid_ = -1;
  int callerFd_ = -1, outFd_ = -1, errFd_ = -1;
  bool exited_ = false, timedOut_ = false, callerEof_ = false;
  int status_ = 0;
  std::string received_, out_, err_;
};

class Node {
 public:
  explicit Node(std::string program = "kf_testdoor");

  const std::string& Root() const { return tmp_.path(); }
  std::string NodeDir() const { return Root() + "/node"; }
  std::string SystemDir() const { return Root() + "/system"; }
  std::string MsgBaseDir() const { return Root() + "/system/msgbase"; }
  std::string DoorDir() const { return Root() + "/door"; }
  std::string ProgramPath() const { return DoorDir() + "/" + program_; }
  // NodeDir()/name and SystemDir()/name.
  std::string InNode(const std::string& name) const { return NodeDir() + "/" + name; }
  std::string InSystem(const std::string& name) const { return SystemDir() + "/" + name; }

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

  // Writes EXITINFO.BBS, CONFIG.RA, MODEM.RA and DORINFO1.DEF into the node
  // directory and the language files into the system directory (those not
  // switched off). Called by Run when it was not
  // called before.
  void WriteFiles();
  // Copies the test screens tests/door/data/kerfal-1.ans to kerfal-3.ans
  // into DoorDir(), over any there.
  void CopyDoorScreens();
  // Starts the program in the node directory.
  DoorProcess Run(const RunOptions& options = {});

 private:
  TempDir tmp_;
  std::string program_;
  bool written_ = false;
};

}  // namespace kf::test
