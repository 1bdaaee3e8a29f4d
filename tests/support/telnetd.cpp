#include "tests/support/telnetd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace kf::test {

bool TelnetDaemon::Available() { return access(kProgram, X_OK) == 0; }

TelnetDaemon::TelnetDaemon(std::vector<std::string> login) {
  std::string command;
  for (const std::string& word : login) command += (command.empty() ? "" : " ") + word;
  // -h: no banner with the host's name before the login program.
  argv_ = {kProgram, "-h", "-E", command};
  if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
  if (listener_.Ok()) thread_ = std::thread([this] { Run(); });
}

TelnetDaemon::~TelnetDaemon() {
  if (thread_.joinable()) {
    if (write(stop_[1], "x", 1) < 0) {
    }
    thread_.join();
  }
  close(stop_[0]);
  close(stop_[1]);
  std::lock_guard<std::mutex> lock(mutex_);
  for (pid_t pid : daemons_) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) continue;
    kill(pid, SIGTERM);
    // A daemon that does not go within a second is killed.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = waitpid(pid, &st, WNOHANG) == pid;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!gone) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
  }
}

void TelnetDaemon::Run() {
  for (;;) {
    pollfd p[2] = {{listener_.Fd(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0 || p[1].revents) return;
    int connection = listener_.Accept(0);
    if (connection < 0) continue;
    Start(connection);
    close(connection);
  }
}

void TelnetDaemon::Start(int connection) {
  std::vector<char*> argv;
  for (std::string& a : argv_) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    // As inetd runs a service: the connection on 0, 1 and 2, nothing else
    // open, every signal at its default, a session of its own.
    setsid();
    for (int fd = 0; fd <= 2; ++fd)
      if (dup2(connection, fd) < 0) _exit(126);
    close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  if (pid > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    daemons_.push_back(pid);
  }
}

}  // namespace kf::test
