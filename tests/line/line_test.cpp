// The caller's line over socket pairs, pseudo-terminals and TCP.
#include "platform/line.h"
#include "platform/slots.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/wait.h"
#include "tests/support/line_fixture.h"
#include "tests/support/fault_plan.h"

using namespace std::string_literals;

namespace kf {
namespace {

using test::MsSince;
using test::Pty;
using test::ReadCount;
using test::ReadQuiet;
using test::SocketPair;
using test::TelnetOffers;
using test::WriteAll;

LineAddress FdLine(int fd, bool telnet = false) {
  return ParseLineAddress((telnet ? "telnet:fd:" : "fd:") + std::to_string(fd));
}

// Takes everything the line has received.
std::string Drain(Line& line) {
  std::string got;
  for (int b; (b = line.ReadByte()) >= 0;) got.push_back(char(b));
  return got;
}

// Lets the line read what the peer sent, then takes it.
std::string Receive(Line& line, int waitMs = 30) {
  std::string got;
  auto start = std::chrono::steady_clock::now();
  while (MsSince(start) < waitMs) {
    got += Drain(line);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return got + Drain(line);
}

class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::IgnoreSigpipe();
  }
  void TearDown() override {
    SetWaitFd(WaitSource::Line, -1);
    PlatformUpcalls().waitGuard = nullptr;
    ClearOutputDeadline();
  }
};

// ---- Naming the line ----

TEST(LineAddressTest, ValuesOfTheVariable) {
  struct Case {
    const char* value;
    LineAddress::Kind kind;
    bool telnet;
    const char* path;
    int fd;
    const char* host;
    const char* port;
  };
  using K = LineAddress::Kind;
  const Case cases[] = {
      {"/dev/ttyUSB0", K::Device, false, "/dev/ttyUSB0", -1, "", ""},
      {"fd:5", K::Fd, false, "", 5, "", ""},
      {"telnet:fd:0", K::Fd, true, "", 0, "", ""},
      {"tcp:127.0.0.1:2323", K::Tcp, false, "", -1, "127.0.0.1", "2323"},
      {"telnet:tcp:bbs.example.org:23", K::Tcp, true, "", -1, "bbs.example.org", "23"},
      {"tcp:[::1]:23", K::Tcp, false, "", -1, "::1", "23"},
      {"stdio", K::Stdio, false, "", -1, "", ""},
      {"telnet:stdio", K::Stdio, true, "", -1, "", ""},
      // Not a line.
      {"", K::None, false, "", -1, "", ""},
      {"fd:", K::None, false, "", -1, "", ""},
      {"fd:-1", K::None, false, "", -1, "", ""},
      {"fd:3x", K::None, false, "", -1, "", ""},
      {"fd:99999999999", K::None, false, "", -1, "", ""},
      {"tcp:host", K::None, false, "", -1, "", ""},
      {"tcp::23", K::None, false, "", -1, "", ""},
      {"tcp:host:0", K::None, false, "", -1, "", ""},
      {"tcp:host:65536", K::None, false, "", -1, "", ""},
      {"tcp:host:telnet", K::None, false, "", -1, "", ""},
      {"telnet:/dev/ttyS0", K::None, false, "", -1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string error;
    LineAddress a = ParseLineAddress(c.value, &error);
    EXPECT_EQ(a.kind, c.kind);
    if (c.kind == K::None) {
      EXPECT_FALSE(error.empty());
      EXPECT_FALSE(a.error.empty());
      continue;
    }
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(a.telnet, c.telnet);
    EXPECT_EQ(a.path, c.path);
    EXPECT_EQ(a.fd, c.fd);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
  }
}

TEST(LineAddressTest, PortsAndTheirVariables) {
  ::setenv("DOOR_COM1", "fd:7", 1);
  ::setenv("DOOR_COM0", "telnet:stdio", 1);
  ::unsetenv("DOOR_COM3");
  EXPECT_EQ(LineForPort(0).kind, LineAddress::Kind::Fd);
  EXPECT_EQ(LineForPort(0).fd, 7);
  // A drop file saying COM0 gives port 65535, the line of DOOR_COM0.
  EXPECT_EQ(LineForPort(65535).kind, LineAddress::Kind::Stdio);
  EXPECT_TRUE(LineForPort(65535).telnet);
  // Not set: the serial device of that COM port.
  EXPECT_EQ(LineForPort(2).kind, LineAddress::Kind::Device);
  EXPECT_EQ(LineForPort(2).path, "/dev/ttyS2");
  ::unsetenv("DOOR_COM0");
  EXPECT_EQ(LineForPort(65535).kind, LineAddress::Kind::None);
  Line none(LineForPort(65535));
  EXPECT_FALSE(none.Open());
  EXPECT_FALSE(none.Error().empty());
  ::unsetenv("DOOR_COM1");
}

TEST_F(LineTest, MissingDeviceAndClosedDescriptorDoNotOpen) {
  Line dev(ParseLineAddress("/nonexistent/ttyS9"));
  EXPECT_FALSE(dev.Open());
  EXPECT_NE(dev.Error().find("No such file"), std::string::npos) << dev.Error();
  Line fd(FdLine(987));
  EXPECT_FALSE(fd.Open());
  EXPECT_EQ(GetWaitFd(WaitSource::Line), -1);
}

// ---- Telnet ----

TEST_F(LineTest, TelnetCallerGetsTheOffersAndDoubledIac) {
  SocketPair sp;
  Line line(FdLine(sp.ours, true));
  ASSERT_TRUE(line.Open());
  EXPECT_EQ(ReadQuiet(sp.peer), TelnetOffers());
  line.Send("a\xFF" "b\xFF\xFF");
  line.Flush();
  EXPECT_EQ(ReadQuiet(sp.peer), "a\xFF\xFF" "b\xFF\xFF\xFF\xFF");
}

// The terminal type asked for at the start: the wait ends with the answer,
// at once on a refusal, and after the time given when nothing comes; keys
// typed meanwhile stay for the door.
TEST_F(LineTest, TerminalTypeWaitEndsWithTheAnswerOrTheRefusalOrTheTime) {
  struct Case {
    const char* name;
    std::string peer;  // what the terminal sends after the offers
    std::string type;
    int minMs, maxMs;  // how long the wait took
  };
  const Case cases[] = {
      {"answers", "\xFF\xFB\x18", "xterm", 0, 500},
      {"refuses", "ab\xFF\xFC\x18", "", 0, 500},
      {"silent", "ab", "", 300, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair sp;
    Line line(FdLine(sp.ours, true));
    line.AskTerminalType(true);
    ASSERT_TRUE(line.Open());
    EXPECT_EQ(ReadQuiet(sp.peer), TelnetOffers() + "\xFF\xFD\x18");
    WriteAll(sp.peer, c.peer);
    std::thread terminal([&] {
      // Asked for the name, the terminal gives it.
      if (c.type.empty()) return;
      std::string got = ReadCount(sp.peer, 6, 2000);
      if (got == "\xFF\xFA\x18\x01\xFF\xF0"s) WriteAll(sp.peer, "\xFF\xFA\x18\x00"s + c.type + "\xFF\xF0");
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(line.WaitTerminalType(int64_t(c.minMs ? 400 : 2000) * 1000000), c.type);
    int64_t took = MsSince(start);
    terminal.join();
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
    if (c.peer.rfind("ab", 0) == 0) {
      EXPECT_EQ(Receive(line), "ab");
    }
  }
  // A line that did not ask, or does not speak telnet, does not wait.
  SocketPair plain;
  Line notTelnet(FdLine(plain.ours));
  ASSERT_TRUE(notTelnet.Open());
  EXPECT_EQ(notTelnet.WaitTerminalType(int64_t(1000) * 1000000), "");
}

TEST_F(LineTest, PlainStreamPassesEveryByte) {
  SocketPair sp;
  Line line(FdLine(sp.ours));
  ASSERT_TRUE(line.Open());
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(char(i));
  line.Send(all);
  line.Flush();
  EXPECT_EQ(ReadCount(sp.peer, all.size()), all);
  WriteAll(sp.peer, all + "\r\n\r"s + '\0');
  EXPECT_EQ(Receive(line), all + "\r\n\r"s + '\0');
}

TEST_F(LineTest, TelnetInputArrivesAsKeys) {
  struct Case {
    const char* name;
    std::string sent;
    std::string keys;
  };
  const Case cases[] = {
      {"CR LF is one CR", "ab\r\ncd"s, "ab\rcd"s},
      {"CR NUL is one CR", "ab\r\0cd"s, "ab\rcd"s},
      {"CR CR LF", "\r\r\n"s, "\r\r"s},
      {"lone LF and NUL pass", "\n\0x"s, "\n\0x"s},
      {"IAC IAC is 0xFF", "\xFF\xFFz"s, "\xFFz"s},
      {"commands vanish", "a\xFF\xF1" "b\xFF\xF6" "c\xFF\xF4" "d\xFF\xF3"s, "abcd"s},
      {"negotiation vanishes", "\xFF\xFD\x18" "x\xFF\xFB\x1F" "y"s, "xy"s},
      {"subnegotiation vanishes", "\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0" "k"s, "k"s},
      {"IAC inside subnegotiation", "\xFF\xFA\x18\x00" "A\xFF\xFF" "B\xFF\xF0" "q"s, "q"s},
      {"CR before a command, LF after", "\r\xFF\xF1\n"s, "\r"s},
  };
  for (const Case& c : cases) {
    for (bool byteByByte : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byteByByte ? ", byte by byte" : ", at once"));
      SocketPair sp;
      Line line(FdLine(sp.ours, true));
      ASSERT_TRUE(line.Open());
      ReadQuiet(sp.peer, 10);
      std::string got;
      if (byteByByte) {
        for (char ch : c.sent) {
          WriteAll(sp.peer, std::string(1, ch));
          got += Receive(line, 2);
        }
      } else {
        WriteAll(sp.peer, c.sent);
      }
      got += Receive(line);
      EXPECT_EQ(got, c.keys);
    }
  }
}

TEST_F(LineTest, TelnetRefusesOtherOptionsAndTakesAcknowledgements) {
  SocketPair sp;
  Line line(FdLine(sp.ours, true));
  ASSERT_TRUE(line.Open());
  ASSERT_EQ(ReadQuiet(sp.peer), TelnetOffers());
  // A client that agrees to everything we offered: nothing to answer. This
  // is also what a connection the BBS negotiated already looks like.
  WriteAll(sp.peer, "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00"s);
  EXPECT_EQ(Receive(line), "");
  EXPECT_EQ(ReadQuiet(sp.peer), "");
  // Terminal type and window size are refused.
  WriteAll(sp.peer, "\xFF\xFD\x18\xFF\xFB\x1F"s);
  EXPECT_EQ(Receive(line), "");
  EXPECT_EQ(ReadQuiet(sp.peer), "\xFF\xFC\x18\xFF\xFE\x1F"s);
  // Asked for go-ahead suppression from the client side: accepted.
  WriteAll(sp.peer, "\xFF\xFB\x03"s);
  Receive(line);
  EXPECT_EQ(ReadQuiet(sp.peer), "\xFF\xFD\x03"s);
}

TEST_F(LineTest, PurgeKeepsTelnetCommandsWhole) {
  SocketPair sp;
  Line line(FdLine(sp.ours, true));
  ASSERT_TRUE(line.Open());
  ReadQuiet(sp.peer);
  // Fill the kernel so that the next output waits in our buffer.
  size_t filled = test::FillSendQueue(sp.ours);
  line.Send("\xFF" "after");
  line.Flush();
  WriteAll(sp.peer, "\xFF\xFD\x18"s);  // asks for an answer, queued behind
  line.DataWaiting();
  std::string got = ReadCount(sp.peer, filled, 5000);
  ASSERT_EQ(got.size(), filled);
  // Nothing of ours has gone out yet; purge before it does.
  line.Purge();
  line.Flush();
  EXPECT_EQ(ReadQuiet(sp.peer), "\xFF\xFC\x18"s);  // the answer, no text
}

// ---- Carrier ----

TEST_F(LineTest, ClosedCallerMeansNoCarrierAndSilentOutput) {
  SocketPair sp;
  Line line(FdLine(sp.ours));
  ASSERT_TRUE(line.Open());
  EXPECT_TRUE(line.Carrier());
  WriteAll(sp.peer, "bye");
  sp.ClosePeer();
  EXPECT_FALSE(line.Carrier());
  EXPECT_FALSE(line.CarrierKnown());
  EXPECT_EQ(GetWaitFd(WaitSource::Line), -1);  // waits no longer wake on it
  auto start = std::chrono::steady_clock::now();
  line.Send(std::string(1 << 20, 'x'));
  line.WaitDrained();
  line.Flush();
  EXPECT_LT(MsSince(start), 500);
  EXPECT_TRUE(line.Drained());
  // What the caller typed before hanging up can still be read.
  EXPECT_EQ(Drain(line), "bye");
}

TEST_F(LineTest, CallerLostWhileWeWriteLosesOnlyThatOutput) {
  SocketPair sp;
  Line line(FdLine(sp.ours));
  ASSERT_TRUE(line.Open());
  WriteAll(sp.peer, "typed");
  ASSERT_TRUE(line.DataWaiting());
  std::thread hangup([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::shutdown(sp.peer, SHUT_RDWR);
  });
  auto start = std::chrono::steady_clock::now();
  line.Send(std::string(4 << 20, 'x'));  // far more than the socket holds
  int64_t took = MsSince(start);
  hangup.join();
  EXPECT_GE(took, 150);  // it waited for the line ...
  EXPECT_LT(took, 3000);  // ... and gave up when the caller went
  EXPECT_FALSE(line.Carrier());
  EXPECT_EQ(Drain(line), "typed");
  line.Send("more");
  EXPECT_TRUE(line.Drained());
}

// ---- Blocks ----

TEST_F(LineTest, OutputIsWrittenInBlocks) {
  SocketPair sp;
  Line line(FdLine(sp.ours));
  ASSERT_TRUE(line.Open());
  auto writes = [&](const test::FaultPlan& calls) { return calls.Calls(test::SysCall::Write, sp.ours); };
  {
    test::FaultPlan calls;  // counts
    for (int i = 0; i < 1000; ++i) line.Send(std::string(1, char('a' + i % 26)));
    EXPECT_EQ(writes(calls), 0);
    line.Flush();
    EXPECT_EQ(writes(calls), 1);
  }
  std::string got = ReadCount(sp.peer, 1000);
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got.substr(0, 3), "abc");

  // A long text while the caller reads along: a few large writes.
  test::FaultPlan calls;
  std::string big(300000, 'q');
  std::string received;
  std::thread reader([&] { received = ReadCount(sp.peer, big.size(), 5000); });
  line.Send(big);
  line.WaitDrained();
  reader.join();
  EXPECT_EQ(received.size(), big.size());
  EXPECT_LT(writes(calls), 200);
}

TEST_F(LineTest, WaitDrainedWaitsForAStalledCallerUntilCarrierDrops) {
  SocketPair sp;
  Line line(FdLine(sp.ours));
  ASSERT_TRUE(line.Open());
  test::FillSendQueue(sp.ours);
  line.Send("pending");
  line.Flush();
  EXPECT_FALSE(line.Drained());
  std::thread hangup([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sp.ClosePeer();
  });
  auto start = std::chrono::steady_clock::now();
  line.WaitDrained();
  int64_t took = MsSince(start);
  hangup.join();
  EXPECT_GE(took, 250);
  EXPECT_LT(took, 3000);
  EXPECT_FALSE(line.Carrier());
}

// Every wait for a stalled caller runs the wait guard (the call guards in
// the door), and an end the guard asks for unwinds the wait: the write wait
// of a full buffer, the drain wait, and the last drain of Close.
TEST_F(LineTest, StalledWaitsRunTheWaitGuardWhichMayEndThem) {
  struct Case {
    const char* name;
    std::function<void(Line&)> wait;
  };
  const Case cases[] = {
      {"write wait", [](Line& line) { line.Send(std::string(3 * Line::kOutputBlock, 'w')); }},
      {"drain wait",
       [](Line& line) {
         line.Send("pending");
         line.WaitDrained();
       }},
      {"close",
       [](Line& line) {
         line.Send("pending");
         line.Close();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair sp;
    Line line(FdLine(sp.ours));
    ASSERT_TRUE(line.Open());
    test::FillSendQueue(sp.ours);
    int runs = 0;
    PlatformUpcalls().waitGuard = [&runs] {
      if (++runs == 2) EndProgram(0);
    };
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(c.wait(line), ProgramEnd);
    EXPECT_EQ(runs, 2);
    // One guard run per second of waiting at most.
    EXPECT_LT(MsSince(start), 5000);
    PlatformUpcalls().waitGuard = nullptr;
  }
}

// Past the output deadline a stalled wait gives the output up (the caller
// is never going to read it) and says so; output that leaves in time is not
// touched by a deadline.
TEST_F(LineTest, TheOutputDeadlineGivesStalledOutputUp) {
  SocketPair sp;
  Line line(FdLine(sp.ours));
  ASSERT_TRUE(line.Open());
  line.Send("in time");
  LimitOutputWaits(GetClock().MonotonicNs() + 200 * 1000000LL);
  line.WaitDrained();
  EXPECT_EQ(ReadQuiet(sp.peer), "in time");
  EXPECT_FALSE(OutputGivenUp());

  test::FillSendQueue(sp.ours);
  auto start = std::chrono::steady_clock::now();
  line.Send(std::string(2 * Line::kOutputBlock, 'w'));
  EXPECT_GE(MsSince(start), 100);
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_TRUE(OutputGivenUp());
  EXPECT_TRUE(line.Drained());  // nothing is held any more
  EXPECT_TRUE(line.Carrier());  // hanging up is the caller's business
  start = std::chrono::steady_clock::now();
  line.Send("more");
  line.WaitDrained();  // the deadline has passed: no wait at all
  EXPECT_LT(MsSince(start), 100);
}

// With a stall limit, a caller who keeps reading, however slowly, gets all
// of the output; one who has stopped is given up after the stall limit,
// long before the deadline.
TEST_F(LineTest, TheStallLimitGivesUpOnlyACallerWhoStoppedReading) {
  constexpr int64_t kMs = 1000000;
  {
    SocketPair sp;
    Line line(FdLine(sp.ours));
    ASSERT_TRUE(line.Open());
    int small = 4096;
    ASSERT_EQ(setsockopt(sp.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    LimitOutputWaits(GetClock().MonotonicNs() + 20000 * kMs, 400 * kMs);
    const std::string big(64 * 1024, 's');
    std::string got;
    std::thread reader([&] {
      char buf[2048];
      while (got.size() < big.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ssize_t n = read(sp.peer, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
      }
    });
    line.Send(big);
    line.WaitDrained();
    reader.join();
    EXPECT_FALSE(OutputGivenUp());
    EXPECT_EQ(got.size(), big.size());
    ClearOutputDeadline();
  }
  {
    SocketPair sp;
    Line line(FdLine(sp.ours));
    ASSERT_TRUE(line.Open());
    test::FillSendQueue(sp.ours);
    LimitOutputWaits(GetClock().MonotonicNs() + 20000 * kMs, 200 * kMs);
    auto start = std::chrono::steady_clock::now();
    line.Send(std::string(2 * Line::kOutputBlock, 'w'));
    EXPECT_TRUE(OutputGivenUp());
    EXPECT_GE(MsSince(start), 150);
    EXPECT_LT(MsSince(start), 3000);
  }
}

TEST_F(LineTest, WaitDrainedEndsWhenTheCallerHasReadEverything) {
  SocketPair sp;
  Line line(FdLine(sp.ours));
  ASSERT_TRUE(line.Open());
  line.Send(std::string(20000, 'd'));
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ReadCount(sp.peer, 20000);
  });
  line.WaitDrained();
  EXPECT_TRUE(line.Drained());
  EXPECT_TRUE(line.Carrier());
  reader.join();
}

// ---- Bad input ----

TEST_F(LineTest, InputIsReadIntoABoundedBuffer) {
  SocketPair sp;
  Line line(FdLine(sp.ours));
  ASSERT_TRUE(line.Open());
  std::string flood;
  for (int i = 0; i < 10000; ++i) flood.push_back(char(i * 7));
  WriteAll(sp.peer, flood);
  ASSERT_TRUE(line.DataWaiting());
  // One read took what the buffer holds; the rest waits in the kernel.
  int left = 0;
  ASSERT_EQ(ioctl(sp.ours, FIONREAD, &left), 0);
  EXPECT_EQ(size_t(left), flood.size() - Line::kInputCap);
  // Taken out byte by byte, every byte arrives, in order.
  EXPECT_EQ(Receive(line), flood);
}

TEST_F(LineTest, TelnetFloodOfRandomBytesIsSurvived) {
  std::mt19937 rng(1234);
  for (bool withCommands : {false, true}) {
    SCOPED_TRACE(withCommands ? "with telnet commands" : "plain text");
    SocketPair sp;
    Line line(FdLine(sp.ours, true));
    ASSERT_TRUE(line.Open());
    std::string flood;
    const char kFragments[][4] = {"\xFF", "\xFF\xFA", "\xFF\xF0", "\xFF\xFD", "\r", "\0"};
    while (flood.size() < 256 * 1024) {
      if (withCommands && rng() % 8 == 0) {
        const char* f = kFragments[rng() % 6];
        flood.append(f, f[0] ? strlen(f) : 1);
      } else {
        char c = char(rng() % 256);
        if (!withCommands && (uint8_t(c) == 0xFF || c == '\r')) c = 'x';
        flood.push_back(c);
      }
    }
    std::thread writer([&] {
      WriteAll(sp.peer, flood);
      ::shutdown(sp.peer, SHUT_WR);
    });
    std::thread answers([&] { ReadQuiet(sp.peer, 500, 20000); });
    std::string got;
    while (line.DataWaiting() || line.Carrier()) got += Drain(line);
    got += Drain(line);
    writer.join();
    ::shutdown(sp.peer, SHUT_RD);
    answers.join();
    if (!withCommands)
      EXPECT_EQ(got, flood);
    else
      EXPECT_LE(got.size(), flood.size());
  }
}

// ---- Release around a program, close at exit ----

TEST_F(LineTest, ReleasedStreamKeepsConnectionAndIsNotRead) {
  SocketPair sp;
  int before = fcntl(sp.ours, F_GETFL);
  ASSERT_EQ(before & O_NONBLOCK, 0);
  Line line(FdLine(sp.ours, true));
  ASSERT_TRUE(line.Open());
  EXPECT_EQ(GetWaitFd(WaitSource::Line), sp.ours);
  ASSERT_EQ(ReadQuiet(sp.peer), TelnetOffers());
  line.Send("before");
  line.Release();
  // Sent before the program runs; the descriptor is as it was handed over,
  // inheritable, and nobody waits on it.
  EXPECT_EQ(ReadQuiet(sp.peer), "before");
  EXPECT_EQ(fcntl(sp.ours, F_GETFL), before);
  EXPECT_EQ(fcntl(sp.ours, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(GetWaitFd(WaitSource::Line), -1);
  WriteAll(sp.peer, "for the program");
  EXPECT_FALSE(line.DataWaiting());
  int queued = 0;
  ioctl(sp.ours, FIONREAD, &queued);
  EXPECT_EQ(queued, 15);
  char buf[32];
  ASSERT_EQ(read(sp.ours, buf, sizeof buf), 15);  // the program reads it
  // Taken back: no second round of offers, the stream goes on.
  WriteAll(sp.peer, "\xFF\xFF" "after");
  ASSERT_TRUE(line.Open());
  EXPECT_EQ(Receive(line), "\xFF" "after");
  EXPECT_EQ(ReadQuiet(sp.peer), "");
  EXPECT_TRUE(line.Carrier());
}

TEST_F(LineTest, CloseSendsOutputAndNeverHangsUp) {
  SocketPair sp;
  int bbsCopy = dup(sp.ours);  // the BBS still holds the connection
  Line line(FdLine(sp.ours));
  ASSERT_TRUE(line.Open());
  line.Send("goodbye");
  line.Close();
  EXPECT_EQ(ReadQuiet(sp.peer), "goodbye");
  EXPECT_EQ(fcntl(sp.ours, F_GETFD), -1);  // our descriptor is closed
  pollfd p{sp.peer, POLLIN | POLLRDHUP, 0};
  EXPECT_EQ(poll(&p, 1, 20), 0);  // but the connection stands
  WriteAll(bbsCopy, "back at the BBS");
  EXPECT_EQ(ReadQuiet(sp.peer), "back at the BBS");
  close(bbsCopy);
  sp.ours = -1;
}

TEST_F(LineTest, LoweringDtrShutsAStreamDown) {
  SocketPair sp;
  int bbsCopy = dup(sp.ours);
  Line line(FdLine(sp.ours));
  ASSERT_TRUE(line.Open());
  line.Send("NO CARRIER");
  line.SetDtr(false);
  EXPECT_FALSE(line.Carrier());
  EXPECT_EQ(ReadQuiet(sp.peer), "NO CARRIER");
  char b;
  EXPECT_EQ(read(sp.peer, &b, 1), 0);  // end of stream although the BBS holds a copy
  close(bbsCopy);
}

TEST_F(LineTest, StdioLineIsTheCallerOnStandardInputAndOutput) {
  SocketPair sp;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(sp.ours, 0);
    dup2(sp.ours, 1);
    close(sp.ours);
    Line line(ParseLineAddress("telnet:stdio"));
    if (!line.Open() || line.InputFd() != 0 || line.OutputFd() != 1) _exit(10);
    std::string keys;
    while (keys.find("end") == std::string::npos) {
      if (!line.Carrier()) _exit(11);
      int b = line.ReadByte();
      if (b >= 0)
        keys.push_back(char(b));
      else
        usleep(2000);
    }
    line.Send("got:" + keys);
    line.Close();
    // Standard input and output stay, blocking as they were handed over.
    if ((fcntl(0, F_GETFL) & O_NONBLOCK) || (fcntl(1, F_GETFL) & O_NONBLOCK)) _exit(12);
    _exit(0);
  }
  EXPECT_EQ(ReadQuiet(sp.peer), TelnetOffers());
  WriteAll(sp.peer, "ab\r\nend");
  EXPECT_EQ(ReadQuiet(sp.peer), "got:ab\rend");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- Serial device (a pseudo-terminal) ----

TEST_F(LineTest, PseudoTerminalIsARawSerialLine) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  Line line(ParseLineAddress(pty.slave));
  ASSERT_TRUE(line.Open());
  EXPECT_TRUE(line.Carrier());
  // Raw both ways: CR stays CR, LF stays LF, nothing is echoed.
  WriteAll(pty.master, "hi\r\x03\x1A\xFF");
  EXPECT_EQ(Receive(line, 50), "hi\r\x03\x1A\xFF");
  line.Send("\x1B[0m\nok\xFF");
  line.Flush();
  EXPECT_EQ(ReadQuiet(pty.master), "\x1B[0m\nok\xFF");
  struct termios t {};
  int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  EXPECT_EQ(t.c_cflag & HUPCL, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  close(fd);
  // The other side goes away: carrier is lost.
  close(pty.master);
  pty.master = -1;
  EXPECT_FALSE(line.Carrier());
  line.Send("nobody");
  EXPECT_TRUE(line.Drained());
}

TEST_F(LineTest, PseudoTerminalHangsUpOnDtrLow) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  Line line(ParseLineAddress(pty.slave));
  ASSERT_TRUE(line.Open());
  line.SetDtr(false);
  EXPECT_FALSE(line.Carrier());
  EXPECT_EQ(GetWaitFd(WaitSource::Line), -1);
  pollfd p{pty.master, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 200), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
}

TEST_F(LineTest, SerialDeviceIsClosedAndReopenedAroundAProgram) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  Line line(ParseLineAddress(pty.slave));
  ASSERT_TRUE(line.Open());
  int fd = line.InputFd();
  line.Send("shell");
  line.Release();
  EXPECT_EQ(ReadQuiet(pty.master), "shell");
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  ASSERT_TRUE(line.Open());
  EXPECT_TRUE(line.Carrier());
  WriteAll(pty.master, "x");
  EXPECT_EQ(Receive(line, 50), "x");
}

// ---- TCP ----

struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
};

TEST_F(LineTest, TcpLineConnectsAtOpen) {
  Listener l;
  Line line(ParseLineAddress("telnet:tcp:127.0.0.1:" + std::to_string(l.port)));
  ASSERT_TRUE(line.Open()) << line.Error();
  int peer = accept(l.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(ReadQuiet(peer), TelnetOffers());
  // The connection reaches a program only when it is handed over, named
  // as the descriptor it is.
  EXPECT_NE(fcntl(line.InputFd(), F_GETFD) & FD_CLOEXEC, 0);
  CallerLine::HandOverLine h = line.HandOver();
  EXPECT_EQ(h.fd, line.InputFd());
  EXPECT_EQ(h.value, "telnet:fd:" + std::to_string(line.InputFd()));
  line.EndHandOver();
  EXPECT_GE(fcntl(line.InputFd(), F_GETFD), 0) << "the door's own descriptor stays";
  line.Release();
  ASSERT_TRUE(line.Open());  // the same connection, no second one
  pollfd p{l.fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 20), 0);
  WriteAll(peer, "hello\r\n");
  EXPECT_EQ(Receive(line), "hello\r");
  close(peer);
  EXPECT_FALSE(line.Carrier());
}

// A TCP connection handed to the door sends each block at once (no Nagle
// delay) while the door has it, and goes back as it came; the connection
// the door makes itself keeps TCP_NODELAY.
TEST_F(LineTest, HandedTcpConnectionSendsAtOnceWhileTheDoorHasIt) {
  auto noDelay = [](int fd) {
    int on = -1;
    socklen_t len = sizeof on;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len);
    return on != 0;
  };
  Listener l;
  int ours = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(l.port));
  ASSERT_EQ(connect(ours, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int peer = accept(l.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_FALSE(noDelay(ours));
  const int bbsCopy = dup(ours);  // the BBS still holds the connection
  {
    Line line(FdLine(ours));
    ASSERT_TRUE(line.Open()) << line.Error();
    EXPECT_TRUE(noDelay(ours));
    line.Release();
    EXPECT_FALSE(noDelay(ours)) << "a program run meanwhile gets it as the BBS gave it";
    ASSERT_TRUE(line.Open());
    EXPECT_TRUE(noDelay(ours));
    line.Send("bye");
    line.Close();  // closes our descriptor; the connection stands
  }
  EXPECT_FALSE(noDelay(bbsCopy));
  EXPECT_EQ(ReadQuiet(peer), "bye");
  close(peer);
  close(bbsCopy);

  Line own(ParseLineAddress("tcp:127.0.0.1:" + std::to_string(l.port)));
  ASSERT_TRUE(own.Open()) << own.Error();
  int accepted = accept(l.fd, nullptr, nullptr);
  EXPECT_TRUE(noDelay(own.OutputFd()));
  own.Close();
  close(accepted);
}

TEST_F(LineTest, RefusedConnectionDoesNotOpen) {
  int port;
  {
    Listener l;
    port = l.port;
  }
  Line line(ParseLineAddress("tcp:127.0.0.1:" + std::to_string(port)));
  EXPECT_FALSE(line.Open());
  EXPECT_NE(line.Error().find("refused"), std::string::npos) << line.Error();
}

}  // namespace
}  // namespace kf
