#include "tools/kfnode/caller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "tools/kfnode/report.h"

extern char** environ;

namespace kfnode {

namespace {

// The descriptor the caller's connection is handed over on.
constexpr int kLineFd = 3;

// The environment of the door: ours, plus what Remote Access's node
// set-up gives it.
std::vector<std::string> DoorEnvironment(const NodeTree& tree, const CallOptions& o, bool telnet) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["DOOR_DRIVE_C"] = tree.root;
  env["RA"] = "C:\\RA";
  env.erase("DOOR_COM0");
  env.erase("DOOR_COM1");
  if (telnet) env["DOOR_COM1"] = "telnet:fd:" + std::to_string(kLineFd);
  if (o.noConsole) env["DOOR_CONSOLE"] = "none";
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Starts the door in the node directory; lineFd (or -1) becomes the
// caller's line on kLineFd. Returns the exit code, 128 + n for signal n,
// 127 when it could not be started.
int RunDoor(const NodeTree& tree, const CallOptions& o, int lineFd) {
  std::vector<std::string> envStrings = DoorEnvironment(tree, o, lineFd >= 0);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = tree.DoorProgram();
  char* argv[] = {program.data(), nullptr};

  // As system() does: the door owns the terminal's keys while it runs.
  struct sigaction ignore {}, oldInt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);

  pid_t pid = fork();
  if (pid == 0) {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    if (lineFd >= 0) {
      if (lineFd != kLineFd) {
        if (dup2(lineFd, kLineFd) < 0) _exit(127);
      } else {
        fcntl(kLineFd, F_SETFD, 0);
      }
    }
    if (chdir(tree.NodeDir().c_str()) != 0) _exit(127);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  int status = 0;
  int code = 127;
  if (pid > 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return code;
}

int CallAndReport(const NodeTree& tree, const CallOptions& o, int lineFd, std::ostream& out) {
  Caller c = o.caller;
  c.baudRate = lineFd >= 0 ? 38400 : 0;
  if (std::string err = WriteCallFiles(tree, c); !err.empty()) {
    out << "kfnode: " << err << "\n";
    return 1;
  }
  Snapshot before = TakeSnapshot(tree);
  out.flush();
  int code = RunDoor(tree, o, lineFd);
  Snapshot after = TakeSnapshot(tree);
  PrintCallReport(tree, before, after, code, out);
  out.flush();
  return code;
}

}  // namespace

int CallLocal(const NodeTree& tree, const CallOptions& options, std::ostream& out) {
  return CallAndReport(tree, options, -1, out);
}

int ListenTelnet(const NodeTree& tree, const CallOptions& options, int port, bool once, std::ostream& out,
                 std::ostream& err) {
  if (port < 0 || port > 65535) {
    err << "kfnode: the port must be 0 to 65535\n";
    return 1;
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
  a.sin_port = htons(uint16_t(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    err << "kfnode: cannot listen on 127.0.0.1:" << port << ": " << strerror(errno) << "\n";
    close(fd);
    return 1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int bound = ntohs(a.sin_port);
  out << "Listening on 127.0.0.1:" << bound << " for callers. Call in with:  telnet 127.0.0.1 " << bound << "\n";
  out << "Each caller gets a fresh EXITINFO.BBS as new user \"" << options.caller.name << "\" (password "
      << options.caller.password << "). " << (once ? "One call, then kfnode ends." : "Ctrl-C ends kfnode.")
      << "\n";
  out.flush();
  for (;;) {
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    int conn = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      err << "kfnode: accept failed: " << strerror(errno) << "\n";
      close(fd);
      return 1;
    }
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
    out << "Call from " << host << ":" << ntohs(peer.sin_port) << "; the door starts.\n";
    out.flush();
    CallAndReport(tree, options, conn, out);
    // The door leaves the connection open; the BBS hangs up.
    shutdown(conn, SHUT_RDWR);
    close(conn);
    if (once) break;
    out << "Waiting for the next caller on 127.0.0.1:" << bound << "\n";
    out.flush();
  }
  close(fd);
  return 0;
}

}  // namespace kfnode
