// The door's figures beside reference programs, each pair measured in the
// same run, and one table at the end with the ratio and the budget:
//
//   startup      a real kerfal on a socket pair, from start to the last
//                byte of screen 1, against cat of the same bytes; and the
//                system calls it makes until then (strace -f)
//   output       DisplayFile of a generated 10 MB ANSI screen in this
//                process, written through the output channel and the local
//                emulation to a socket pair that a thread drains, against
//                libvterm (parser and screen) fed the same bytes; and the
//                system calls per MB (a counting system-call table)
//   hangup       a real kerfal waiting at a field: the caller hangs up,
//                until the door has ended, against a program that only
//                writes the call record back and flushes it (and the same
//                without the flush, to tell what the flush costs)
//   wakeups      a real kerfal at a field, idle with and without the
//                sysop's console, and with a caller who stopped reading
//                while a large screen goes out: voluntary context switches
//                a second (/proc/<pid>/status), against cat on an idle pipe
//   kerfal.dat   FindCallerRecord of a caller who is not there (the whole
//                file scanned), against a plain read of the file
//   addmessage   LockMsgBase, AddMessage, UnlockMsgBase at 100 and at 30 000
//                messages
//   flood        a caller's flood of bytes the door reads and ignores (NUL,
//                CR NUL and CR LF, telnet commands, an endless
//                subnegotiation, sequences that are no key, cursor keys a
//                field cannot follow, keys a field refuses, NUL while the
//                output is stuck) at a field or a wait for one key in this
//                process: MB per CPU second of the door's thread against a
//                plain read loop on the same socket, and the system calls
//                per MB
//
// --kf_brief (the test run) shrinks every size and runs each case once; the
// table then shows figures but judges no budget.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bbsfiles/msgbase.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "display/codes.h"
#include "display/display.h"
#include "door/answerlog.h"
#include "door/answers.h"
#include "platform/cp437.h"
#include "runtime/callercharset.h"
#include "runtime/com.h"
#include "runtime/comsetup.h"
#include "runtime/editline.h"
#include "runtime/keys.h"
#include "runtime/guards.h"
#include "runtime/init.h"
#include "tests/support/fault_plan.h"
#include "tests/support/kerfal_cfg.h"
#include "tests/support/node.h"
#include "tests/support/programs.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/display/display_fixture.h"
#include "tests/terminal/caller_fixture.h"

extern char** environ;

namespace kf::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::DoorProcess;
using test::Node;
using test::RunOptions;

bool g_brief = false;

double Seconds(Clock::time_point from, Clock::time_point to = Clock::now()) {
  return std::chrono::duration<double>(to - from).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One row of the table: the door's figure, the reference's, and the budget
// (a limit on the figure, or on the ratio).
struct Row {
  std::string figure;
  std::string unit;
  double door = 0;
  double ref = -1;        // no reference: -1
  std::string refName;
  std::string budget;     // as printed
  bool met = true;
  std::string note{};
};
std::vector<std::string> g_order;
std::map<std::string, Row> g_rows;

void Put(const std::string& key, Row row) {
  if (!g_rows.count(key)) g_order.push_back(key);
  g_rows[key] = std::move(row);
}

std::string Num(double v);

// ---- a node with the door --------------------------------------------------

const std::string kScreen1End = "05-06-70";  // the last default of screen 1

struct DoorNode {
  Node node{"kerfal"};
  DoorNode() {
    test::SetNewCaller(node.exitInfo);
    node.exitInfo.passwordCrc32 = 0x53A5D09Cu;
    node.CopyDoorScreens();
    test::WriteFileText(node.DoorDir() + "/KERFAL.CFG", test::KerfalCfg{}.Text());
    node.WriteFiles();
  }
  // The caller's character set is given, as by a BBS that knows its
  // callers' terminals: the figures are the door's, not a terminal's round
  // trip for the cursor-position test.
  DoorProcess Start(RunOptions o = {}) {
    o.caller = true;
    o.env.emplace("DOOR_CHARSET", "cp437");
    return node.Run(o);
  }
};

long WakeUps(pid_t pid) { return test::VoluntaryWakeUps(pid); }

// A program run with its standard output on a socket pair (and standard
// input from stdinFd, or /dev/null), as the door runs with its caller.
pid_t SpawnWithOutput(const std::vector<std::string>& argv, int outFd, int inFd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (inFd >= 0)
    posix_spawn_file_actions_adddup2(&fa, inFd, 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  std::string path = test::FindInPath(argv[0]);
  if (posix_spawn(&pid, path.c_str(), &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int Reap(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return st;
}

// ---- start-up to screen 1 ---------------------------------------------------

// System calls of the door from its start to the first wait after screen 1
// (the field's wait for a key), from strace's record of the run.
long StartupSystemCalls(DoorNode& dn) {
  if (!test::HaveProgram("strace")) return -1;
  test::TempDir tmp;
  const std::string trace = getenv("KF_BENCH_TRACE") ? getenv("KF_BENCH_TRACE") : tmp.path() + "/trace";
  RunOptions o;
  o.launcher = {"strace", "-f", "-qq", "-s", "4096", "-o", trace};
  DoorProcess p = dn.Start(o);
  if (!p.ReadUntil(kScreen1End)) return -1;
  // The door now sleeps at the field; what it did until then is written.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  p.Signal(SIGTERM);  // strace lets the door go and writes out its record
  p.Wait();
  std::ifstream in(trace);
  std::string line;
  long calls = 0;
  bool execed = false, screenSeen = false;
  while (std::getline(in, line)) {
    // "pid call(args) = result"; the door's own calls from its exec on.
    size_t sp = line.find_first_not_of("0123456789 ");
    if (sp == std::string::npos) continue;
    std::string rest = line.substr(sp);
    if (rest.rfind("execve(", 0) == 0 && rest.find("kerfal") != std::string::npos) execed = true;
    if (!execed || rest.rfind("+++", 0) == 0 || rest.rfind("---", 0) == 0 || rest.rfind("<...", 0) == 0)
      continue;
    ++calls;
    if (rest.find(kScreen1End) != std::string::npos) screenSeen = true;
    // The first wait with a time-out after the screen's last text: the door
    // has nothing more to do until a key comes.
    if (screenSeen && rest.rfind("poll(", 0) == 0 && rest.find(", 0)") == std::string::npos) break;
  }
  return calls;
}

void BM_Startup(benchmark::State& st) {
  DoorNode dn;
  std::string screen;
  std::vector<double> door, cat;
  test::TempDir tmp;
  for (auto _ : st) {
    auto t0 = Clock::now();
    DoorProcess p = dn.Start();
    bool ok = p.ReadUntil(kScreen1End);
    double t = Seconds(t0);
    if (!ok) {
      fprintf(stderr, "screen 1 did not come; the caller got:\n%s\nstderr:\n%s\n", p.Received().c_str(),
              p.Stderr().c_str());
      st.SkipWithError("screen 1 did not come");
      return;
    }
    door.push_back(t);
    screen = p.Received();
    st.SetIterationTime(t);
  }
  // cat of the same bytes, to a socket pair read the same way.
  const std::string file = tmp.path() + "/screen1";
  {
    std::ofstream out(file, std::ios::binary);
    out << screen;
  }
  for (int i = 0; i < (g_brief ? 1 : 20); ++i) {
    test::SocketPair sp;
    auto t0 = Clock::now();
    pid_t pid = SpawnWithOutput({"cat", file}, sp.ours);
    close(sp.ours);
    sp.ours = -1;
    std::string got = test::ReadCount(sp.peer, screen.size());
    cat.push_back(Seconds(t0));
    Reap(pid);
    if (got.size() != screen.size()) break;
  }
  const double d = Median(door), c = Median(cat);
  Put("startup", {"start-up to the last byte of screen 1 (" + std::to_string(screen.size()) + " bytes)", "ms",
                  d * 1e3, c * 1e3, "cat", "<= 1.5x", d <= 1.5 * c});
  const long calls = StartupSystemCalls(dn);
  Put("startup-calls", {"system calls until then (strace -f)", "calls", double(calls), -1, "", "<= 150",
                        calls >= 0 && calls <= 150, calls < 0 ? "strace missing" : ""});
}
BENCHMARK(BM_Startup)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the output path ----------------------------------------------------------

// An ANSI screen of code page 437 art: colour changes, block and line
// characters, CR LF, and no byte that is a text code or an AVATAR command.
std::string AnsiArt(size_t bytes) {
  std::string s;
  s.reserve(bytes + 200);
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
  while (s.size() < bytes) {
    for (int col = 0; col < 79;) {
      if (next() % 8 == 0) {
        s += "\x1b[" + std::to_string(next() % 2) + ";" + std::to_string(30 + next() % 8) + "m";
        continue;
      }
      uint32_t r = next() % 4;
      if (r == 0)
        s.push_back(char(0xB0 + next() % 44));  // shades and lines
      else if (r == 1)
        s.push_back(char('A' + next() % 26));
      else
        s.push_back(char(0xDB + next() % 5));   // blocks
      ++col;
    }
    s += "\r\n";
  }
  return s;
}

// The door's runtime in this process, started as for a remote ANSI caller:
// the output channel with the text codes, the call guards, the caller at
// the far end of a socket pair, drained by a thread.
class InProcessDoor {
 public:
  explicit InProcessDoor(bool utf8 = false) {
    test::ResetRuntime();
    InstallRuntimeSlots();
    line_ = std::make_unique<test::CallerSocket>();
    if (utf8) {
      CallerCharsetState& cs = CallerCharset();
      cs.settingsRead = cs.decided = true;
      cs.charset = Charset::Utf8;
    }
    Frame().doorStarted = true;
    ExitInfo().Set(ei::StatusLineMode, 10);
    ExitInfo().Set(ei::MinutesAllowed, 600);
    ExitInfo().Set(ei::ScreenLines, 24);
    Terminal().ansiMode = true;
    InstallOutputChannel();
    Slots().expandControlCode = ExpandControlCode;
    Slots().measureControlCode = ControlCodeText;
    Slots().plainCodeRun = PlainCodeRun;
    StartCallGuards();
    fd_ = line_->Fd();
    reader_ = std::thread([this] {
      std::vector<char> buf(65536);
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n <= 0) break;
        received_ += size_t(n);
      }
    });
  }
  ~InProcessDoor() {
    RemoveOutputChannel();
    ComDeinit();
    stop_ = true;
    reader_.join();
    line_.reset();
    test::ResetRuntime();
  }
  int LineFd() const { return ComLineFd(); }
  size_t Received() const { return received_; }

 private:
  std::unique_ptr<test::CallerSocket> line_;
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> received_{0};
};

// MB/s of libvterm's parser and screen fed bytes in blocks.
double VtermRate(const std::string& bytes, bool utf8) {
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, utf8);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  auto t0 = Clock::now();
  for (size_t at = 0; at < bytes.size(); at += 32768)
    vterm_input_write(vt, bytes.data() + at, std::min<size_t>(32768, bytes.size() - at));
  double t = Seconds(t0);
  vterm_free(vt);
  return double(bytes.size()) / 1e6 / t;
}

void BM_Output(benchmark::State& st) {
  const size_t size = g_brief ? 200'000 : 10'000'000;
  test::TempDir tmp;
  const std::string art = AnsiArt(size);
  const std::string path = tmp.path() + "/ART.ANS";
  {
    std::ofstream out(path, std::ios::binary);
    out << art;
  }
  std::vector<double> door, ref, door8, ref8;
  const std::string utf8 = Cp437ToUtf8(art);
  for (auto _ : st) {
    for (bool u : {false, true}) {
      InProcessDoor d(u);
      auto t0 = Clock::now();
      DisplayFile(path, "", false);
      double t = Seconds(t0);
      if (!u) st.SetIterationTime(t);
      (u ? door8 : door).push_back(double(art.size()) / 1e6 / t);
      // For the UTF-8 caller both rates count the screen file's bytes: the
      // time to take the whole screen in.
      (u ? ref8 : ref).push_back(u ? VtermRate(utf8, true) * double(art.size()) / double(utf8.size())
                                   : VtermRate(art, false));
    }
  }
  const double dr = Median(door), rr = Median(ref);
  Put("output", {"output path, ANSI screen file in code page 437", "MB/s", dr, rr, "libvterm", ">= 1x",
                 dr >= rr});
  // The same screen to a UTF-8 caller; libvterm is fed the UTF-8 the caller
  // gets.
  const double d8 = Median(door8), r8 = Median(ref8);
  Put("output-utf8", {"output path, the same screen to a UTF-8 caller", "MB/s", d8, r8, "libvterm", ">= 1x",
                      d8 >= r8});

  // The system calls per MB, counted through the system-call table.
  const std::string small = tmp.path() + "/SMALL.ANS";
  const size_t countSize = std::min<size_t>(size, 1'000'000);
  {
    std::ofstream out(small, std::ios::binary);
    out << art.substr(0, countSize);
  }
  InProcessDoor d;
  const int line = d.LineFd();
  test::FaultPlan plan;
  DisplayFile(small, "", false);
  const double mb = double(countSize) / 1e6;
  const double lineReads = plan.Calls(test::SysCall::Read, line) / mb;
  const double fileReads = (plan.Calls(test::SysCall::Read) - plan.Calls(test::SysCall::Read, line)) / mb;
  const double polls = plan.Calls(test::SysCall::Poll) / mb;
  const double writes = plan.Calls(test::SysCall::Write) / mb;
  Put("output-calls", {"  per MB: file reads / line reads / polls / writes", "calls",
                       fileReads, -1, "", "", true,
                       std::to_string(long(fileReads)) + " / " + std::to_string(long(lineReads)) + " / " +
                           std::to_string(long(polls)) + " / " + std::to_string(long(writes))});
}
BENCHMARK(BM_Output)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- hang-up to exit ------------------------------------------------------------

// The time from the caller's hang-up (the socket closed) until the program
// has ended and been reaped, or -1 when it never showed its screen.
double HangupTime(DoorNode& dn, const RunOptions& o, bool pause) {
  DoorProcess p = dn.Start(o);
  if (!p.ReadUntil(kScreen1End)) return -1;
  // Hung up while the program goes to sleep at the field, or sleeps.
  if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto t0 = Clock::now();
  p.CloseCaller();
  p.Wait();
  return Seconds(t0);
}

void BM_Hangup(benchmark::State& st) {
  DoorNode dn;
  // The reference (bench/hangup_reference.c), with the record's flush and
  // without it, taking turns with the door: all three see the same disk.
  const std::string ref = std::string(KF_BIN_DIR) + "/kf_hangup_ref";
  RunOptions flushed, unflushed;
  flushed.launcher = {ref};
  unflushed.launcher = {ref, "--no-flush"};
  std::vector<double> times, refTimes, bareTimes;
  for (auto _ : st) {
    const int tries = g_brief ? 1 : 100;
    for (int i = 0; i < tries; ++i) {
      RunOptions o;
      // KF_BENCH_HANGUP_TRACE=FILE: the tries run under strace, each writing
      // FILE.<n>, to see where a slow end spends its time.
      if (const char* t = getenv("KF_BENCH_HANGUP_TRACE"))
        o.launcher = {"strace", "-f", "-qq", "-tt", "-T", "-o", std::string(t) + "." + std::to_string(i)};
      const double t = HangupTime(dn, o, i % 2), r = HangupTime(dn, flushed, i % 2),
                   b = HangupTime(dn, unflushed, i % 2);
      if (t < 0 || r < 0 || b < 0) {
        st.SkipWithError("screen 1 did not come");
        return;
      }
      times.push_back(t);
      refTimes.push_back(r);
      bareTimes.push_back(b);
    }
    st.SetIterationTime(Median(times));
  }
  const double median = Median(times), worst = *std::max_element(times.begin(), times.end());
  const double refWorst = *std::max_element(refTimes.begin(), refTimes.end());
  const std::string of = std::to_string(times.size());
  const std::string refName = "a program that only writes the call record back and flushes it";
  Put("hangup", {"hang-up to exit, median of " + of, "ms", median * 1e3, Median(refTimes) * 1e3, refName,
                 "<= 0.35 ms", median <= 0.35e-3,
                 "the flush alone: " + Num((Median(refTimes) - Median(bareTimes)) * 1e3) + " ms"});
  Put("hangup-worst", {"hang-up to exit, worst of " + of, "ms", worst * 1e3, refWorst * 1e3, refName, "<= 0.6 ms",
                       worst <= 0.6e-3});
}
BENCHMARK(BM_Hangup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- wake-ups ---------------------------------------------------------------------

double WindowSeconds() { return g_brief ? 0.3 : 6.0; }

// Wake-ups a second of pid over the window, after it had a moment to finish
// what it was doing and go to sleep.
double WakeRate(pid_t pid) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long a = WakeUps(pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(WindowSeconds()));
  long b = WakeUps(pid);
  return double(b - a) / Seconds(t0);
}

double CatIdleRate() {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  test::SocketPair sp;
  pid_t pid = SpawnWithOutput({"cat"}, sp.ours, in[0]);
  close(in[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double r = WakeRate(pid);
  close(in[1]);
  Reap(pid);
  return r;
}

void BM_WakeUps(benchmark::State& st) {
  DoorNode dn;
  double none = 0, console = 0, stopped = 0, cat = 0;
  for (auto _ : st) {
    cat = CatIdleRate();
    {
      DoorProcess p = dn.Start();
      if (!p.ReadUntil(kScreen1End)) return st.SkipWithError("screen 1 did not come");
      none = WakeRate(p.Pid());
    }
    {
      test::Pty pty;
      RunOptions o;
      o.env["DOOR_CONSOLE"] = pty.slave;
      o.env["TERM"] = "xterm";
      DoorProcess p = dn.Start(o);
      if (!p.ReadUntil(kScreen1End)) return st.SkipWithError("screen 1 did not come");
      std::atomic<bool> stop{false};
      std::thread reader([&] {
        while (!stop) {
          pty.ReadAvailable();
          pty.ClearReceived();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      });
      console = WakeRate(p.Pid());
      stop = true;
      reader.join();
    }
    {
      // A screen far larger than the socket's buffer, to a caller who
      // reads nothing.
      DoorNode big;
      const std::string art = AnsiArt(4'000'000);
      std::ofstream(big.node.DoorDir() + "/kerfal-1.ans", std::ios::binary) << art;
      DoorProcess p = big.Start();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stopped = WakeRate(p.Pid());
    }
    st.SetIterationTime(WindowSeconds());
  }
  Put("idle-none", {"wake-ups idle at a field, no console, socket line", "/s", none, cat, "cat, idle pipe",
                    "<= 1/min", none <= 1.0 / 60 + 1e-9 || (g_brief && none <= 1.0 / WindowSeconds())});
  Put("idle-console", {"wake-ups idle at a field, console with its clock", "/s", console, cat, "cat, idle pipe",
                       "<= 1/s", console <= 1.0 + (g_brief ? 1.0 / WindowSeconds() : 0.2)});
  Put("drain-stopped", {"wake-ups while a caller who stopped reading drains", "/s", stopped, -1, "", "<= 2/s",
                        stopped <= 2.0 + (g_brief ? 1.0 / WindowSeconds() : 0.2)});
}
BENCHMARK(BM_WakeUps)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// ---- KERFAL.DAT -------------------------------------------------------------------

// A KERFAL.DAT of n records, each name "Caller <i>" at offset 0 as a length
// byte and its characters, the rest zeros.
void WriteCallerFile(const std::string& path, size_t n) {
  std::string all(n * 720, '\0');
  for (size_t i = 0; i < n; ++i) {
    std::string name = "Caller " + std::to_string(i);
    all[i * 720] = char(name.size());
    std::memcpy(&all[i * 720 + 1], name.data(), name.size());
  }
  std::ofstream(path, std::ios::binary) << all;
}

double PlainRead(const std::string& path) {
  auto t0 = Clock::now();
  int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> buf(65536);
  size_t total = 0;
  for (ssize_t r; (r = ::read(fd, buf.data(), buf.size())) > 0;) total += size_t(r);
  ::close(fd);
  benchmark::DoNotOptimize(total);
  return Seconds(t0);
}

void BM_CallerFile(benchmark::State& st) {
  const size_t n = g_brief ? std::min<size_t>(size_t(st.range(0)), 1000) : size_t(st.range(0));
  test::TempDir home;
  WriteCallerFile(home.path() + "/kerfal.dat", n);
  test::ResetRuntime();
  Frame().homeDir = home.path() + "/";
  ExitInfo().Set(ei::UserName, "Somebody Else");  // not there: the whole file is read
  std::vector<double> door, ref;
  for (auto _ : st) {
    Door() = DoorState{};
    auto t0 = Clock::now();
    FindCallerRecord();
    double t = Seconds(t0);
    st.SetIterationTime(t);
    door.push_back(t);
    ref.push_back(PlainRead(home.path() + "/kerfal.dat"));
  }
  const double d = Median(door), r = Median(ref);
  const bool judged = n >= 100'000;
  Put("dat-" + std::to_string(n), {"KERFAL.DAT look-up, " + std::to_string(n) + " records", "ms", d * 1e3,
                                   r * 1e3, "plain read", judged ? "<= 1.3x" : "", !judged || d <= 1.3 * r});
  test::ResetRuntime();
}
BENCHMARK(BM_CallerFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Arg(100)->Arg(10'000)->Arg(100'000);

// ---- the message base ---------------------------------------------------------------

// One message as the door leaves it: the lock taken, the message added,
// the lock let go (the base flushed to the disk before that).
void AddOneMessage() {
  MsgHdrRecord hdr;
  ClearMsgHeader(hdr);
  hdr.Set(msghdr::Board, 1);
  hdr.Set(msghdr::WhoTo, "Sysop");
  hdr.Set(msghdr::WhoFrom, "KERFAL");
  hdr.Set(msghdr::Subject, "New user");
  LockMsgBase();
  AddMessage(hdr, NewMsgText("A new caller filled in the questionnaire.\r"));
  UnlockMsgBase();
}

// A base of n messages in dir.
void FillBase(const std::string& dir, size_t n) {
  MsgBase() = MsgBaseState{};
  OpenMsgBase(dir);
  for (size_t i = 0; i < n; ++i) AddOneMessage();
  CloseMsgBase();
}

// The median time of a message added to each of the bases, taking turns,
// so that both see the same disk (the flushes dominate and vary with what
// else the machine writes).
std::vector<double> AddMessageTimes(const std::vector<std::string>& dirs, int tries) {
  std::vector<std::vector<double>> t(dirs.size());
  for (int i = 0; i < tries; ++i) {
    for (size_t b = 0; b < dirs.size(); ++b) {
      MsgBase() = MsgBaseState{};
      OpenMsgBase(dirs[b]);
      auto t0 = Clock::now();
      AddOneMessage();
      t[b].push_back(Seconds(t0));
      CloseMsgBase();
    }
  }
  std::vector<double> m;
  for (auto& v : t) m.push_back(Median(v));
  return m;
}

void BM_AddMessage(benchmark::State& st) {
  const size_t small = 100, large = g_brief ? 300 : 30'000;
  test::TempDir a, b;
  test::ResetRuntime();
  FillBase(a.path() + "/", small);
  FillBase(b.path() + "/", large);
  std::vector<double> m;
  for (auto _ : st) {
    m = AddMessageTimes({a.path() + "/", b.path() + "/"}, g_brief ? 3 : 300);
    st.SetIterationTime(m[1]);
  }
  test::ResetRuntime();
  Put("msg", {"AddMessage at " + std::to_string(large) + " messages", "ms", m[1] * 1e3, m[0] * 1e3,
              "at 100 messages", "<= 1.5x", m[1] <= 1.5 * m[0]});
}
BENCHMARK(BM_AddMessage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- floods of bytes the door ignores -----------------------------------------------

// A caller who floods the door with bytes it reads and ignores, while the
// door waits at a field (EditLine) or for one key (WaitForKeyIn): the door's
// runtime in this process, the caller at the far end of a socket pair
// (telnet or not), a thread sending the flood and then the key that ends
// the wait. The figure is the flood's MB per CPU second of the door's
// thread; the reference is a plain read loop taking the same bytes from the
// same socket in 64 KB blocks. The system calls per MB are counted in a
// run of an eighth of the size through the system-call table.
void BM_Flood(benchmark::State& st) {
  enum class Wait { Field, DigitField, Key };
  struct Kind {
    std::string key, figure;
    bool telnet;
    std::string head, unit, tail;  // the flood: head, units, tail
    Wait wait;
    bool outputStuck;
    double budget;  // MB per CPU second at least
  };
  const Kind kinds[] = {
      {"nul", "NUL", false, "", std::string(1, '\0'), "", Wait::Field, false, 50},
      {"crnul", "CR NUL and CR LF (telnet), at a wait for one key", true, "", std::string("\r\0\r\n", 4), "",
       Wait::Key, false, 20},
      {"iac", "telnet commands (IAC NOP)", true, "", "\xFF\xF1", "", Wait::Field, false, 20},
      {"sb", "an endless subnegotiation (telnet)", true, std::string("\xFF\xFA\x18\x00", 4), "\a", "\xFF\xF0",
       Wait::Field, false, 20},
      {"esc", "unknown escape sequences (ESC [ 5 ; 7 q)", false, "", "\x1b[5;7q", "", Wait::Field, false, 20},
      {"left", "cursor keys a field cannot follow (Left at the start)", false, "", "\x1b[D", "", Wait::Field,
       false, 20},
      {"refused", "keys a field refuses (a bell each)", false, "", "a", "", Wait::DigitField, false, 20},
      {"stuck", "NUL while output is stuck", false, "", std::string(1, '\0'), "", Wait::Field, true, 20},
  };
  const size_t size = g_brief ? 256 * 1024 : 64 * 1024 * 1024;

  auto threadCpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
  };
  struct Run {
    double doorRate = 0, readRate = 0;
    long calls = -1;
    bool ok = false;
  };
  // One flood of about bytes through the door; with count, the system
  // calls are counted instead of the reference measured.
  auto flood = [&](const Kind& k, size_t bytes, bool count) {
    Run run;
    test::SocketPair sp;
    test::StartDoorRuntimeOn(sp.ours, k.telnet);
    ExitInfo().Set(ei::MinutesAllowed, 600);
    StartCallGuards();
    // The caller reads what the door sends, except while its output is to
    // be stuck.
    std::atomic<bool> reading{!k.outputStuck}, stop{false};
    std::thread reader([&] {
      std::vector<char> buf(65536);
      while (!stop) {
        if (!reading) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        pollfd p{sp.peer, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0 && ::recv(sp.peer, buf.data(), buf.size(), MSG_DONTWAIT) <= 0) break;
      }
    });
    if (k.outputStuck) {
      // The socket full and some output left in the runtime's buffer.
      const std::string text(1000, 'o');
      for (int i = 0; i < 10000; ++i) {
        Write(text);
        ComFlush();
        pollfd p{ComLineFd(), POLLOUT, 0};
        if (::poll(&p, 1, 0) == 0) break;
      }
      Write(text);
    }
    std::string block;
    while (block.size() < 65536) block += k.unit;
    const size_t blocks = std::max<size_t>(1, bytes / block.size());
    const size_t total = k.head.size() + blocks * block.size() + k.tail.size();
    const std::string end = k.wait == Wait::Key ? "q" : "\r";
    auto send = [&](int fd, bool withEnd) {
      test::WriteAll(fd, k.head);
      for (size_t i = 0; i < blocks; ++i) test::WriteAll(fd, block);
      test::WriteAll(fd, k.tail);
      if (withEnd) test::WriteAll(fd, end);
    };
    std::thread writer([&] { send(sp.peer, true); });
    std::unique_ptr<test::FaultPlan> plan;
    if (count) plan = std::make_unique<test::FaultPlan>();
    const double t0 = threadCpu();
    char got = 0;
    if (k.wait == Wait::Key) {
      got = WaitForKeyIn("q");
    } else {
      std::string text;
      const CharSet allowed = k.wait == Wait::DigitField ? CharRange('0', '9') : CharRange('A', 'z');
      got = EditLine(&text, 25, allowed, MakeCharSet("\r"), ' ');
    }
    const double t = threadCpu() - t0;
    if (plan) run.calls = long(plan->Calls());
    plan.reset();
    writer.join();
    run.ok = got == end[0];
    run.doorRate = double(total) / 1e6 / t;
    reading = true;
    ComDeinit();  // the descriptor as it was handed over: blocking
    if (!count) {
      std::thread again([&] { send(sp.peer, false); });
      std::vector<char> buf(65536);
      const double r0 = threadCpu();
      size_t left = total;
      while (left > 0) {
        const ssize_t n = ::read(sp.ours, buf.data(), std::min(buf.size(), left));
        if (n <= 0) break;
        left -= size_t(n);
      }
      run.readRate = double(total) / 1e6 / (threadCpu() - r0);
      again.join();
    }
    stop = true;
    reader.join();
    RemoveOutputChannel();
    test::ResetRuntime();
    ::unsetenv("DOOR_COM1");
    return run;
  };
  std::map<std::string, Run> runs;
  for (auto _ : st) {
    for (const Kind& k : kinds) {
      Run r = flood(k, size, false);
      r.calls = flood(k, size / 8, true).calls;
      runs[k.key] = r;
    }
  }
  for (const Kind& k : kinds) {
    const Run& r = runs[k.key];
    const double mb = double(size / 8) / 1e6;
    char budget[32];
    snprintf(budget, sizeof budget, ">= %.0f MB/s", k.budget);
    Put("flood-" + k.key,
        {"flood: " + k.figure, "MB/CPU s", r.doorRate, r.readRate, "plain read", budget,
         r.ok && r.doorRate >= k.budget,
         (r.ok ? "" : "the wait did not end with its key; ") + std::to_string(long(double(r.calls) / mb)) +
             " system calls/MB"});
  }
}
BENCHMARK(BM_Flood)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- the table ------------------------------------------------------------------------

std::string Num(double v) {
  if (v < 0) return "-";
  char b[32];
  if (v >= 100)
    snprintf(b, sizeof b, "%.0f", v);
  else if (v >= 1)
    snprintf(b, sizeof b, "%.2f", v);
  else
    snprintf(b, sizeof b, "%.3f", v);
  return b;
}

int PrintTable() {
  printf("\n| Figure | Door | Reference | Ratio | Budget | |\n|---|---|---|---|---|---|\n");
  int failed = 0;
  for (const std::string& key : g_order) {
    const Row& r = g_rows[key];
    std::string door = r.door < 0 ? "-" : Num(r.door) + " " + r.unit;
    if (!r.note.empty()) door += " (" + r.note + ")";
    std::string ref = r.ref < 0 ? "-" : Num(r.ref) + " " + r.unit + " (" + r.refName + ")";
    std::string ratio = r.ref > 0 && r.door >= 0 ? Num(r.door / r.ref) + "x" : "-";
    std::string verdict = r.budget.empty() ? "" : g_brief ? "(brief)" : r.met ? "met" : "NOT MET";
    if (!r.met && !g_brief && !r.budget.empty()) ++failed;
    printf("| %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(), door.c_str(), ref.c_str(), ratio.c_str(),
           r.budget.c_str(), verdict.c_str());
  }
  return failed;
}

}  // namespace
}  // namespace kf::bench

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--kf_brief") == 0)
      kf::bench::g_brief = true;
    else
      args.push_back(argv[i]);
  }
  static std::string minTime = "--benchmark_min_time=0.001";
  if (kf::bench::g_brief) args.push_back(minTime.data());
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  kf::test::IgnoreSigpipe();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kf::bench::PrintTable();
  return 0;
}
