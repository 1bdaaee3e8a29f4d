// Debian's telnet client, driven in tmux, talking to a telnet:tcp: line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/line.h"
#include "platform/wait.h"
#include "tests/line/line_fixture.h"

namespace kf {
namespace {

using test::MsSince;

int ListenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 2) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

int AcceptWithin(int listenFd, int ms) {
  pollfd p{listenFd, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return -1;
  return accept(listenFd, nullptr, nullptr);
}

// Copies bytes both ways between the telnet client and the door's line
// until one side closes; then closes both.
void Relay(int a, int b, int stop) {
  char buf[4096];
  for (;;) {
    pollfd p[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop, POLLIN, 0}};
    if (poll(p, 3, -1) <= 0 || p[2].revents) break;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!p[i].revents) continue;
      ssize_t r = read(p[i].fd, buf, sizeof buf);
      if (r <= 0) {
        done = true;
        break;
      }
      test::WriteAll(i == 0 ? b : a, std::string_view(buf, size_t(r)));
    }
    if (done) break;
  }
  close(a);
  close(b);
}

class TmuxTelnet {
 public:
  explicit TmuxTelnet(int port) : server_("kf-line-" + std::to_string(getpid())) {
    Run("-u new-session -d -x 80 -y 25 'telnet 127.0.0.1 " + std::to_string(port) + "'");
  }
  ~TmuxTelnet() { Run("kill-server"); }
  void Keys(const std::string& keys) { Run("send-keys " + keys); }
  std::string Pane() {
    std::string out;
    FILE* f = popen(("tmux -L " + server_ + " capture-pane -p 2>/dev/null").c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
  }

 private:
  void Run(const std::string& args) {
    std::string cmd = "tmux -L " + server_ + " " + args + " >/dev/null 2>&1";
    int rc = system(cmd.c_str());
    (void)rc;
  }
  std::string server_;
};

// Keeps the line busy (negotiation answers go out) until done() or ms pass.
bool PumpUntil(Line& line, const std::function<bool()>& done, int ms = 5000) {
  auto start = std::chrono::steady_clock::now();
  while (MsSince(start) < ms) {
    line.DataWaiting();
    line.Flush();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int NextByte(Line& line, int ms = 3000) {
  int b = -1;
  PumpUntil(line, [&] { return (b = line.ReadByte()) >= 0; }, ms);
  return b;
}

TEST(TelnetClientTest, DebianTelnetTypesOneCharacterAtATimeWithoutLocalEcho) {
  if (access("/usr/bin/telnet", X_OK) != 0 || access("/usr/bin/tmux", X_OK) != 0)
    GTEST_SKIP() << "telnet or tmux missing";
  test::IgnoreSigpipe();
  int clientPort = 0, doorPort = 0;
  int forClient = ListenLoopback(&clientPort);
  int forDoor = ListenLoopback(&doorPort);
  ASSERT_GE(forClient, 0);
  ASSERT_GE(forDoor, 0);
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);

  TmuxTelnet tmux(clientPort);
  int client = AcceptWithin(forClient, 5000);
  ASSERT_GE(client, 0) << "the telnet client did not connect";
  Line line(ParseLineAddress("telnet:tcp:127.0.0.1:" + std::to_string(doorPort)));
  ASSERT_TRUE(line.Open()) << line.Error();
  int door = AcceptWithin(forDoor, 5000);
  ASSERT_GE(door, 0);
  std::thread relay(Relay, client, door, stop[0]);

  line.Send("login: ");  // (the pane shows it without the trailing blank)
  line.Flush();
  EXPECT_TRUE(PumpUntil(line, [&] { return tmux.Pane().find("login:") != std::string::npos; }))
      << tmux.Pane();
  // Let the client settle its modes after our offers.
  PumpUntil(line, [] { return false; }, 300);

  // Each key arrives by itself, before Enter; the client does not echo it,
  // so the screen shows only what the door sends back.
  std::string shown = "login: ";
  for (char key : std::string("ab")) {
    tmux.Keys(std::string("-l ") + key);
    EXPECT_EQ(NextByte(line), key) << tmux.Pane();
    EXPECT_EQ(NextByte(line, 150), -1);
    shown += std::string("[") + key + "]";
    line.Send(std::string("[") + key + "]");
    line.Flush();
    EXPECT_TRUE(PumpUntil(line, [&] { return tmux.Pane().find(shown) != std::string::npos; }))
        << tmux.Pane();
  }
  // Enter is one CR, whatever the client sends for it.
  tmux.Keys("Enter");
  EXPECT_EQ(NextByte(line), '\r');
  EXPECT_EQ(NextByte(line, 300), -1);
  EXPECT_TRUE(line.Carrier());

  // The caller quits: carrier goes.
  tmux.Keys("C-]");
  PumpUntil(line, [] { return false; }, 200);
  tmux.Keys("-l 'quit'");
  tmux.Keys("Enter");
  EXPECT_TRUE(PumpUntil(line, [&] { return !line.Carrier(); }));
  char b = 1;
  ssize_t w = write(stop[1], &b, 1);
  (void)w;
  relay.join();
  close(stop[0]);
  close(stop[1]);
  close(forClient);
  close(forDoor);
  SetWaitFd(WaitSource::Line, -1);
}

}  // namespace
}  // namespace kf
