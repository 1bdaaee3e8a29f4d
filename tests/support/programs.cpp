/*
 * Runs external tools for tests and reads facts about live processes out of /proc. RunTool
 * resolves its program through FindInPath, forks, and drains both output pipes to their end before
 * it reaps the child, so it blocks until then. ChildPids, ProcessEnded and CpuSeconds share one
 * parser of the stat line. Nothing is cached: each answer is a snapshot that may be stale once the
 * caller looks at it.
 */
#include "tests/support/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kf::test {

namespace fs = std::filesystem;

std::string FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The <= lets an empty last entry count: with "/bin:" (size 5) start reaches 5, dir is empty and
  // the current directory is tried; start is then 6 and the loop ends.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    std::string cand = (dir.empty() ? "." : dir) + "/" + name;
    if (access(cand.c_str(), X_OK) == 0) return cand;
    start = end + 1;
  }
  return "";
}

bool HaveProgram(const std::string& name) {
  std::string p = FindInPath(name);
  // FindInPath returns a name with a '/' untested, so the access check is still needed here.
  return !p.empty() && access(p.c_str(), X_OK) == 0;
}

std::map<std::string, std::string> CurrentEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string s = *e;
    size_t eq = s.find('=');
    if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
  }
  return env;
}

ToolResult RunTool(const std::vector<std::string>& argv, const std::map<std::string, std::string>* env,
                   const std::string& cwd) {
  ToolResult r;
  if (argv.empty()) return r;
  std::string exe = FindInPath(argv[0]);
  if (exe.empty()) return r;
  // The exec calls take non-const pointers, so the strings are copied; av and ev point into these
  // copies, which must not be resized afterwards.
  std::vector<std::string> args = argv, envStrings;
  std::vector<char*> av, ev;
  for (std::string& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  if (env) {
    for (const auto& [k, v] : *env) envStrings.push_back(k + "=" + v);
    // A second loop, because growing envStrings while pointers were being taken could move the
    // strings they point to.
    for (std::string& e : envStrings) ev.push_back(e.data());
    ev.push_back(nullptr);
  }
  int out[2], err[2];
  // The pipe ends close themselves at exec, while the copies dup2 puts on 1 and 2 stay open.
  if (pipe2(out, O_CLOEXEC) != 0) return r;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    return r;
  }
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    // _exit skips the exit handlers and the stdio buffers inherited from the test process. A
    // failure here or at exec shows up as status 126 or 127, not as -1.
    if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // An ignored SIGPIPE would survive exec, and the tool would then not die when it writes to a
    // closed pipe.
    signal(SIGPIPE, SIG_DFL);
    if (env)
      execve(exe.c_str(), av.data(), ev.data());
    else
      execv(exe.c_str(), av.data());
    _exit(127);
  }
  // As long as this process held the write ends, the reads below would never see end of file.
  close(out[1]);
  close(err[1]);
  // Both pipes at once, so that a program that fills one is not stuck.
  char buf[4096];
  pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  // poll skips a negative descriptor, so a finished pipe is marked with -1 and the loop ends when
  // both are.
  while (p[0].fd >= 0 || p[1].fd >= 0) {
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !p[i].revents) continue;
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, size_t(n));
      } else if (!(n < 0 && errno == EINTR)) {
        close(p[i].fd);
        p[i].fd = -1;
      }
    }
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A tool killed by SIGKILL (9) gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  return r;
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

namespace {

// The fields of /proc/pid/stat after the command name: state, ppid, ...
std::string StatAfterName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The name may itself hold spaces and parentheses, so the last ')' ends it: "42 (a) b) S 1"
  // gives "S 1". A process that is gone gives an empty string.
  size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 > line.size() ? "" : line.substr(paren + 2);
}

}  // namespace

std::vector<pid_t> ChildPids(pid_t pid) {
  std::vector<pid_t> kids;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t p = pid_t(std::stol(name));
    std::string rest = StatAfterName(p);
    // "S 1234 ...": the state, then the parent.
    size_t sp = rest.find(' ');
    if (sp == std::string::npos) continue;
    if (std::atol(rest.c_str() + sp + 1) == pid) kids.push_back(p);
  }
  return kids;
}

bool ProcessEnded(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::string rest = StatAfterName(pid);
  // Empty means the process vanished after the kill check; Z is a zombie not yet reaped, X a dead
  // process.
  return rest.empty() || rest[0] == 'Z' || rest[0] == 'X';
}

ProgramCopy::ProgramCopy(const std::string& program) {
  // TempDir makes its directory for its owner alone.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  path_ = dir_ / program;
  std::string src = std::string(KF_BIN_DIR) + "/" + program;
  std::error_code ec;
  fs::copy_file(src, path_, fs::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("cannot copy " + src + ": " + ec.message());
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

double CpuSeconds(pid_t pid) {
  // After the name: state is field 3, utime and stime fields 14 and 15.
  std::istringstream in(StatAfterName(pid));
  std::string field;
  double ticks = 0;
  // Counting starts at 3 because the name and the pid are already cut off. A missing or short line
  // makes an extraction fail, which the check below turns into -1.
  for (int i = 3; i <= 15 && in >> field; ++i)
    if (i >= 14) ticks += std::atof(field.c_str());
  if (!in) return -1;
  // With 100 ticks a second, 250 ticks are 2.5 seconds.
  return ticks / double(sysconf(_SC_CLK_TCK));
}

long VoluntaryWakeUps(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = "voluntary_ctxt_switches:";
  // The match is tied to the start of the line, since "nonvoluntary_ctxt_switches:" contains the
  // key as well.
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

}  // namespace kf::test
