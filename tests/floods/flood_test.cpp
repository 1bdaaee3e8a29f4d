// Floods of bytes the door reads and ignores, at a field and at a wait for
// one key, in this process with the caller on a socket pair (telnet or not)
// and the text codes in the channel as the door has them. The caller has
// typed everything before the wait begins, so that the flood lies in the
// line's buffers in blocks, as it does when a caller floods the door.
//
// A flood with keys inside it gives exactly the keys of the keys alone: the
// same code and text from the field, the same bytes to the caller, and the
// same key after the wait. Keys a field refuses ring their bells in the
// place where they ring one by one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/scancodes.h"
#include "runtime/callercharset.h"
#include "runtime/comsetup.h"
#include "runtime/editline.h"
#include "runtime/guardstate.h"
#include "tests/support/caller.h"
#include "tests/support/display_fixture.h"

namespace kf::test {
namespace {

using namespace std::string_literals;

constexpr int64_t kSecond = 1000000000;

// What a wait gave: the code and text of a field (or the key of a one-key
// wait), the bytes the caller received meanwhile, and the next key after it.
struct Outcome {
  char code = 0;
  std::string text;
  std::string sent;
  char next = 0;
  bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "code " << int(o.code) << ", text \"" << o.text << "\", " << o.sent.size() << " bytes sent, next "
      << int(o.next);
}

class Floods : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  // The door's runtime with the caller's input already on the line.
  void Start(bool telnet, const std::string& input) {
    Stop();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    peer_ = sv[0];
    ours_ = sv[1];
    StartDoorRuntimeOn(ours_, telnet);
    // A wait that runs out of keys ends the test instead of waiting.
    const int64_t deadline = GetClock().MonotonicNs() + 3 * kSecond;
    Slots().checkCall = [deadline] {
      if (GetClock().MonotonicNs() > deadline) throw std::runtime_error("the wait ran out of keys");
    };
    MoveCursor(10, 5);
    ComFlush();
    ReadQuiet(peer_, 20);  // the telnet offers, the cursor move
    WriteAll(peer_, input);
  }
  void Stop() {
    if (peer_ < 0) return;
    RemoveOutputChannel();
    ComDeinit();
    ResetRuntime();
    ResetDoorState();
    ::unsetenv("DOOR_COM1");
    ::close(peer_);
    ::close(ours_);
    peer_ = ours_ = -1;
  }
  void Finish(Outcome* o) {
    ComFlush();
    o->sent = ReadQuiet(peer_, 20);
    o->next = GetKey();
  }

  // A field of 10 characters, letters and digits, ended by Enter, Up, Down
  // or Esc (as the questionnaire's fields are).
  Outcome AtField(bool telnet, const std::string& input, CharSet allowed = CharRange('0', 'z'),
                  const std::string& ending = "\r\x01\x02\x1b") {
    Outcome o;
    Start(telnet, input);
    o.code = EditLine(&o.text, 10, allowed, MakeCharSet(ending), '.');
    Finish(&o);
    return o;
  }
  Outcome AtKeyWait(bool telnet, const std::string& input) {
    Outcome o;
    Start(telnet, input);
    o.code = WaitForKeyIn("q");
    Finish(&o);
    return o;
  }

  int peer_ = -1, ours_ = -1;
};

// The keys with the flood before each of them, and a "Z" for after the
// wait.
std::string Flooded(const std::vector<std::string>& keys, const std::string& flood) {
  std::string s;
  for (const std::string& k : keys) s += flood + k;
  return s + "Z";
}
std::string Alone(const std::vector<std::string>& keys) { return Flooded(keys, ""); }

std::string Ext(uint8_t scan) { return std::string(1, key::kExtended) + char(scan); }

std::string Times(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Editing keys of a caller's terminal: letters, Left, Home, End,
// Backspace, ^V (insert), DEL (Delete), an extended key sent as 0 and its
// scan code (Right), and Enter.
const std::vector<std::string> kEditing = {"a", "b", "\x1b[D", "c", "\x1b[H", "x", "\x1b[F", "\b", "\x16",
                                           "y", "\x1b[H", "\x7f", "\0\x4d"s, "z", "\r"};

TEST_F(Floods, KeysInsideAFloodEditAFieldAsTheKeysAlone) {
  struct Case {
    const char* name;
    bool telnet;
    std::string flood;
    std::string enter;  // how Enter comes in the flooded input
  };
  const Case cases[] = {
      {"NUL pairs, more than a block", false, std::string(6000, '\0'), "\r"},
      {"a NUL pair", false, "\0\0"s, "\r"},
      {"sequences that are no key", false, Times("\x1b[5;7q\x1b[200~\x1b[?25h", 300), "\r"},
      {"NUL pairs and such sequences", false, Times("\0\0\x1b[5;7q"s, 700), "\r"},
      {"telnet commands", true, Times("\xFF\xF1", 3000), "\r\n"},
      {"telnet subnegotiations, one too long to keep", true,
       "\xFF\xFA\x18\x00"s + Times("~ab\a", 800) + "\xFF\xF0" + "\xFF\xFA\x1f\x00\x50\x00\x18\xFF\xF0"s, "\r\0"s},
      {"NUL pairs from a telnet caller", true, std::string(5000, '\0'), "\r\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome alone = AtField(c.telnet, Alone(kEditing));
    ASSERT_EQ(alone.code, '\r');
    ASSERT_EQ(alone.next, 'Z');
    std::vector<std::string> keys = kEditing;
    keys.back() = c.enter;
    EXPECT_EQ(AtField(c.telnet, Flooded(keys, c.flood)), alone);
  }
}

// Keys a field refuses ring a bell each, in the place where they ring one by
// one: after the echo of the key before them, before the echo of the key
// after them.
TEST_F(Floods, RefusedKeysInAFloodRingTheirBellsInPlace) {
  const CharSet digits = CharRange('0', '9');
  const Outcome first = AtField(false, "1\rZ", digits);
  const Outcome both = AtField(false, "12\rZ", digits);
  ASSERT_EQ(both.sent.substr(0, first.sent.size()), first.sent);
  for (const std::string& refused : {"x"s, "x~!"s, "ab\x02"s /* ^B is Down, in the ending: not refused */}) {
    SCOPED_TRACE(refused);
    const std::string flood = Times(refused, 2000);
    const Outcome got = AtField(false, "1" + flood + "2\rZ", digits);
    if (refused.find('\x02') != std::string::npos) {
      EXPECT_EQ(got.code, editend::kDown);  // the first ^B ended the field
      EXPECT_EQ(got.sent, first.sent + "\a\a");
      EXPECT_EQ(got.next, 'a');
      continue;
    }
    EXPECT_EQ(got.code, '\r');
    EXPECT_EQ(got.text, "12");
    EXPECT_EQ(got.sent, first.sent + std::string(flood.size(), '\a') + both.sent.substr(first.sent.size()));
    EXPECT_EQ(got.next, 'Z');
  }
}

// Left with the cursor at the start of a field changes nothing, unless the
// field ends on it: then the first Left ends it and the others stay queued
// for whatever reads keys next.
TEST_F(Floods, KeysThatChangeNothingAreTakenOnlyWhileTheyDo) {
  const std::string lefts = Times("\x1b[D", 2000);
  EXPECT_EQ(AtField(false, lefts + "x\rZ"), AtField(false, "x\rZ"));
  const Outcome ends = AtField(false, lefts + "x\rZ", CharRange('0', 'z'), "\r\x04");
  EXPECT_EQ(ends.code, editend::kLeftAtStart);
  EXPECT_EQ(ends.sent, "..........\x1b[10D");  // the empty field drawn, nothing after it
  EXPECT_EQ(ends.next, key::kExtended);
  EXPECT_EQ(GetKey(), char(scan::kLeft));
}

// A wait for one key drops every other key, in a block as one by one: the
// key it waits for and the one after it come through.
TEST_F(Floods, AWaitForOneKeyTakesItThroughAFlood) {
  struct Case {
    const char* name;
    bool telnet;
    std::string flood;
  };
  const Case cases[] = {
      {"CR LF and CR NUL from a telnet caller", true, Times("\r\n\r\0"s, 3000)},
      {"letters and cursor keys", false, Times("abc\x1b[A\x01", 1500)},
      {"NUL pairs", false, std::string(6000, '\0')},
  };
  const Outcome alone = AtKeyWait(false, "qZ");
  ASSERT_EQ(alone.code, 'q');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AtKeyWait(c.telnet, c.flood + "q" + "Z"), alone);
  }
}

// Key sequences give the same keys whether their bytes come one by one
// (each waited for) or lie whole in what the line has read.
TEST_F(Floods, KeySequencesGiveTheSameKeysHeldOrComingOneByOne) {
  const std::string input = "\x1b[D\x1b[1;5C\x1b[[A\x1bOP\x1bOx\x1bx\x1b[1\x01\x1b[5;7q\x1b[?25h\x1b[" +
                            std::string(40, '1') + "A\x1b[200~k\x1bO\x1b[Z#";
  auto keys = [this, &input](bool oneByOne) {
    Start(false, oneByOne ? "" : input);
    std::thread typist;
    if (oneByOne) {
      typist = std::thread([this, &input] {
        for (char c : input) {
          WriteAll(peer_, std::string(1, c));
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    }
    std::string got;
    while (got.empty() || got.back() != '#') got.push_back(GetKey());
    if (typist.joinable()) typist.join();
    return got;
  };
  const std::string held = keys(false);
  // ESC O x is no key; of the overlong sequence 33 bytes after ESC [ go.
  EXPECT_EQ(held, Ext(scan::kLeft) + Ext(scan::kCtrlRight) + Ext(scan::kF1) + Ext(scan::kF1) + "\x1bx" +
                      Ext(scan::kCtrlLeft) + "1111111A" + "k" + "\x1bO" + Ext(scan::kShiftTab) + "#");
  EXPECT_EQ(keys(true), held);
}

}  // namespace
}  // namespace kf::test
