#include "tools/kfnode/caller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/kfnode/report.h"

extern char** environ;

namespace kfnode {

namespace {

// The descriptor the caller's connection is handed over on.
constexpr int kLineFd = 3;

// How one door is started.
struct DoorRun {
  int line = 1;
  int lineFd = -1;         // the caller's connection, or -1 for a local call
  bool telnet = true;      // the connection speaks telnet (else a plain line)
  int stderrFd = -1;       // the door's standard error, or -1: ours
  bool noConsole = false;  // DOOR_CONSOLE=none
  // Further variables of the door's environment ("NAME=value").
  std::vector<std::string> env;
  // The door owns the terminal's keys while it runs, as with system():
  // SIGINT and SIGQUIT are ignored here meanwhile. Only for one door at a
  // time.
  bool ignoreKeySignals = false;
  const sigset_t* childMask = nullptr;  // the signal mask the door starts with
  std::function<void(pid_t)> started;   // told the door's process id
};

// The environment of the door: ours, plus what Remote Access's node
// set-up gives it.
std::vector<std::string> DoorEnvironment(const NodeTree& tree, const DoorRun& run) {
  std::map<std::string, std::string> env;
  auto put = [&env](const std::string& kv) {
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  };
  for (char** e = environ; *e; ++e) put(*e);
  env["DOOR_DRIVE_C"] = tree.root;
  env["RA"] = "C:\\RA";
  env.erase("DOOR_COM0");
  env.erase("DOOR_COM1");
  if (run.lineFd >= 0) env["DOOR_COM1"] = (run.telnet ? "telnet:fd:" : "fd:") + std::to_string(kLineFd);
  if (run.noConsole) env["DOOR_CONSOLE"] = "none";
  for (const std::string& kv : run.env) put(kv);
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Starts the door in the line's node directory; lineFd becomes the
// caller's line on kLineFd. Returns the exit code, 128 + n for signal n,
// 127 when it could not be started.
int RunDoor(const NodeTree& tree, const DoorRun& run) {
  std::vector<std::string> envStrings = DoorEnvironment(tree, run);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = tree.DoorProgram();
  std::string dir = tree.NodeDir(run.line);
  char* argv[] = {program.data(), nullptr};

  struct sigaction ignore {}, oldInt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  if (run.ignoreKeySignals) {
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
  }

  // Only async-signal-safe calls between fork and exec: other threads may
  // hold locks.
  pid_t pid = fork();
  if (pid == 0) {
    if (run.ignoreKeySignals) {
      sigaction(SIGINT, &oldInt, nullptr);
      sigaction(SIGQUIT, &oldQuit, nullptr);
    }
    if (run.childMask) sigprocmask(SIG_SETMASK, run.childMask, nullptr);
    if (run.lineFd >= 0) {
      if (run.lineFd != kLineFd) {
        if (dup2(run.lineFd, kLineFd) < 0) _exit(127);
      } else {
        fcntl(kLineFd, F_SETFD, 0);
      }
    }
    if (run.stderrFd >= 0 && dup2(run.stderrFd, 2) < 0) _exit(127);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  if (pid > 0 && run.started) run.started(pid);
  int status = 0;
  int code = 127;
  if (pid > 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
  }
  if (run.ignoreKeySignals) {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
  }
  return code;
}

// The BBS's lines while kfnode listens: which are busy, the door running
// on each, and the one place output goes, so that every report reaches the
// terminal (and the log) whole.
class Switchboard {
 public:
  // log: a descriptor open for appending, or -1.
  Switchboard(const NodeTree& tree, const ListenOptions& o, std::ostream& out, int log)
      : tree_(tree), o_(o), out_(out), log_(log), lines_(size_t(o.lines) + 1),
        wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Switchboard() {
    if (wake_ >= 0) close(wake_);
  }

  // Readable once a call has ended since the last Woken().
  int WakeFd() const { return wake_; }
  void Woken() {
    uint64_t v;
    if (read(wake_, &v, sizeof v) < 0) {
    }
  }

  // Prints text whole. While a door has the sysop's terminal (one line, with
  // the console), what is said waits until the door has given it back.
  void Say(const std::string& text) {
    std::lock_guard<std::mutex> lock(outMutex_);
    for (size_t done = 0; log_ >= 0 && done < text.size();) {
      ssize_t n = write(log_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    if (doorOnTerminal_) {
      held_ += text;
      return;
    }
    out_ << text;
    out_.flush();
  }

  void DoorOnTerminal(bool on) {
    std::lock_guard<std::mutex> lock(outMutex_);
    doorOnTerminal_ = on;
    if (!on && !held_.empty()) {
      out_ << held_;
      out_.flush();
      held_.clear();
    }
  }

  // The first free line, taken; 0 when all are busy.
  int TakeLine() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int n = 1; n <= o_.lines; ++n) {
      Line& l = lines_[size_t(n)];
      if (l.busy) continue;
      bool others = false;
      for (int m = 1; m <= o_.lines; ++m)
        if (m != n && lines_[size_t(m)].busy) {
          lines_[size_t(m)].overlapped = true;
          others = true;
        }
      l = Line{};
      l.busy = true;
      l.overlapped = others;
      return n;
    }
    return 0;
  }

  int Busy() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (int m = 1; m <= o_.lines; ++m) n += lines_[size_t(m)].busy;
    return n;
  }

  // Runs the call on line n to its end and reports it.
  void Call(int n, int conn, const std::string& peer, const sigset_t* childMask) {
    Caller c = CallerOnLine(o_.call.caller, n);
    c.baudRate = 38400;
    std::ostringstream report;
    if (std::string e = WriteCallFiles(tree_, c, n); !e.empty()) {
      Say("kfnode: node " + std::to_string(n) + ": " + e + "; the caller is hung up.\n");
    } else {
      Snapshot before = TakeSnapshot(tree_, n);
      int errFd = memfd_create("kfnode-door-stderr", MFD_CLOEXEC);
      DoorRun run;
      run.line = n;
      run.lineFd = conn;
      run.stderrFd = errFd;
      run.noConsole = o_.call.noConsole || o_.lines > 1;
      run.childMask = childMask;
      run.started = [this, n](pid_t pid) { Started(n, pid); };
      if (!run.noConsole) DoorOnTerminal(true);
      int code = RunDoor(tree_, run);
      if (!run.noConsole) DoorOnTerminal(false);
      Snapshot after = TakeSnapshot(tree_, n);
      CallScope scope;
      scope.line = n;
      scope.peer = peer;
      scope.caller = c.name;
      for (int m = 1; m <= o_.lines; ++m)
        if (m != n) scope.others.push_back(CallerOnLine(o_.call.caller, m).name);
      scope.doorStderr = ReadAllFrom(errFd);
      if (errFd >= 0) close(errFd);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        scope.overlapped = lines_[size_t(n)].overlapped;
      }
      PrintCallReport(tree_, before, after, code, report, scope);
    }
    // The door leaves the connection open; the BBS hangs up.
    shutdown(conn, SHUT_RDWR);
    close(conn);
    ClearUserOn(tree_, n);
    Say(report.str());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_[size_t(n)].busy = false;
      lines_[size_t(n)].pid = -1;
    }
    uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
    }
  }

  // No new doors from now on; those running are ended (SIGTERM).
  void EndAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (int m = 1; m <= o_.lines; ++m)
      if (lines_[size_t(m)].pid > 0) kill(lines_[size_t(m)].pid, SIGTERM);
  }

 private:
  struct Line {
    bool busy = false;
    bool overlapped = false;  // another line was busy during the call
    pid_t pid = -1;
  };

  void Started(int n, pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_[size_t(n)].pid = pid;
    if (stopping_) kill(pid, SIGTERM);
  }

  const NodeTree& tree_;
  const ListenOptions& o_;
  std::ostream& out_;
  int log_;
  std::mutex outMutex_, mutex_;
  bool doorOnTerminal_ = false;
  std::string held_;
  std::vector<Line> lines_;  // [0] unused
  bool stopping_ = false;
  int wake_;
};

// A caller beyond the lines: told so, then hung up once the caller's side
// has closed too (or after a short while), so the text is not lost to a
// reset.
struct TurnedAway {
  int fd;
  std::chrono::steady_clock::time_point until;
};

std::string BusyText(int lines) {
  return "\r\nAll " + std::to_string(lines) + (lines == 1 ? " line" : " lines") + " of " + kBbsName +
         (lines == 1 ? " is" : " are") + " busy. Please call again later.\r\n";
}

std::string PeerText(const sockaddr_in& peer) {
  char host[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(peer.sin_port));
}

}  // namespace

int RunRemoteDoor(const NodeTree& tree, int lineFd, int stderrFd, const std::vector<std::string>& env,
                  const std::function<void(pid_t)>& started) {
  DoorRun run;
  run.lineFd = lineFd;
  run.telnet = false;
  run.stderrFd = stderrFd;
  run.noConsole = true;
  run.env = env;
  run.started = started;
  return RunDoor(tree, run);
}

int CallLocal(const NodeTree& tree, const CallOptions& options, std::ostream& out) {
  Caller c = options.caller;
  c.baudRate = 0;
  if (std::string err = WriteCallFiles(tree, c); !err.empty()) {
    out << "kfnode: " << err << "\n";
    return 1;
  }
  Snapshot before = TakeSnapshot(tree);
  out.flush();
  DoorRun run;
  run.noConsole = options.noConsole;
  run.ignoreKeySignals = true;
  int code = RunDoor(tree, run);
  Snapshot after = TakeSnapshot(tree);
  PrintCallReport(tree, before, after, code, out);
  out.flush();
  return code;
}

int ListenTelnet(const NodeTree& tree, const ListenOptions& o, std::ostream& out, std::ostream& err) {
  if (o.port < 0 || o.port > 65535 || o.lines < 1 || o.lines > kMaxLines) {
    err << "kfnode: the port must be 0 to 65535 and the lines 1 to " << kMaxLines << "\n";
    return 1;
  }
  for (int n = 1; n <= o.lines; ++n) {
    // Records of lines left from an earlier run would be taken for callers.
    if (std::string e = ClearUserOn(tree, n); !e.empty()) {
      err << "kfnode: " << e << "\n";
      return 1;
    }
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err << "kfnode: cannot make a socket: " << strerror(errno) << "\n";
    return 1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Only this machine can call in: the door is not meant to face a network.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(o.port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    err << "kfnode: cannot listen on 127.0.0.1:" << o.port << ": " << strerror(errno) << "\n";
    close(fd);
    return 1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int bound = ntohs(a.sin_port);
  // Not inherited by the doors.
  int logFd = -1;
  if (!o.logPath.empty()) {
    logFd = open(o.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
      err << "kfnode: cannot write the log " << o.logPath << ": " << strerror(errno) << "\n";
      close(fd);
      return 1;
    }
  }

  // The signals that end kfnode arrive on a descriptor of the loop below;
  // every thread blocks them, the doors start with the mask of before.
  sigset_t stopSignals, oldMask;
  sigemptyset(&stopSignals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, s);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &oldMask);
  int sigFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  struct sigaction ignore {}, oldPipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &oldPipe);

  Switchboard board(tree, o, out, logFd);
  {
    std::ostringstream hello;
    hello << "Listening on 127.0.0.1:" << bound << " for callers on " << o.lines
          << (o.lines == 1 ? " line" : " lines") << ".\nCall in with:  telnet 127.0.0.1 " << bound << "\n"
          << Wrap("Each caller gets a fresh EXITINFO.BBS as new user \"" + o.call.caller.name + "\"" +
                      (o.lines > 1 ? " (on node n > 1: \"" + o.call.caller.name + " n\")" : "") + ", password " +
                      o.call.caller.password + ".",
                  "")
          << (o.once ? "One call, then kfnode ends." : "Ctrl-C ends kfnode.") << "\n";
    board.Say(hello.str());
  }

  std::vector<std::thread> calls(size_t(o.lines) + 1);
  std::vector<TurnedAway> away;
  bool accepting = true;
  int result = 0;
  // Until no call runs and no caller waits to be hung up, once callers are
  // no longer taken (--once, a signal).
  while (accepting || board.Busy() > 0 || !away.empty()) {
    std::vector<pollfd> p;
    p.push_back({sigFd, POLLIN, 0});
    p.push_back({board.WakeFd(), POLLIN, 0});
    if (accepting) p.push_back({fd, POLLIN, 0});
    const size_t firstAway = p.size();
    int timeout = -1;
    const auto now = std::chrono::steady_clock::now();
    for (const TurnedAway& t : away) {
      p.push_back({t.fd, POLLIN, 0});
      int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(t.until - now).count());
      timeout = timeout < 0 ? std::max(ms, 0) : std::min(timeout, std::max(ms, 0));
    }
    if (poll(p.data(), nfds_t(p.size()), timeout) < 0 && errno != EINTR) break;

    for (size_t i = away.size(); i-- > 0;) {
      char buf[512];
      const pollfd& q = p[firstAway + i];
      bool done = std::chrono::steady_clock::now() >= away[i].until;
      if (q.revents) done = read(away[i].fd, buf, sizeof buf) <= 0 || done;
      if (done) {
        close(away[i].fd);
        away.erase(away.begin() + long(i));
      }
    }
    if (p[1].revents) board.Woken();
    if (p[0].revents) {
      signalfd_siginfo si{};
      if (read(sigFd, &si, sizeof si) > 0 && accepting) {
        const int busy = board.Busy();
        board.Say("kfnode: ending (signal " + std::to_string(si.ssi_signo) + "); " +
                  (busy == 0 ? std::string("no call is running")
                             : std::to_string(busy) + (busy == 1 ? " call is" : " calls are") + " ended") +
                  ".\n");
      }
      accepting = false;
      board.EndAll();
      continue;
    }
    if (!accepting || !p[2].revents) continue;

    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    int conn = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      board.Say("kfnode: accept failed: " + std::string(strerror(errno)) + "\n");
      result = 1;
      accepting = false;
      board.EndAll();
      continue;
    }
    const std::string from = PeerText(peer);
    int n = board.TakeLine();
    if (n == 0) {
      std::string busy = BusyText(o.lines);
      if (send(conn, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
      }
      shutdown(conn, SHUT_WR);
      away.push_back({conn, std::chrono::steady_clock::now() + std::chrono::seconds(2)});
      board.Say("All lines are busy: the call from " + from + " was turned away.\n");
      continue;
    }
    if (calls[size_t(n)].joinable()) calls[size_t(n)].join();  // the line's last call, over
    board.Say("Node " + std::to_string(n) + ": call from " + from + "; the door starts for \"" +
              CallerOnLine(o.call.caller, n).name + "\".\n");
    calls[size_t(n)] = std::thread([&board, n, conn, from, &oldMask] { board.Call(n, conn, from, &oldMask); });
    if (o.once) accepting = false;
  }
  close(fd);
  for (std::thread& t : calls)
    if (t.joinable()) t.join();
  for (const TurnedAway& t : away) close(t.fd);
  if (sigFd >= 0) close(sigFd);
  if (logFd >= 0) close(logFd);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  return result;
}

}  // namespace kfnode
