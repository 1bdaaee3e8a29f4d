#include "tools/kfnode/preview.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "doorcfg/doorcfg.h"
#include "platform/cp437.h"
#include "tools/kfnode/caller.h"
#include "tools/kfnode/callerscreen.h"
#include "tools/kfnode/report.h"

namespace kfnode {

const PreviewShot kPreviewShots[5] = {
    {"1-screen1.png", "screen 1 at its last field, every field drawn"},
    {"2-screen2.png", "screen 2 at the question whether the caller runs a BBS"},
    {"3-screen3.png", "screen 3 at its last field (the caller runs a BBS)"},
    {"4-password.png", "the password prompt"},
    {"5-thanks.png", "the thank-you screen with the new level"},
};

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum Shot { kScreen1, kScreen2, kScreen3, kPassword, kThanks, kNoShot };

// What the scripted caller waits for after typing its keys.
enum class Cue {
  // The door waits in a field. No field takes a double quote: the field
  // editor answers it with a bell and nothing else, and as keys are taken
  // in the order they come, the bell comes after everything the door drew
  // before the field. The door drops keys typed while it shows a screen
  // file, so the probe is typed again whenever the line has been quiet for
  // a moment; a bell that answers a probe of the step before (nothing but
  // bells came since) does not count.
  Field,
  // The password prompt: the star that echoes the first key typed there.
  PasswordEcho,
  // The door has ended and closed the line; the screen is the one it
  // showed before its last clearing of the screen.
  End,
};

constexpr char kProbe = '"';
constexpr char kBell = 7;
constexpr char kClearScreen[] = "\x1b[2J";
// The longest escape sequence followed; a longer one is passed on as it is.
constexpr size_t kMaxSequence = 64;
// The probe again after this much quiet on the line, then twice as long
// each time up to the last.
constexpr int kFirstQuietMs = 10, kLastQuietMs = 160;
// A step that takes longer has gone wrong.
constexpr auto kStepTime = std::chrono::seconds(30);

// What a new caller types besides the defaults the door offers.
constexpr char kAddress[] = "Prinsengracht 263";
constexpr char kPostcode[] = "1016GV";
constexpr char kBbsName[] = "The Newcomer BBS";
constexpr char kOnlineHours[] = "00:00-24:00";

// Set by SIGINT, SIGTERM and SIGHUP while a preview runs: the door is
// ended and the temporary node removed before kfnode ends.
volatile sig_atomic_t gStopSignal = 0;
void OnStopSignal(int sig) { gStopSignal = sig; }

// The caller's end of the line: types keys, and feeds what the door sends
// to the caller's terminal, taking its screen where a cue comes.
class ScriptedCaller {
 public:
  explicit ScriptedCaller(int fd) : fd_(fd) {}

  void Type(std::string_view keys) {
    while (!keys.empty()) {
      ssize_t n = send(fd_, keys.data(), keys.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the door is gone: the next read says so
      keys.remove_prefix(size_t(n));
    }
  }

  // Reads the door's output until cue has come; *shot is the caller's
  // screen there. False, with *why, when the door ended first or the step
  // took too long.
  bool Await(Cue cue, ScreenCells* shot, std::string* why) {
    sawClear_ = false;
    if (cue == Cue::Field) Type(std::string(1, kProbe));
    std::string input;
    input.swap(pending_);
    const auto deadline = Clock::now() + kStepTime;
    int quietMs = kFirstQuietMs;
    for (;;) {
      if (gStopSignal) {
        *why = "kfnode was stopped by signal " + std::to_string(int(gStopSignal));
        return false;
      }
      for (size_t i = 0; i < input.size(); ++i) {
        if (Take(input[i], cue, shot)) {
          pending_ = input.substr(i + 1);
          Feed();
          return true;
        }
      }
      Feed();
      input.clear();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        *why = "the door did not get there within " + std::to_string(kStepTime.count()) + " seconds";
        return false;
      }
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, int(std::min<long long>(quietMs, left)));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        if (cue == Cue::Field) Type(std::string(1, kProbe));
        quietMs = std::min(quietMs * 2, kLastQuietMs);
        continue;
      }
      char buf[8192];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        unfed_ += seq_;
        seq_.clear();
        Feed();
        if (cue == Cue::End) {
          *shot = sawClear_ ? beforeClear_ : term_.Cells();
          return true;
        }
        *why = "the door ended first";
        return false;
      }
      quietMs = kFirstQuietMs;
      input.assign(buf, size_t(n));
    }
  }

  // The screen as it stands.
  ScreenCells Now() {
    Feed();
    return term_.Cells();
  }

 private:
  void Feed() {
    if (!unfed_.empty()) term_.Feed(unfed_);
    unfed_.clear();
  }

  // One byte of the door's output; true when it is the cue (the screen
  // before it is in *shot).
  bool Take(char b, Cue cue, ScreenCells* shot) {
    if (!seq_.empty()) {
      seq_.push_back(b);
      const bool csi = seq_.size() >= 2 && seq_[1] == '[';
      const bool done = !csi ? seq_.size() == 2 : seq_.size() > 2 && uint8_t(b) >= 0x40 && uint8_t(b) <= 0x7E;
      if (done || seq_.size() > kMaxSequence) {
        if (seq_ == kClearScreen) {
          Feed();
          beforeClear_ = term_.Cells();
          sawClear_ = true;
        }
        unfed_ += seq_;
        seq_.clear();
      }
      bellCounts_ = true;
      return false;
    }
    if (b == kBell) {
      if (cue == Cue::Field && bellCounts_) {
        Feed();
        *shot = term_.Cells();
        bellCounts_ = false;
        unfed_.push_back(b);
        return true;
      }
      unfed_.push_back(b);
      return false;
    }
    bellCounts_ = true;
    if (b == '\x1b') {
      seq_.assign(1, b);
      return false;
    }
    if (b == '*' && cue == Cue::PasswordEcho) {
      Feed();
      *shot = term_.Cells();
      unfed_.push_back(b);
      return true;
    }
    unfed_.push_back(b);
    return false;
  }

  int fd_;
  CallerTerminal term_;
  std::string unfed_;    // taken, not yet fed to the terminal
  std::string seq_;      // an escape sequence so far
  std::string pending_;  // read beyond the last cue
  bool bellCounts_ = false;
  bool sawClear_ = false;
  ScreenCells beforeClear_;
};

// One step of the script: keys, the cue, the screen kept there.
struct Step {
  std::string keys;
  Cue cue;
  Shot shot;
};

std::vector<Step> Script(const Caller& caller, bool askPassword) {
  const std::string enter = "\r";
  auto enters = [&](int n) { return std::string(size_t(n), '\r'); };
  std::vector<Step> s;
  // Screen 1: at the name, then through to the closing question (every
  // field drawn); then back round to fill in what is missing, and yes.
  s.push_back({"", Cue::Field, kNoShot});
  s.push_back({enters(9), Cue::Field, kScreen1});
  s.push_back({enters(2) + kAddress + enter + kPostcode + enters(7) + "Y" + enter, Cue::Field, kScreen2});
  // Screen 2: yes, a BBS of one's own; screen 3 at its first field, then at
  // its closing question; back round to fill it in.
  s.push_back({"Y" + enter, Cue::Field, kNoShot});
  s.push_back({enters(4), Cue::Field, kScreen3});
  std::string last = enters(2) + kBbsName + enter + kOnlineHours + enters(3) + "Y" + enter;
  if (askPassword) {
    // A key and Backspace first: its star is the cue, and the entry is
    // empty again before the password.
    s.push_back({last + "x\b" + caller.password + enter, Cue::PasswordEcho, kPassword});
    last.clear();
  }
  s.push_back({last, Cue::End, kThanks});
  return s;
}

// The door's configuration as far as the script depends on it.
std::optional<kf::DoorConfig> ReadConfig(const std::string& path) {
  Bytes b;
  if (!ReadFile(path, &b)) return std::nullopt;
  kf::CfgReader reader;
  reader.SetData(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  kf::DoorConfig cfg;
  int badLine = 0;
  kf::ParseDoorConfig(reader, &cfg, &badLine);
  return cfg;
}

// A temporary directory, removed with everything in it.
struct TempTree {
  std::string path;
  TempTree() {
    const char* t = getenv("TMPDIR");
    std::string pattern = std::string(t && *t ? t : "/tmp") + "/kfnode-preview-XXXXXX";
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~TempTree() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// What the door said about its end: its standard error and its lines in
// the BBS log.
void TellDoorsWords(const NodeTree& tree, const std::string& doorStderr, std::ostream& err) {
  Bytes log;
  ReadFile(tree.LogPath(), &log);
  if (!doorStderr.empty()) err << "The door said:\n" << kf::Cp437ToUtf8(doorStderr, false);
  if (!log.empty())
    err << "The door's lines in the BBS log:\n"
        << kf::Cp437ToUtf8(std::string_view(reinterpret_cast<const char*>(log.data()), log.size()), false);
}

}  // namespace

int Preview(const std::string& doorDir, const PreviewOptions& o, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  if (!fs::is_directory(doorDir, ec)) {
    err << "kfnode: " << doorDir << " is not a directory (the door directory with KERFAL.CFG and the screens)\n";
    return 2;
  }
  const std::string cfgPath = FindCaseless(doorDir, kf::kCfgFileName);
  if (cfgPath.empty()) {
    err << "kfnode: " << doorDir << " has no KERFAL.CFG to preview (make one there with kfsetup, or "
        << "kfnode install " << doorDir << ")\n";
    return 1;
  }
  const std::optional<kf::DoorConfig> cfg = ReadConfig(cfgPath);
  if (!cfg) {
    err << "kfnode: cannot read " << cfgPath << "\n";
    return 1;
  }
  if (!o.outDir.empty()) {
    fs::create_directories(o.outDir, ec);
    if (!fs::is_directory(o.outDir, ec)) {
      err << "kfnode: cannot make the directory " << o.outDir << " for the pictures\n";
      return 1;
    }
  }

  // The node: a copy of the door files beside a sample BBS, in a
  // temporary directory; the sysop's directory is only read.
  TempTree tmp;
  if (tmp.path.empty()) {
    err << "kfnode: cannot make a temporary directory: " << strerror(errno) << "\n";
    return 1;
  }
  NodeTree tree{tmp.path};
  std::string notes;
  std::string bad = MakeNodeTree(tree, doorDir, &notes, false);
  err << notes;
  Caller caller = o.caller;
  caller.baudRate = 38400;
  if (bad.empty()) bad = WriteCallFiles(tree, caller);
  if (!bad.empty()) {
    err << "kfnode: " << bad << "\n";
    return 1;
  }

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    err << "kfnode: cannot make the caller's line: " << strerror(errno) << "\n";
    return 1;
  }
  const int errFd = memfd_create("kfnode-preview-stderr", MFD_CLOEXEC);
  // The door's process as a descriptor, taken before it can be reaped, so
  // that a signal never reaches another process that got its number.
  std::atomic<int> doorPidFd{-1};
  std::atomic<bool> doorDone{false};
  int code = 127;
  // The door's end of the line is closed here once the door has its own.
  std::thread door([&] {
    bool closed = false;
    code = RunRemoteDoor(tree, sv[1], errFd, {"DOOR_CHARSET=cp437"}, [&](pid_t pid) {
      doorPidFd = int(syscall(SYS_pidfd_open, pid, 0));
      close(sv[1]);
      closed = true;
    });
    if (!closed) close(sv[1]);
    doorDone = true;
  });
  auto signalDoor = [&doorPidFd](int sig) {
    if (doorPidFd >= 0) syscall(SYS_pidfd_send_signal, int(doorPidFd), sig, nullptr, 0);
  };

  // A stop signal ends the door (it has its own, from the terminal, too)
  // and the preview, which then removes the node.
  struct sigaction stop {}, oldInt {}, oldTerm {}, oldHup {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  gStopSignal = 0;
  sigaction(SIGINT, &stop, &oldInt);
  sigaction(SIGTERM, &stop, &oldTerm);
  sigaction(SIGHUP, &stop, &oldHup);

  ScriptedCaller line(sv[0]);
  std::vector<std::optional<ScreenCells>> shots(kNoShot);
  std::string failed;
  for (const Step& step : Script(caller, cfg->AskPassword)) {
    line.Type(step.keys);
    ScreenCells s;
    std::string why;
    if (!line.Await(step.cue, &s, &why)) {
      const int next = step.shot == kNoShot ? int(kScreen1) : int(step.shot);
      failed = "the door did not reach " + std::string(kPreviewShots[next].file) + " (" + why + ")";
      break;
    }
    if (step.shot != kNoShot) shots[size_t(step.shot)] = s;
  }
  if (!failed.empty() && !doorDone) {
    // The door is stuck or still going: end it, then wait for its end.
    signalDoor(SIGTERM);
    for (int i = 0; i < 300 && !doorDone; ++i) usleep(10000);
    if (!doorDone) signalDoor(SIGKILL);
  }
  door.join();
  if (doorPidFd >= 0) close(doorPidFd);
  close(sv[0]);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGHUP, &oldHup, nullptr);
  const std::string doorStderr = ReadAllFrom(errFd);
  if (errFd >= 0) close(errFd);

  if (gStopSignal) {
    err << "kfnode: stopped (signal " << int(gStopSignal) << "); no screen was written\n";
    return 128 + int(gStopSignal);
  }
  if (!failed.empty()) {
    err << "kfnode: " << failed << "; the door ended with exit code " << code << ": " << ExitCodeMeaning(code)
        << "\n";
    TellDoorsWords(tree, doorStderr, err);
    return 1;
  }

  int result = 0;
  if (o.outDir.empty()) {
    for (int i = 0; i < kNoShot; ++i) {
      if (!shots[size_t(i)]) continue;
      out << kPreviewShots[i].file << ": " << kPreviewShots[i].what << "\n"
          << CellsAsListing(*shots[size_t(i)]) << "\n";
    }
  } else {
    out << "The door's screens as a caller sees them, " << kScreenCols << " by " << kScreenRows
        << " cells in the VGA font\n(640 by 400 pixels), in " << o.outDir << ":\n";
    for (int i = 0; i < kNoShot; ++i) {
      if (!shots[size_t(i)]) continue;
      const std::string file = kPreviewShots[i].file;
      if (std::string e = WritePicture(*shots[size_t(i)], (fs::path(o.outDir) / file).string()); !e.empty()) {
        err << "kfnode: " << e << "\n";
        result = 1;
        continue;
      }
      out << "  " << file << std::string(16 - file.size(), ' ') << kPreviewShots[i].what << "\n";
    }
  }
  if (code != 0) {
    err << "kfnode: the door ended with exit code " << code << ": " << ExitCodeMeaning(code) << "\n";
    TellDoorsWords(tree, doorStderr, err);
    result = 1;
  }
  return result;
}

}  // namespace kfnode
