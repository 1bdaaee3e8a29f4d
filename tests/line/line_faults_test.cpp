// The caller's line when its system calls are interrupted, come back short
// or fail: EINTR is tried again, a short count is completed, and the caller
// gets exactly the bytes an undisturbed line sends; a failing line is a lost
// carrier.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/line.h"
#include "platform/wait.h"
#include "tests/support/line_fixture.h"
#include "tests/support/fault_plan.h"

using namespace std::string_literals;

namespace kf {
namespace {

using test::Fault;
using test::FaultPlan;
using test::ReadCount;
using test::ReadQuiet;
using test::SysCall;
using test::WriteAll;

// The three ways a line's bytes travel: send() on a socket, with and
// without telnet, and write() on a terminal.
enum class Kind { Socket, Telnet, Pty };
const char* Name(Kind k) { return k == Kind::Socket ? "socket" : k == Kind::Telnet ? "telnet" : "pty"; }

// A caller on a line of one kind: peer is the caller's end.
class Caller {
 public:
  explicit Caller(Kind kind) : kind_(kind) {
    if (kind == Kind::Pty) {
      master_ = posix_openpt(O_RDWR | O_NOCTTY);
      if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
        line_ = std::make_unique<Line>(ParseLineAddress(ptsname(master_)));
      peer = master_;
    } else {
      line_ = std::make_unique<Line>(
          ParseLineAddress((kind == Kind::Telnet ? "telnet:fd:" : "fd:") + std::to_string(sp_.ours)));
      peer = sp_.peer;
    }
  }
  ~Caller() {
    line_.reset();
    if (master_ >= 0) close(master_);
    SetWaitFd(WaitSource::Line, -1);
  }
  // Opens the line and takes the telnet offers off the caller's end.
  bool Open() {
    if (!line_ || !line_->Open()) return false;
    if (kind_ == Kind::Telnet) return ReadQuiet(peer) == test::TelnetOffers();
    return true;
  }
  Line& line() { return *line_; }
  int fd() const { return line_->OutputFd(); }
  // Text as the caller receives it.
  std::string Encoded(const std::string& text) const {
    if (kind_ != Kind::Telnet) return text;
    std::string out;
    TelnetCodec::Encode(text, &out);
    return out;
  }
  // Waits until the line has something to read, without taking it.
  bool Readable(int ms = 2000) {
    pollfd p{line_->InputFd(), POLLIN, 0};
    return poll(&p, 1, ms) == 1;
  }
  int peer = -1;

 private:
  Kind kind_;
  test::SocketPair sp_;
  int master_ = -1;
  std::unique_ptr<Line> line_;
};

std::string EveryByte(int times) {
  std::string s;
  for (int t = 0; t < times; ++t)
    for (int i = 0; i < 256; ++i) s.push_back(char(i));
  return s;
}

// Equal bytes; otherwise where they part, without printing them all.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << "; they part at byte " << at;
}

std::string Drain(Line& line) {
  std::string got;
  for (int b; (b = line.ReadByte()) >= 0;) got.push_back(char(b));
  return got;
}

// Takes keys until want arrived or 2 seconds passed.
std::string ReceiveKeys(Caller& c, size_t want) {
  std::string got;
  auto start = std::chrono::steady_clock::now();
  while (got.size() < want && test::MsSince(start) < 2000) {
    got += Drain(c.line());
    if (got.size() < want) c.Readable(20);
  }
  return got;
}

// Rules whose call and descriptor the test fills in.
struct FaultCase {
  const char* name;
  std::vector<Fault> rules;
};

void AddFor(FaultPlan& plan, const FaultCase& fc, SysCall call, int fd) {
  for (Fault f : fc.rules) {
    f.call = call;
    f.fd = fd;
    plan.Add(f);
  }
}

TEST(LineFaults, SentBytesArriveWholeAfterInterruptedAndShortWrites) {
  test::IgnoreSigpipe();
  const FaultCase faults[] = {
      {"EINTR once", {{.error = EINTR}}},
      {"EINTR three times", {{.times = 3, .error = EINTR}}},
      {"5 bytes short", {{.shortBy = 5}}},
      {"5 bytes short, then EINTR", {{.shortBy = 5}, {.nth = 2, .error = EINTR}}},
      {"a byte at a time", {{.times = 0, .atMost = 1}}},
  };
  // Short and long: a long text goes out in blocks while it is sent.
  const std::string texts[] = {"\xFF" "abc\xFF\r\n" + EveryByte(1), EveryByte(80)};
  for (Kind kind : {Kind::Socket, Kind::Telnet, Kind::Pty}) {
    for (const FaultCase& fc : faults) {
      for (const std::string& text : texts) {
        SCOPED_TRACE(std::string(Name(kind)) + ", " + fc.name + ", " + std::to_string(text.size()) +
                     " bytes");
        Caller c(kind);
        ASSERT_TRUE(c.Open());
        std::string want = c.Encoded(text);
        std::string got;
        std::thread reader([&] { got = ReadCount(c.peer, want.size(), 5000); });
        FaultPlan plan;
        AddFor(plan, fc, SysCall::Write, c.fd());
        c.line().Send(text);
        // A short text goes whole at the flush, which does not wait; a long
        // one needs the caller to read along.
        c.line().Flush();
        if (text.size() > Line::kOutputBlock) c.line().WaitDrained();
        reader.join();
        EXPECT_TRUE(SameBytes(got, want));
        EXPECT_GT(plan.Fired(0), 0);
        EXPECT_TRUE(c.line().Carrier());
        EXPECT_TRUE(c.line().Drained());
      }
    }
  }
}

TEST(LineFaults, ReceivedBytesArriveWholeAfterInterruptedAndShortReads) {
  test::IgnoreSigpipe();
  const FaultCase faults[] = {
      {"EINTR once", {{.error = EINTR}}},
      {"EINTR twice", {{.times = 2, .error = EINTR}}},
      {"a byte at a time", {{.times = 0, .atMost = 1}}},
      {"two bytes at a time", {{.times = 0, .atMost = 2}}},
  };
  for (Kind kind : {Kind::Socket, Kind::Telnet, Kind::Pty}) {
    for (const FaultCase& fc : faults) {
      SCOPED_TRACE(std::string(Name(kind)) + ", " + fc.name);
      Caller c(kind);
      ASSERT_TRUE(c.Open());
      // For telnet: CR LF, an escaped 0xFF, a question that wants an answer
      // and a subnegotiation, each cut wherever the reads cut them.
      std::string sent = kind == Kind::Telnet
                             ? "ab\r\ncd\xFF\xFF" "e\xFF\xFD\x18" "f\xFF\xFA\x18\x00xterm\xFF\xF0" "g\r\0h"s
                             : "ab\r\ncd\xFF" "e\x1B[A\0z"s;
      std::string keys = kind == Kind::Telnet ? "ab\rcd\xFF" "efg\rh"s : sent;
      FaultPlan plan;
      AddFor(plan, fc, SysCall::Read, c.line().InputFd());
      WriteAll(c.peer, sent);
      ASSERT_TRUE(c.Readable());
      // The first look finds the key although the read was interrupted.
      EXPECT_TRUE(c.line().DataWaiting());
      EXPECT_EQ(ReceiveKeys(c, keys.size()), keys);
      EXPECT_GT(plan.Fired(0), 0);
      if (kind == Kind::Telnet) {
        EXPECT_EQ(ReadQuiet(c.peer), "\xFF\xFC\x18"s);  // WONT TERMINAL-TYPE
      }
      EXPECT_TRUE(c.line().Carrier());
    }
  }
}

TEST(LineFaults, AFailingLineIsALostCarrier) {
  test::IgnoreSigpipe();
  struct Case {
    const char* name;
    SysCall call;
    int error;
  };
  const Case cases[] = {
      {"read EIO", SysCall::Read, EIO},
      {"read ECONNRESET", SysCall::Read, ECONNRESET},
      {"write EPIPE", SysCall::Write, EPIPE},
      {"write EIO", SysCall::Write, EIO},
  };
  for (Kind kind : {Kind::Socket, Kind::Pty}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(Name(kind)) + ", " + k.name);
      Caller c(kind);
      ASSERT_TRUE(c.Open());
      WriteAll(c.peer, "typed");
      ASSERT_TRUE(c.Readable());
      ASSERT_TRUE(c.line().DataWaiting());
      FaultPlan plan({{.call = k.call, .fd = c.fd(), .times = 0, .error = k.error}});
      WriteAll(c.peer, "more");
      ASSERT_TRUE(c.Readable());
      c.line().Send("lost");
      c.line().Flush();
      // While what it read waits to be taken, the line is looked at again
      // a millisecond after its last look at the latest.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      EXPECT_FALSE(c.line().Carrier());
      EXPECT_GT(plan.Fired(0), 0);
      // What was read before stays; the silent line sends nothing more.
      EXPECT_EQ(Drain(c.line()).substr(0, 5), "typed");
      int writes = plan.Calls(SysCall::Write, c.fd());
      c.line().Send(std::string(100000, 'x'));
      c.line().WaitDrained();
      EXPECT_TRUE(c.line().Drained());
      EXPECT_EQ(plan.Calls(SysCall::Write, c.fd()), writes);
    }
  }
}

TEST(LineFaults, PurgeCompletesATelnetCommandCutByAShortWrite) {
  test::IgnoreSigpipe();
  // The answer to the caller's DO TERMINAL-TYPE is cut after each of its
  // bytes in turn; the line then takes nothing until the purge.
  for (size_t cut = 1; cut <= 2; ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut));
    Caller c(Kind::Telnet);
    ASSERT_TRUE(c.Open());
    FaultPlan plan({{.call = SysCall::Write, .fd = c.fd(), .atMost = cut},
                    {.call = SysCall::Write, .fd = c.fd(), .nth = 2, .error = EAGAIN}});
    WriteAll(c.peer, "\xFF\xFD\x18"s);
    ASSERT_TRUE(c.Readable());
    c.line().DataWaiting();
    c.line().Send("text\xFF" "more");
    c.line().Purge();
    c.line().Flush();
    EXPECT_EQ(ReadQuiet(c.peer), "\xFF\xFC\x18"s);  // the command whole, no text
    EXPECT_EQ(plan.Fired(0), 1);
    EXPECT_EQ(plan.Fired(1), 1);
  }
}

}  // namespace
}  // namespace kf
