// The door's figures beside reference programs, each pair measured in the
// same run and started the same way (posix_spawn), and one table at the end
// with the ratio and, beside each figure, its budget:
//
//   startup      a real kerfal on a socket pair, from start to the last
//                byte of screen 1, against cat of the same bytes; and the
//                system calls it makes until then (strace -f; the door is
//                then asked to end, and strace ends with it)
//   output       DisplayFile of a generated 10 MB ANSI screen in this
//                process, written through the output channel and the local
//                emulation to a socket pair that a thread drains, against
//                libvterm (parser and screen) fed the same bytes; and the
//                system calls per MB (a counting system-call table)
//   hangup       a real kerfal waiting at a field: the caller hangs up,
//                until the door has ended, against a program that only
//                writes the call record back and flushes it (and the same
//                without the flush, to tell what the flush costs)
//   wakeups      a real kerfal at a field, with the sysop's console, and
//                with a caller who stopped reading while a large screen
//                goes out: voluntary context switches a second
//                (/proc/<pid>/status), against cat on an idle pipe; and the
//                peak resident set of a headless door at the field
//   idle         a real kerfal idle at a field without a console, watched
//                for three minutes of the real clock while the other cases
//                run (the first case starts it, the last one counts)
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
//   lines        many doors at once on one door directory (--kf_lines=N,
//                default 64) with a KERFAL.DAT of --kf_records=M records
//                (default 100 000): screen 1's times, the doors' lock waits
//                and holds (a build of the door that times its lock
//                requests, bench/lockwatch), and every record, block and
//                message checked to be there once
//
// --kf_brief (the test run) shrinks every size and runs each case once; the
// table then shows figures but judges no budget.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <condition_variable>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bbsfiles/msgbase.h"
#include "console/guards.h"
#include "doorstart/wiring.h"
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
#include "runtime/init.h"
#include "runtime/keys.h"
#include "tests/support/caller_fixture.h"
#include "tests/support/display_fixture.h"
#include "tests/support/fault_plan.h"
#include "tests/support/hudson.h"
#include "tests/support/kerfal_cfg.h"
#include "tests/support/node.h"
#include "tests/support/programs.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace kf::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::DoorProcess;
using test::Node;
using test::RunOptions;

bool g_brief = false;

std::string Num(double v);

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

// ---- idle over minutes ----------------------------------------------------------------

// A door idle at a field without a console, socket line, watched over
// three minutes of the real clock while the other cases run: its sleeps
// (/proc/<pid>/status) are sampled every 2 ms, so that each wake-up is
// seen with its time. BM_IdleMinutes/start, the first case, starts it;
// BM_IdleMinutes/end, the last, waits for what is left of the three
// minutes and counts. The brief run watches a fresh door for 0.3 s.
constexpr int kIdleMinutes = 3;

struct IdleWatch {
  DoorNode node;
  DoorProcess door;
  std::thread sampler;
  std::atomic<bool> stop{false};
  Clock::time_point start;
  std::vector<double> wakes;  // seconds from start, one a wake-up

  bool Begin() {
    door = node.Start();
    if (!door.ReadUntil(kScreen1End)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    start = Clock::now();
    sampler = std::thread([this] {
      long last = WakeUps(door.Pid());
      while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const long now = WakeUps(door.Pid());
        if (now < 0) break;
        for (; last < now; ++last) wakes.push_back(Seconds(start));
      }
    });
    return true;
  }
  // The wake-ups in the first `seconds` of the watch.
  std::vector<double> End(double seconds) {
    const double left = seconds - Seconds(start);
    if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
    stop = true;
    sampler.join();
    std::vector<double> in;
    for (double t : wakes)
      if (t <= seconds) in.push_back(t);
    return in;
  }
};
std::unique_ptr<IdleWatch> g_idle;

void BM_IdleMinutesStart(benchmark::State& st) {
  for (auto _ : st) {
    if (g_brief) continue;
    g_idle = std::make_unique<IdleWatch>();
    if (!g_idle->Begin()) {
      g_idle.reset();
      st.SkipWithError("screen 1 did not come");
    }
  }
}
BENCHMARK(BM_IdleMinutesStart)->Name("BM_IdleMinutes/start")->Iterations(1);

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
  // The door itself is asked to end (strace's child), as the sysop's quit
  // would: it ends through its exit path, and strace with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<pid_t> traced = test::ChildPids(p.Pid());
  for (pid_t door : traced) kill(door, SIGTERM);
  if (traced.empty()) p.Signal(SIGTERM);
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
    // As for the door, the socket pair is made inside the time, and the
    // program started with posix_spawn.
    auto t0 = Clock::now();
    test::SocketPair sp;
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
                  d * 1e3, c * 1e3, "cat", "<= 1.3x", d <= 1.3 * c});
  // Under strace every call takes a millisecond or more, so the channel's
  // look at the line "when a millisecond has passed" comes after pieces of
  // output where an untraced door answers from its last look: the count of
  // one traced run depends on how slow that run was. The median of several
  // stands for the door; the spread is shown beside it.
  std::vector<double> counts, took;
  for (int i = 0; i < (g_brief ? 1 : 5); ++i) {
    const auto t0 = Clock::now();
    const long n = StartupSystemCalls(dn);
    took.push_back(Seconds(t0));
    if (n < 0) break;
    counts.push_back(double(n));
  }
  const double calls = counts.empty() ? -1 : Median(counts);
  const auto [fewest, most] = counts.empty() ? std::pair<double, double>{-1, -1}
                                             : std::pair{*std::min_element(counts.begin(), counts.end()),
                                                         *std::max_element(counts.begin(), counts.end())};
  Put("startup-calls", {"system calls until then (strace -f), median of " + std::to_string(counts.size()) +
                            " traced runs",
                        "calls", calls, -1, "", "<= 100", calls >= 0 && calls <= 100,
                        counts.empty() ? "strace missing"
                                       : "fewest " + Num(fewest) + ", most " + Num(most) + "; a traced run took " +
                                             Num(Median(took)) + " s"});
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
    WireDoorLayers();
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
                       fileReads, -1, "", "none: a detail of the rows above", true,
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

// The peak resident set of pid so far (VmHWM), in MB; -1 when unknown.
double PeakRssMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return -1;
}

// cat idle on a pipe: its wake-ups a second, and its peak resident set.
double CatIdleRate(double* rssMb = nullptr) {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  test::SocketPair sp;
  pid_t pid = SpawnWithOutput({"cat"}, sp.ours, in[0]);
  close(in[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double r = WakeRate(pid);
  if (rssMb) *rssMb = PeakRssMb(pid);
  close(in[1]);
  Reap(pid);
  return r;
}

void BM_WakeUps(benchmark::State& st) {
  DoorNode dn;
  double console = 0, stopped = 0, cat = 0, doorRss = -1, catRss = -1;
  for (auto _ : st) {
    cat = CatIdleRate(&catRss);
    {
      DoorProcess p = dn.Start();
      if (!p.ReadUntil(kScreen1End)) return st.SkipWithError("screen 1 did not come");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      doorRss = PeakRssMb(p.Pid());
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
  Put("rss", {"peak resident set of a headless door at a field (VmHWM)", "MB", doorRss, catRss, "cat, idle pipe",
              "<= 1.8 MB", doorRss >= 0 && doorRss <= 1.8});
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
                                   r * 1e3, "plain read", judged ? "<= 1.3x" : "none: judged at 100000 records",
                                   !judged || d <= 1.3 * r});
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

// ---- many lines at once ------------------------------------------------------------

// The many-lines case: how many doors, and the records KERFAL.DAT holds
// before they start (--kf_lines=N, --kf_records=M).
size_t g_lines = 64, g_records = 100'000;

// The caller of line i: every other one has a record in KERFAL.DAT (spread
// over the file, the birthday screen 1 ends with stored), the others are new.
bool KnownLine(size_t i) { return i % 2 == 1; }
size_t KnownRecord(size_t i, size_t records) { return records - 1 - (i * 7919) % records; }
std::string LineCaller(size_t i, size_t records) {
  return KnownLine(i) && records > 0 ? "Caller " + std::to_string(KnownRecord(i, records))
                                     : "New Caller " + std::to_string(i);
}

// What one run of the lines found.
struct LinesRun {
  std::vector<double> screen1;  // seconds from the doors' start together
  // Of that time, what the door ran on a CPU and what it waited for one
  // (the kernel's count, /proc/<pid>/schedstat), in seconds.
  std::vector<double> cpu, runQueue;
  long conflicts = 0, waits = 0;
  std::map<std::string, long> conflictsBy;
  double longestWait = 0;     // seconds, the longest of any door
  std::map<std::string, double> longestBy;  // seconds, by file
  std::map<std::string, double> longestHold;  // seconds, by file
  std::map<std::string, double> allHolds;     // seconds, by file
  std::map<std::string, long> holds;
  std::vector<std::string> faults;  // what is missing, twice or wrong
};

// The doors of all lines started together; once every caller has seen
// screen 1, all of them go through the questionnaire together, as fast as
// the screens come, the new-user notice on. So each step the lines share
// comes at once on all of them: the look-ups, the saves of KERFAL.DAT and
// USERS.LST, and the notices two seconds later. Then every file is
// checked: each record, block and message there exactly once, the other
// records as they were.
LinesRun RunLines(const std::string& program, size_t lines, size_t records) {
  LinesRun run;
  Node node(program);
  test::SetNewCaller(node.exitInfo);
  node.config.sysopName = "Sysop";
  node.config.sysopMsgBoard = 1;
  node.CopyDoorScreens();
  test::KerfalCfg cfg;
  cfg.notify = "Y";
  test::WriteFileText(node.DoorDir() + "/KERFAL.CFG", cfg.Text());
  test::WriteHudson(node.MsgBaseDir(), test::HudsonInfo{}, {});
  // KERFAL.DAT of the earlier callers.
  const std::string dat = node.DoorDir() + "/kerfal.dat";
  WriteCallerFile(dat, records);
  std::string before = test::ReadFileText(dat);
  for (size_t i = 0; i < lines; ++i)
    if (KnownLine(i) && records > 0) {
      const size_t at = KnownRecord(i, records) * 720 + 288;  // the birthday
      before[at] = 8;
      std::memcpy(&before[at + 1], "05-06-70", 8);
    }
  std::ofstream(dat, std::ios::binary) << before;
  for (size_t i = 0; i < lines; ++i) {
    node.exitInfo.userName = LineCaller(i, records);
    node.WriteFiles(int(i + 1));
  }
  // On the disk, as a BBS's file is when its callers come: the first
  // flush of a door is not the one that writes out the whole file.
  if (int fd = ::open(dat.c_str(), O_RDONLY); fd >= 0) {
    fsync(fd);
    ::close(fd);
  }

  std::vector<double> screen1(lines, -1), cpu(lines, -1), runQueue(lines, -1);
  std::vector<std::string> failed(lines);
  // Each door is started as a BBS node starts it: a small process of its
  // own (sh) execs it, when a gate opens for all of them at once (a FIFO
  // each sh reads a line from). So the doors start together, and the time
  // counts from the gate, not the making of 64 processes by this one.
  const std::string gate = node.Root() + "/gate";
  if (mkfifo(gate.c_str(), 0600) != 0) {
    run.faults.push_back("cannot make the gate " + gate);
    return run;
  }
  Clock::time_point opened;
  // The callers wait for each other asleep, so that they take no CPU from
  // the doors: all started and at the gate, then all with screen 1.
  std::mutex mu;
  std::condition_variable cv;
  size_t ready = 0, shown = 0;
  bool go = false;
  auto arrive = [&](size_t& count) {
    std::lock_guard<std::mutex> hold(mu);
    if (++count == lines) cv.notify_all();
  };
  auto awaitAll = [&](size_t& count) {
    std::unique_lock<std::mutex> hold(mu);
    cv.wait(hold, [&] { return count >= lines; });
  };
  // What the kernel counted of a process: on a CPU, waiting for one (ns).
  auto sched = [](pid_t pid, long long* ran, long long* queued) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    return bool(in >> *ran >> *queued);
  };
  std::vector<std::thread> callers;
  for (size_t i = 0; i < lines; ++i) {
    callers.emplace_back([&, i] {
      RunOptions o;
      o.caller = true;
      o.line = int(i + 1);
      o.env["KF_LOCK_REPORT"] = node.Root() + "/locks." + std::to_string(i);
      o.env["KF_GATE"] = gate;
      o.env["DOOR_CHARSET"] = "cp437";  // as DoorNode: no round trip for the cursor-position test
      o.launcher = {"sh", "-c", "read x < \"$KF_GATE\"; exec \"$0\""};
      DoorProcess p = node.Run(o);
      arrive(ready);
      {
        std::unique_lock<std::mutex> hold(mu);
        cv.wait(hold, [&] { return go; });
      }
      long long ran0 = 0, queued0 = 0, ran = 0, queued = 0;
      const bool before = sched(p.Pid(), &ran0, &queued0);
      constexpr int kMs = 60'000;
      if (!p.ReadUntil(kScreen1End, kMs)) {
        failed[i] = "screen 1 did not come: " + p.Received() + p.Stderr();
        arrive(shown);
        return;
      }
      screen1[i] = Seconds(opened);
      if (before && sched(p.Pid(), &ran, &queued)) {
        cpu[i] = double(ran - ran0) / 1e9;
        runQueue[i] = double(queued - queued0) / 1e9;
      }
      // The others' screens come too (a line that failed counts as there).
      arrive(shown);
      awaitAll(shown);
      p.ClearReceived();
      p.Send("\r\r\r\r\r\rUSR\rA friend\rChess\rJ\r");
      if (!p.ReadUntil("KERFAL new user registration", kMs)) {
        failed[i] = "screen 2 did not come";
        return;
      }
      p.ClearReceived();
      p.Send("N\r");
      const int code = p.Wait(kMs);
      if (code != 0) failed[i] = "exit code " + std::to_string(code) + ": " + p.Stderr();
    });
  }
  awaitAll(ready);
  // Every sh has long reached the gate, and the gate opens: a line for
  // each.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  {
    std::lock_guard<std::mutex> hold(mu);
    go = true;
    opened = Clock::now();
  }
  cv.notify_all();
  if (int fd = ::open(gate.c_str(), O_WRONLY); fd >= 0) {
    const std::string newlines(lines, '\n');
    if (::write(fd, newlines.data(), newlines.size()) != ssize_t(newlines.size()))
      run.faults.push_back("the gate did not open for every line");
    ::close(fd);
  }
  for (std::thread& t : callers) t.join();
  for (size_t i = 0; i < lines; ++i) {
    if (!failed[i].empty()) run.faults.push_back("line " + std::to_string(i + 1) + ": " + failed[i]);
    if (screen1[i] >= 0) run.screen1.push_back(screen1[i]);
    if (cpu[i] >= 0) run.cpu.push_back(cpu[i]);
    if (runQueue[i] >= 0) run.runQueue.push_back(runQueue[i]);
    std::ifstream in(node.Root() + "/locks." + std::to_string(i));
    std::string name;
    long tries = 0, conflicts = 0, waits = 0;
    long long longest = 0, all = 0, hold = 0, holdAll = 0;
    long holdCount = 0;
    while (in >> name >> tries >> conflicts >> waits >> longest >> all >> hold >> holdCount >> holdAll) {
      run.longestHold[name] = std::max(run.longestHold[name], double(hold) / 1e9);
      run.holds[name] += holdCount;
      run.allHolds[name] += double(holdAll) / 1e9;
      run.conflicts += conflicts;
      run.waits += waits;
      run.conflictsBy[name] += conflicts;
      run.longestBy[name] = std::max(run.longestBy[name], double(longest) / 1e9);
      if (double(longest) / 1e9 > run.longestWait) {
        run.longestWait = double(longest) / 1e9;
      }
    }
  }

  // KERFAL.DAT: the earlier records as they were but for the known
  // callers', which now hold the answers; one new record for each new
  // caller, and no record twice.
  const std::string after = test::ReadFileText(dat);
  size_t newCallers = 0;
  for (size_t i = 0; i < lines; ++i) newCallers += KnownLine(i) && records > 0 ? 0 : 1;
  if (after.size() != (records + newCallers) * 720)
    run.faults.push_back("KERFAL.DAT holds " + std::to_string(after.size() / 720) + " records, not " +
                         std::to_string(records + newCallers));
  auto field = [&after](size_t rec, size_t k) {
    const size_t at = rec * 720 + 48 * k;
    return at + 48 <= after.size() ? after.substr(at + 1, size_t(uint8_t(after[at]))) : std::string();
  };
  std::map<std::string, int> names;
  for (size_t r = 0; r < after.size() / 720; ++r) ++names[field(r, 0)];
  std::vector<bool> known(records, false);
  for (size_t i = 0; i < lines; ++i) {
    const std::string who = LineCaller(i, records);
    if (names[who] != 1) run.faults.push_back(who + " has " + std::to_string(names[who]) + " records");
    if (KnownLine(i) && records > 0) {
      const size_t r = KnownRecord(i, records);
      known[r] = true;
      if (field(r, 8) != "USR") run.faults.push_back(who + "'s record " + std::to_string(r) + " was not updated");
    }
  }
  for (size_t r = 0; r < records && r * 720 + 720 <= after.size(); ++r)
    if (!known[r] && after.compare(r * 720, 720, before, r * 720, 720) != 0)
      run.faults.push_back("record " + std::to_string(r) + " changed");
  // USERS.LST: one block for each caller.
  const std::string list = test::ReadFileText(node.DoorDir() + "/USERS.LST");
  for (size_t i = 0; i < lines; ++i) {
    const std::string line = "Name                   : " + LineCaller(i, records) + "\r\n";
    size_t count = 0;
    for (size_t at = list.find(line); at != std::string::npos; at = list.find(line, at + 1)) ++count;
    if (count != 1) run.faults.push_back(LineCaller(i, records) + " has " + std::to_string(count) + " blocks");
  }
  if (size_t blocks = std::count(list.begin(), list.end(), '\n'); blocks != lines * 16)
    run.faults.push_back("USERS.LST holds " + std::to_string(blocks) + " lines, not " + std::to_string(lines * 16));
  // The message base: one notice for each caller, as a strict reader sees it.
  const test::HudsonBase base = test::ReadHudson(node.MsgBaseDir());
  for (const std::string& problem : test::StrictProblems(base)) run.faults.push_back("message base: " + problem);
  if (base.hdr.size() != lines)
    run.faults.push_back("the message base holds " + std::to_string(base.hdr.size()) + " messages");
  // Every door flushed its message and emptied its note.
  for (const std::string& note : test::NotesHeld(node.MsgBaseDir()))
    run.faults.push_back("the note " + note + " still holds a message");
  for (size_t i = 0; i < lines; ++i) {
    const std::string said = LineCaller(i, records) + "  has logged in";
    size_t count = 0;
    for (const test::HudsonHeader& h : base.hdr) count += base.Text(h).find(said) != std::string::npos ? 1 : 0;
    if (count != 1) run.faults.push_back(LineCaller(i, records) + " has " + std::to_string(count) + " notices");
  }
  return run;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t at = size_t(std::ceil(p * double(v.size()))) - 1;
  return v[std::min(at, v.size() - 1)];
}

void BM_ManyLines(benchmark::State& st) {
  const size_t lines = g_brief ? std::min<size_t>(g_lines, 4) : g_lines;
  const size_t records = g_brief ? std::min<size_t>(g_records, 1000) : g_records;
  const int rounds = g_brief ? 1 : 3;
  LinesRun all;
  std::vector<double> plain, cpu, runQueue;
  std::vector<std::string> faults;
  for (auto _ : st) {
    for (int r = 0; r < rounds; ++r) {
      // The lock waits come from the door built with its lock requests
      // timed; the screen's figures from both it and kerfal itself.
      LinesRun watched = RunLines("kerfal_lockwatch", lines, records);
      LinesRun real = RunLines("kerfal", lines, records);
      all.screen1.insert(all.screen1.end(), watched.screen1.begin(), watched.screen1.end());
      plain.insert(plain.end(), real.screen1.begin(), real.screen1.end());
      cpu.insert(cpu.end(), real.cpu.begin(), real.cpu.end());
      runQueue.insert(runQueue.end(), real.runQueue.begin(), real.runQueue.end());
      all.conflicts += watched.conflicts;
      all.waits += watched.waits;
      for (const auto& [name, n] : watched.conflictsBy) all.conflictsBy[name] += n;
      for (const auto& [name, t] : watched.longestHold) all.longestHold[name] = std::max(all.longestHold[name], t);
      for (const auto& [name, t] : watched.allHolds) all.allHolds[name] += t;
      for (const auto& [name, n] : watched.holds) all.holds[name] += n;
      for (const auto& [name, t] : watched.longestBy) all.longestBy[name] = std::max(all.longestBy[name], t);
      if (watched.longestWait > all.longestWait) {
        all.longestWait = watched.longestWait;
      }
      for (auto* run : {&watched, &real})
        faults.insert(faults.end(), run->faults.begin(), run->faults.end());
    }
    st.SetIterationTime(Percentile(plain, 0.99));
  }
  for (size_t i = 0; i < faults.size() && i < 20; ++i) fprintf(stderr, "many lines: %s\n", faults[i].c_str());
  const std::string what = std::to_string(lines) + " lines at once, " + std::to_string(records) + " records";
  const double p50 = Percentile(plain, 0.5), p99 = Percentile(plain, 0.99);
  Put("lines-screen1", {what + ": start to the last byte of screen 1, p99 of " + std::to_string(plain.size()),
                        "ms", p99 * 1e3, -1, "", "p99 <= 20 ms", p99 >= 0 && p99 <= 0.020,
                        "p50 " + Num(p50 * 1e3) + " ms; a door's p50s: " + Num(Percentile(cpu, 0.5) * 1e3) +
                            " ms on a CPU, " +
                            Num(Percentile(runQueue, 0.5) * 1e3) + " ms waiting for one; with lock timing p50 " +
                            Num(Percentile(all.screen1, 0.5) * 1e3) + ", p99 " +
                            Num(Percentile(all.screen1, 0.99) * 1e3) + " ms"});
  std::string by;
  for (const auto& [name, n] : all.conflictsBy)
    if (n > 0) by += (by.empty() ? "" : ", ") + name + " " + std::to_string(n);
  std::string longest;
  for (const auto& [name, t] : all.longestBy)
    if (t > 0) longest += (longest.empty() ? "" : ", ") + name + " " + Num(t * 1e3) + " ms";
  Put("lines-lockwait", {"  the longest wait of a door for a lock", "ms", all.longestWait * 1e3, -1, "",
                         "<= 50 ms", all.longestWait <= 0.050,
                         (longest.empty() ? "" : longest + "; ") + std::to_string(all.waits) + " waits, " +
                             std::to_string(all.conflicts) + " conflicts" + (by.empty() ? "" : " (" + by + ")")});
  std::string holds;
  for (const char* name : {"kerfal.dat(shared)", "kerfal.dat", "users.lst", "msginfo.bbs"})
    if (all.longestHold.count(name))
      holds += (holds.empty() ? "" : ", ") + std::string(name) + " " +
               Num(all.allHolds[name] / double(std::max<long>(1, all.holds[name])) * 1e3) + " / " +
               Num(all.longestHold[name] * 1e3) + " ms";
  Put("lines-hold", {"  a door's hold of a lock, mean / longest", "ms", -1, -1, "",
                     "none: what the waits above are made of", true, holds});
  Put("lines-files", {"  records, blocks and messages missing, twice or changed", "faults", double(faults.size()), -1,
                      "", "0", faults.empty()});
}
BENCHMARK(BM_ManyLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_IdleMinutesEnd(benchmark::State& st) {
  std::vector<double> wakes;
  double window = 0;
  for (auto _ : st) {
    if (!g_idle) {
      // The brief run, or this case alone: a door watched from now.
      g_idle = std::make_unique<IdleWatch>();
      if (!g_idle->Begin()) return st.SkipWithError("screen 1 did not come");
    }
    window = g_brief ? 0.3 : kIdleMinutes * 60.0;
    wakes = g_idle->End(window);
    g_idle.reset();
    st.SetIterationTime(window);
  }
  double gap = -1;
  for (size_t i = 1; i < wakes.size(); ++i) gap = gap < 0 ? wakes[i] - wakes[i - 1] : std::min(gap, wakes[i] - wakes[i - 1]);
  const double perMinute = double(wakes.size()) / (window / 60);
  Put("idle-none", {"wake-ups idle at a field, no console, socket line, over " +
                        (g_brief ? std::string("0.3 s") : std::to_string(kIdleMinutes) + " minutes"),
                    "/min", perMinute, CatIdleRate() * 60, "cat, idle pipe", "exactly 1/min",
                    wakes.size() == size_t(kIdleMinutes),
                    std::to_string(wakes.size()) + " wake-ups" +
                        (gap >= 0 ? ", the shortest gap " + Num(gap) + " s" : "")});
}
BENCHMARK(BM_IdleMinutesEnd)->Name("BM_IdleMinutes/end")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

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
    const bool judged = !r.budget.empty() && r.budget.rfind("none", 0) != 0;
    std::string verdict = !judged ? "" : g_brief ? "(brief)" : r.met ? "met" : "NOT MET";
    if (!r.met && !g_brief && judged) ++failed;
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
    else if (std::strncmp(argv[i], "--kf_lines=", 11) == 0)
      kf::bench::g_lines = std::max<size_t>(1, std::strtoul(argv[i] + 11, nullptr, 10));
    else if (std::strncmp(argv[i], "--kf_records=", 13) == 0)
      kf::bench::g_records = std::strtoul(argv[i] + 13, nullptr, 10);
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
