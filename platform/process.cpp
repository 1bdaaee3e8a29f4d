// Starting another program: fork and exec by name, no shell, no PATH.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/clock.h"

namespace kf {

std::vector<std::string> SplitParams(std::string_view params) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < params.size()) {
    while (i < params.size() && (params[i] == ' ' || params[i] == '\t')) ++i;
    size_t start = i;
    while (i < params.size() && params[i] != ' ' && params[i] != '\t') ++i;
    if (i > start) out.emplace_back(params.substr(start, i - start));
  }
  return out;
}

void CloseOnExecExcept(std::vector<int> keep) {
  keep.insert(keep.end(), {0, 1, 2});
  std::sort(keep.begin(), keep.end());
  keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
  // close_range marks whole runs of descriptors at once; a kernel older
  // than 5.11 has no CLOSE_RANGE_CLOEXEC, and then each open descriptor is
  // marked by itself.
  bool done = true;
  unsigned from = 0;
  for (int k : keep) {
    if (k < 0) continue;
    if (unsigned(k) > from && close_range(from, unsigned(k) - 1, CLOSE_RANGE_CLOEXEC) != 0) done = false;
    from = unsigned(k) + 1;
  }
  if (done && close_range(from, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = std::atoi(e->d_name);
    if (fd == own || std::binary_search(keep.begin(), keep.end(), fd)) continue;
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}

int RunProcess(const std::string& program, const std::vector<std::string>& params,
               const ProcessOptions& options) {
  if (program.empty()) return -1;
  // Everything the child needs is built before the fork: after it only
  // async-signal-safe calls are made.
  std::vector<std::string> args;
  args.reserve(params.size() + 1);
  args.push_back(program);
  for (const auto& p : params) args.push_back(p);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [setName, value] : options.env)
      if (setName == name) replaced = true;
    if (!replaced) envStore.emplace_back(entry);
  }
  for (const auto& [name, value] : options.env) envStore.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int nullFd = -1;
  int io = options.stdioFd;
  if (io < 0) {
    nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    io = nullFd;
  }
  // A pipe closed by a successful exec tells the parent whether the program
  // started.
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) {
    if (nullFd >= 0) close(nullFd);
    return -1;
  }

  // The program shares the door's process group and, with a terminal, the
  // sysop's keys: a Ctrl-C or Ctrl-\ typed in a shell is meant for the
  // shell's command, not for the door waiting behind it. The door ignores
  // both while it waits, as system() does; the program gets them back.
  struct sigaction ignore {}, oldInt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  auto restoreSignals = [&] {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
  };

  pid_t pid = fork();
  if (pid == 0) {
    if (io >= 0) {
      for (int target = 0; target <= 2; ++target) {
        if (io == target)
          fcntl(target, F_SETFD, 0);
        else
          dup2(io, target);
      }
    }
    for (int fd : options.inheritFds)
      if (fd > 2) fcntl(fd, F_SETFD, 0);
    // The door ignores some signals and blocks none; the program starts
    // with every signal at its default.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGTERM, SIGINT, SIGQUIT})
      sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    int e = errno;
    ssize_t r = write(status[1], &e, sizeof e);
    (void)r;
    _exit(127);
  }
  close(status[1]);
  if (nullFd >= 0) close(nullFd);
  if (pid < 0) {
    close(status[0]);
    restoreSignals();
    return -1;
  }
  int execErr = 0;
  ssize_t got;
  do {
    got = read(status[0], &execErr, sizeof execErr);
  } while (got < 0 && errno == EINTR);
  close(status[0]);

  int ws = 0;
  int waited;
  do {
    waited = waitpid(pid, &ws, 0);
  } while (waited < 0 && errno == EINTR);
  // The program may have changed any file the door looked at.
  CountOtherWait();
  restoreSignals();
  if (waited < 0 || got > 0) return -1;
  if (WIFEXITED(ws)) return WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
  return -1;
}

}  // namespace kf
