#include "tests/support/node.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "tests/support/programs.h"
#include "tests/support/ral_writer.h"

namespace kf::test {

namespace fs = std::filesystem;

namespace {

constexpr int kChildLineFd = 10;
// Stray descriptors are made at this number or above before they move.
constexpr int kStraySources = 200;

// Setting -1 makes a second close harmless and takes the descriptor out of Pump's poll set.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The preload library of libfaketime (what the faketime wrapper preloads).
std::string FakeTimeLibrary() {
  // Searched once per test process; a failed search is remembered too, as an empty string.
  static const std::string found = [] {
    std::string lib;
    glob_t g{};
    if (glob("/usr/lib*/{,*/}faketime/libfaketime.so.1", GLOB_BRACE, nullptr, &g) == 0 && g.gl_pathc > 0)
      lib = g.gl_pathv[0];
    globfree(&g);
    return lib;
  }();
  return found;
}

// libfaketime keeps a clock state for the children of each process in
// /dev/shm, named by the process id, and removes it when the process ends;
// a program killed outright leaves it behind.
void RemoveFakeClockState(pid_t pid) {
  const std::string id = std::to_string(pid);
  unlink(("/dev/shm/sem.faketime_sem_" + id).c_str());
  unlink(("/dev/shm/faketime_shm_" + id).c_str());
}

}  // namespace

// For example "@2024-03-02 12:34:00 x20": the clock starts at that moment and runs twenty times as
// fast. Without a speed it runs at the normal rate.
std::string FakeTime(const std::string& when, const std::string& speed) {
  std::string spec = "@" + when;
  if (!speed.empty()) spec += " " + speed;
  return spec;
}

void SetNewCaller(ExitInfoFixture& e) {
  e.baudRate = 38400;
  e.userName = "John Doe";
  e.addressLine1 = "Main Street 1";
  e.addressLine2 = "1234AB";
  e.userCity = "Amsterdam";
  e.securityLevel = 10;
}

RunOptions CallerAtFastTime() {
  RunOptions o;
  o.caller = true;
  o.fakeTime = FakeTime("2024-03-02 12:34:00", "x20");
  return o;
}

// ---- DoorProcess --------------------------------------------------------

DoorProcess::~DoorProcess() {
  if (pid_ > 0 && !exited_) Kill();
  CloseAll();
}

// Run makes the child the leader of its own process group, so the negative id also reaches
// programs it has started. The wait reaps the child and fills status_; the clock files are removed
// only after that, when the child can no longer use them.
void DoorProcess::Kill() {
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  exited_ = true;
  if (fakeClock_) RemoveFakeClockState(pid_);
}

DoorProcess::DoorProcess(DoorProcess&& o) noexcept { *this = std::move(o); }

// Swapping hands the target's former process to o, whose destructor then kills it if it is still
// running. No descriptor is closed twice or lost.
DoorProcess& DoorProcess::operator=(DoorProcess&& o) noexcept {
  if (this != &o) {
    std::swap(pid_, o.pid_);
    std::swap(caller_, o.caller_);
    std::swap(outFd_, o.outFd_);
    std::swap(errFd_, o.errFd_);
    std::swap(exitFd_, o.exitFd_);
    std::swap(exited_, o.exited_);
    std::swap(timedOut_, o.timedOut_);
    std::swap(fakeClock_, o.fakeClock_);
    std::swap(status_, o.status_);
    std::swap(out_, o.out_);
    std::swap(err_, o.err_);
  }
  return *this;
}

void DoorProcess::CloseAll() {
  caller_.Close();
  CloseFd(outFd_);
  CloseFd(errFd_);
  CloseFd(exitFd_);
}

// Reads whatever is ready on the caller's line and the output pipes,
// waiting up to timeoutMs for the first of it.
void DoorProcess::Pump(int timeoutMs) {
  // Four slots are enough: the caller's line, the exit descriptor, standard output and standard
  // error.
  pollfd fds[4];
  int* pipes[4] = {nullptr, nullptr, nullptr, nullptr};
  std::string* sinks[4] = {nullptr, nullptr, nullptr, nullptr};
  int n = 0;
  if (caller_.PollFd() >= 0) fds[n++] = pollfd{caller_.PollFd(), POLLIN, 0};
  // The program's end wakes the wait too (its pipes may stay open in a
  // grandchild, or close a moment before it can be reaped).
  const int exitAt = !exited_ && exitFd_ >= 0 ? n : -1;
  if (exitAt >= 0) fds[n++] = pollfd{exitFd_, POLLIN, 0};
  auto add = [&](int& fd, std::string& sink) {
    if (fd < 0) return;
    fds[n] = pollfd{fd, POLLIN, 0};
    pipes[n] = &fd;
    sinks[n] = &sink;
    ++n;
  };
  add(outFd_, out_);
  add(errFd_, err_);
  if (n == 0) {
    // With nothing to poll, the time is still slept away, so the loops that call this do not spin.
    if (timeoutMs > 0) poll(nullptr, 0, timeoutMs);
    return;
  }
  int r = poll(fds, nfds_t(n), timeoutMs);
  if (r <= 0) return;
  for (int i = 0; i < n; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // The exit descriptor only ends the wait. It is not read, and the child is reaped by Running.
    if (i == exitAt) continue;
    // Only the two output pipes have an entry in pipes, so with the exit slot skipped this must be
    // the caller's line.
    if (!pipes[i]) {
      caller_.ReadOnce();
      continue;
    }
    char buf[4096];
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    if (got > 0)
      sinks[i]->append(buf, size_t(got));
    else if (got == 0 || (errno != EINTR && errno != EAGAIN))
      CloseFd(*pipes[i]);
  }
}

bool DoorProcess::Running() {
  if (pid_ <= 0 || exited_) return false;
  pid_t r = waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) {
    exited_ = true;
    // Killed by a signal (a crash test's own SIGKILL, say), the program
    // did not clean up after itself.
    if (fakeClock_ && WIFSIGNALED(status_)) RemoveFakeClockState(pid_);
  }
  return !exited_;
}

bool DoorProcess::Send(std::string_view bytes) { return caller_.Send(bytes); }

// The condition is tested before the clock, so text that has already arrived counts even with a
// timeout of 0.
bool DoorProcess::PumpUntil(const std::function<bool(const std::string&)>& done, int timeoutMs) {
  Deadline deadline(timeoutMs);
  for (;;) {
    if (done(Received())) return true;
    int left = deadline.MsLeft();
    if (left == 0) return false;
    // The program's end alone does not stop the reading, since its last bytes may still be on the
    // line. Once the line is closed as well, one more pump empties what is ready and the condition
    // decides.
    if (!Running() && caller_.PollFd() < 0) {
      Pump(0);
      return done(Received());
    }
    // Slices of at most 50 ms, so that Running is asked regularly even where there is no exit
    // descriptor to wake the poll.
    Pump(std::min(left, 50));
  }
}

bool DoorProcess::ReadUntil(std::string_view needle, int timeoutMs) {
  return PumpUntil([needle](const std::string& got) { return got.find(needle) != std::string::npos; },
                   timeoutMs);
}

bool DoorProcess::ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs) {
  return PumpUntil(done, timeoutMs);
}

bool DoorProcess::ReadUntilCount(std::string_view needle, size_t n, int timeoutMs) {
  return PumpUntil(
      [needle, n](const std::string& got) {
        size_t count = 0;
        // Matches do not overlap: "aa" is found twice in "aaaa".
        for (size_t at = 0; (at = got.find(needle, at)) != std::string::npos; at += needle.size()) ++count;
        return count >= n;
      },
      timeoutMs);
}

void DoorProcess::ReadFor(int ms) {
  Deadline deadline(ms);
  while (int left = deadline.MsLeft()) Pump(std::min(left, 50));
  Pump(0);
}

void DoorProcess::CloseCaller() { caller_.Close(); }
namespace {

// True once the process has a handler for sig (its SigCgt mask in /proc).
bool Catches(pid_t pid, int sig) {
  // Signal n is bit n - 1 of the hexadecimal mask: SIGTERM, 15, is bit 14, or 4000. If the process
  // is gone, the file does not open and the answer is false.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (sig - 1)) & 1;
  }
  return false;
}

}  // namespace

bool DoorProcess::Signal(int sig) {
  if (pid_ <= 0 || exited_) return false;
  // A signal sent before the program has installed its handlers would kill
  // it outright, which a BBS never does that early; wait for the handlers
  // (a loaded machine may take a while to get there).
  if (sig == SIGHUP || sig == SIGTERM || sig == SIGINT || sig == SIGQUIT) {
    // The wait also ends when the program does, or when patience runs out. In the latter case the
    // signal is sent all the same, so a program without a handler for it costs the full wait.
    Deadline deadline(kPatienceMs);
    while (!Catches(pid_, sig) && Running() && !deadline.Passed())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !exited_ && kill(pid_, sig) == 0;
}

// Returns the exit code, 128 plus the signal number for a program ended by a signal (137 for
// SIGKILL), or -1 after a timeout, when the program has been killed. Pumping while waiting keeps
// the program from blocking on a full pipe.
int DoorProcess::Wait(int timeoutMs) {
  Deadline deadline(timeoutMs);
  while (Running()) {
    if (deadline.Passed()) {
      timedOut_ = true;
      Kill();
      break;
    }
    Pump(20);
  }
  // Collect what is left in the pipes (a grandchild may still hold them, so
  // only for a short while).
  Deadline drainEnd(500);
  while ((outFd_ >= 0 || errFd_ >= 0) && !drainEnd.Passed()) Pump(20);
  // The loop above watches the output pipes only; these rounds also pick up what is still waiting
  // on the caller's line, one read each.
  for (int i = 0; i < 5; ++i) Pump(0);
  if (timedOut_) return -1;
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

std::string ProgramBuild(const std::string& program, const RunOptions& options) {
  const std::string build = std::string(KF_BIN_DIR) + "/" + program;
  if (!options.fakeTime.empty() && access((build + "_dynamic").c_str(), X_OK) == 0) return build + "_dynamic";
  return build;
}

// ---- Node ---------------------------------------------------------------

std::string Node::NodeDir(int line) const {
  return line <= 1 ? Root() + "/node" : Root() + "/node" + std::to_string(line);
}

Node::Node(std::string program) : program_(std::move(program)) {
  fs::create_directories(NodeDir());
  fs::create_directories(MsgBaseDir());
  fs::create_directories(DoorDir());
  std::string src = std::string(KF_BIN_DIR) + "/" + program_;
  std::error_code ec;
  fs::copy_file(src, ProgramPath(), fs::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("cannot copy " + src + ": " + ec.message());
  installed_ = src;
  fs::permissions(ProgramPath(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  config.systemPath = SystemDir() + "/";
  config.msgBasePath = MsgBaseDir() + "/";
}

void Node::CopyDoorScreens() {
  for (const char* f : {"kerfal-1.ans", "kerfal-2.ans", "kerfal-3.ans"})
    fs::copy_file(std::string(KF_SOURCE_DIR) + "/tests/door/data/" + f, DoorDir() + "/" + f,
                  fs::copy_options::overwrite_existing);
}

// Noting the line in written_ keeps Run from writing its files again, so a test can call this,
// alter the files and then run. A fixture member changed after that reaches the disk only through
// another call.
void Node::WriteFiles(int line) {
  fs::create_directories(NodeDir(line));
  // Lower-case names, as Remote Access under a DOS emulator leaves them.
  if (writeExitInfo) exitInfo.WriteTo(InNode("exitinfo.bbs", line));
  if (writeConfig) config.WriteTo(InNode("config.ra", line));
  if (writeModem) modem.WriteTo(InNode("modem.ra", line));
  if (writeDorInfo) dorInfo.WriteTo(InNode("dorinfo1.def", line));
  if (writeLanguage) {
    WriteLanguageRa(InSystem("language.ra"), {{"English", InSystem("english.ral"), ""}});
    WriteRalFileSparse(InSystem("english.ral"), {{1, RalText{}}});
  }
  written_.insert(line);
}

DoorProcess Node::Run(const RunOptions& options) {
  if (!written_.count(options.line)) WriteFiles(options.line);

  // The environment.
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "HOME", "TMPDIR", "TZ", "LANG", "LC_ALL", "ASAN_OPTIONS",
                           "UBSAN_OPTIONS", "LSAN_OPTIONS", "LD_LIBRARY_PATH"}) {
    if (const char* v = getenv(name)) env[name] = v;
  }
  env["DOOR_CONSOLE"] = "none";
  for (const auto& [k, v] : options.env) env[k] = v;
  for (const std::string& k : options.unsetEnv) env.erase(k);

  int sv[2] = {-1, -1};
  if (options.caller) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      throw std::runtime_error("socketpair failed");
    env[options.comVariable] =
        std::string(options.telnet ? "telnet:" : "") + "fd:" + std::to_string(kChildLineFd);
  }

  if (!options.fakeTime.empty()) {
    const std::string lib = FakeTimeLibrary();
    if (lib.empty()) throw std::runtime_error("libfaketime is not installed (Debian package faketime)");
    env["LD_PRELOAD"] = lib;
    env["FAKETIME"] = options.fakeTime;
    // libfaketime comes in by LD_PRELOAD, in front of the sanitizer runtime.
    std::string asan = env.count("ASAN_OPTIONS") ? env["ASAN_OPTIONS"] + ":" : "";
    env["ASAN_OPTIONS"] = asan + "verify_asan_link_order=0";
  }

  std::vector<std::string> args;
  if (!options.launcher.empty()) {
    args = options.launcher;
    args[0] = FindInPath(args[0]);
    if (args[0].empty()) throw std::runtime_error("not found: " + options.launcher[0]);
  }
  args.push_back(ProgramPath());
  // The build the run needs takes the program's place under its name, so
  // that nothing else in the door directory changes.
  const std::string build = ProgramBuild(program_, options);
  if (build != installed_) {
    std::error_code ec;
    fs::copy_file(build, ProgramPath(), fs::copy_options::overwrite_existing, ec);
    if (ec) throw std::runtime_error("cannot copy " + build + ": " + ec.message());
    installed_ = build;
  }

  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string cwd = options.cwd.empty() ? NodeDir(options.line) : options.cwd;

  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // The stray descriptors, made here above the numbers they are given in
  // the child, so that no dup2 there overwrites another's source.
  std::vector<std::pair<int, int>> strays;  // source, number in the child
  for (const auto& [number, path] : options.strayFds) {
    if (number <= 2 || number == kChildLineFd || number >= kStraySources)
      throw std::runtime_error("stray descriptor " + std::to_string(number) + " is taken");
    int fd = -1;
    if (path.empty()) {
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair failed");
      fd = pair[0];
      close(pair[1]);
    } else {
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) throw std::runtime_error("cannot open " + path);
    }
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, kStraySources);
    close(fd);
    if (high < 0) throw std::runtime_error("F_DUPFD failed");
    strays.emplace_back(high, number);
  }

  // The program starts as the reference programs of the benchmarks do, with
  // posix_spawn: no copy of this process's memory is made on the way.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // The line goes to its descriptor from one above every number given in
  // the child, so that the copy made there is inherited.
  int line = -1;
  if (sv[1] >= 0) {
    line = fcntl(sv[1], F_DUPFD_CLOEXEC, kStraySources);
    if (line < 0) throw std::runtime_error("dup failed");
    posix_spawn_file_actions_adddup2(&fa, line, kChildLineFd);
  }
  for (const auto& [source, number] : strays) posix_spawn_file_actions_adddup2(&fa, source, number);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t dfl;
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawnErr = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (line >= 0) close(line);
  for (const auto& stray : strays) close(stray.first);
  if (spawnErr != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    if (sv[0] >= 0) close(sv[0]);
    if (sv[1] >= 0) close(sv[1]);
    throw std::runtime_error("cannot start " + args[0] + " in " + cwd + ": " + std::strerror(spawnErr));
  }
  close(outPipe[1]);
  close(errPipe[1]);
  DoorProcess p;
  p.pid_ = pid;
  p.exitFd_ = int(syscall(SYS_pidfd_open, pid, 0));  // -1 on a kernel without it
  p.fakeClock_ = !options.fakeTime.empty();
  p.outFd_ = outPipe[0];
  p.errFd_ = errPipe[0];
  if (sv[1] >= 0) {
    close(sv[1]);
    p.caller_ = CallerEnd(sv[0]);
  }
  return p;
}

std::string LinePattern(std::string text, const Node& node) {
  auto fill = [](std::string& s, const std::string& key, const std::string& value) {
    for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  };
  fill(text, "{node}", fs::canonical(node.NodeDir()).string());
  fill(text, "{door}", fs::canonical(node.DoorDir()).string());
  fill(text, "{system}", fs::canonical(node.SystemDir()).string());
  fill(text, "{root}", fs::canonical(node.Root()).string());
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  std::string escaped = std::regex_replace(text, special, R"(\$&)");
  fill(escaped, R"(\{addr\})", "[0-9A-F]{4}:[0-9A-F]{4}");
  return escaped;
}

std::vector<std::string> LogMessages(const std::string& log) {
  std::vector<std::string> out;
  static const std::regex line(R"(> \d\d-\w{3} \d\d:\d\d:\d\d RA01 ([^\r\n]*)\r\n)");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    out.push_back((*it)[1]);
  return out;
}

}  // namespace kf::test
