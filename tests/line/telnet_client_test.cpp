// Debian's telnet client, driven in tmux, talking to a telnet:tcp: line.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/line.h"
#include "platform/wait.h"
#include "tests/support/line_fixture.h"
#include "tests/support/programs.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"

namespace kf {
namespace {

using test::MsSince;

// Copies bytes both ways between the telnet client and the door's line
// until one side closes or Stop(); then closes both. What the client sent
// is kept.
class Relay {
 public:
  Relay(int client, int door) : client_(client), door_(door) {
    if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    char b = 1;
    ssize_t w = write(stop_[1], &b, 1);
    (void)w;
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
  }
  std::string FromClient() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fromClient_;
  }

 private:
  void Run() {
    char buf[4096];
    for (bool open = true; open;) {
      pollfd p[3] = {{client_, POLLIN, 0}, {door_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 3, -1) <= 0 || p[2].revents) break;
      for (int i = 0; i < 2 && open; ++i) {
        if (!p[i].revents) continue;
        ssize_t r = read(p[i].fd, buf, sizeof buf);
        if (r <= 0) {
          open = false;
          break;
        }
        if (i == 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          fromClient_.append(buf, size_t(r));
        }
        test::WriteAll(i == 0 ? door_ : client_, std::string_view(buf, size_t(r)));
      }
    }
    close(client_);
    close(door_);
  }

  int client_, door_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::string fromClient_;
};

// Keeps the line busy (negotiation answers go out) until done() or ms pass.
bool PumpUntil(Line& line, const std::function<bool()>& done, int ms = test::kPatienceMs) {
  auto start = std::chrono::steady_clock::now();
  while (MsSince(start) < ms) {
    line.DataWaiting();
    line.Flush();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int NextByte(Line& line, int ms = test::kPatienceMs) {
  int b = -1;
  PumpUntil(line, [&] { return (b = line.ReadByte()) >= 0; }, ms);
  return b;
}

TEST(TelnetClientTest, DebianTelnetTypesOneCharacterAtATimeWithoutLocalEcho) {
  if (!test::HaveProgram("telnet") || !test::TmuxPane::Available()) GTEST_SKIP() << "telnet or tmux missing";
  test::IgnoreSigpipe();
  test::LoopbackListener forClient, forDoor;
  ASSERT_TRUE(forClient.Ok());
  ASSERT_TRUE(forDoor.Ok());

  test::TmuxPane tmux(test::TmuxPane::TelnetCommand(forClient.Port()));
  int client = forClient.Accept();
  ASSERT_GE(client, 0) << "the telnet client did not connect\n" << tmux.Text();
  Line line(ParseLineAddress("telnet:tcp:127.0.0.1:" + std::to_string(forDoor.Port())));
  ASSERT_TRUE(line.Open()) << line.Error();
  int door = forDoor.Accept();
  ASSERT_GE(door, 0);
  Relay relay(client, door);

  line.Send("login: ");  // (the pane shows it without the trailing blank)
  line.Flush();
  EXPECT_TRUE(PumpUntil(line, [&] { return tmux.Text().find("login:") != std::string::npos; })) << tmux.Text();
  // The client has taken our offers of echo and suppress go-ahead once it
  // has answered them: from then on it sends each key at once and echoes
  // nothing itself.
  EXPECT_TRUE(PumpUntil(line, [&] {
    std::string sent = relay.FromClient();
    return sent.find("\xFF\xFD\x01") != std::string::npos && sent.find("\xFF\xFD\x03") != std::string::npos;
  })) << "the client did not answer the offers";

  // Each key arrives by itself, before Enter; the client does not echo it,
  // so the screen shows only what the door sends back.
  std::string shown = "login: ";
  for (char key : std::string("ab")) {
    tmux.Type(std::string(1, key));
    EXPECT_EQ(NextByte(line), key) << tmux.Text();
    EXPECT_EQ(NextByte(line, 150), -1);
    shown += std::string("[") + key + "]";
    line.Send(std::string("[") + key + "]");
    line.Flush();
    EXPECT_TRUE(PumpUntil(line, [&] { return tmux.Text().find(shown) != std::string::npos; })) << tmux.Text();
  }
  // Enter is one CR, whatever the client sends for it.
  tmux.Keys({"Enter"});
  EXPECT_EQ(NextByte(line), '\r');
  EXPECT_EQ(NextByte(line, 300), -1);
  EXPECT_TRUE(line.Carrier());

  // The caller quits: carrier goes.
  tmux.Keys({"C-]"});
  EXPECT_TRUE(PumpUntil(line, [&] { return tmux.Text().find("telnet>") != std::string::npos; })) << tmux.Text();
  tmux.Type("quit");
  tmux.Keys({"Enter"});
  EXPECT_TRUE(PumpUntil(line, [&] { return !line.Carrier(); }));
  relay.Stop();
  SetWaitFd(WaitSource::Line, -1);
}

}  // namespace
}  // namespace kf
