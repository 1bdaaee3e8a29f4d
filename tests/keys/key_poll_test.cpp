// The key poll: the caller's keys translated into PC keys, the local keys
// and the sysop-key dispatch, the queues' bounds and the pairing rule.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "core/frame.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "runtime/callercharset.h"
#include "runtime/com.h"
#include "runtime/comsetup.h"
#include "runtime/keys.h"
#include "runtime/slots.h"
#include "tests/support/fake_clock.h"
#include "tests/support/pty_terminal.h"
#include "tests/support/module_state.h"

namespace kf {
namespace {

// Feeds the key poll from both sides, through a pseudo-terminal opened as the console and a socket
// pair standing in as the caller's line, then checks the two queues in Keys() and what GetKey
// hands out. A test writes bytes with Send or TypeLocally, and KeyWaiting, PollAll or GetKey moves
// them into the queues, where an extended key is a zero byte followed by its scan code. The
// queues, slots, port and console are shared by the whole program, so the fixture resets them
// around its tests. Delays are measured on a fake clock in nanoseconds, hence the factor below.
constexpr int64_t kMs = 1000000;

// The sysop's terminal: a pseudo-terminal opened as the console once for
// the whole program, as a door opens its console once. Keys typed on it
// reach the key poll as they come from a real terminal.
test::PtyTerminal& SysopTerminal() {
  // The initialiser runs once, on first use, and the terminal is never deleted, so the console
  // stays open across tests. Both variables are set before ConsoleOpen is called.
  static test::PtyTerminal* terminal = [] {
    auto* t = new test::PtyTerminal;
    setenv("DOOR_CONSOLE", t->Path().c_str(), 1);
    setenv("TERM", "xterm-256color", 1);
    // A fatal assertion needs a function returning void, and this lambda returns a pointer.
    // ADD_FAILURE marks the running test as failed and carries on.
    if (!ConsoleOpen()) ADD_FAILURE() << "the console did not open on " << t->Path();
    return t;
  }();
  return *terminal;
}

void TypeLocally(std::string_view bytes) { SysopTerminal().Type(bytes); }

// The door is started and a caller sits on a socket pair as DOOR_COM1.
class CallerLine : public ::testing::Test {
 protected:
  void SetUp() override {
    kf::test::ResetRuntimeState();
    Frame().doorStarted = true;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The test keeps sv[0] and writes as the caller; the port gets the other end by number, for
    // example "fd:7" when sv[1] is 7.
    peer_ = sv[0];
    setenv("DOOR_COM1", ("fd:" + std::to_string(sv[1])).c_str(), 1);
    // The port as it always spoke; the character set has cases of its own.
    setenv("DOOR_CHARSET", "cp437", 1);
    ComSetPort(0);
    ComInit();
    // The variable has to be there only while the port opens. It belongs to the whole process, so
    // leaving it set would reach later tests.
    unsetenv("DOOR_CHARSET");
    // The console outlives each test, so keys an earlier one left unread are thrown away here,
    // until a negative result says there are none.
    while (ConsoleReadKey() >= 0) {
    }
  }
  void TearDown() override {
    // The fake clock is a local variable of the test body and is gone by now. It must be unhooked
    // before anything below can ask for the time.
    SetClock(nullptr);
    ComDeinit();
    close(peer_);
    unsetenv("DOOR_COM1");
    Frame().doorStarted = false;
    kf::test::ResetRuntimeState();
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Polls until everything sent has been taken from the line.
  void PollAll(int polls = 40) {
    // A fixed count rather than a wait for a key, because some input, such as a lone NUL, queues
    // nothing and such a wait would not end.
    for (int i = 0; i < polls; ++i) KeyWaiting();
  }
  // Stays -1 if SetUp fails before the pair exists. TearDown runs even then, and close(-1) merely
  // returns an error.
  int peer_ = -1;
};

struct RemoteCase {
  // Becomes the end of the test's name, so it must be unique in its table and hold nothing but
  // letters, digits and underscores.
  const char* name;
  // A std::string with its own length, since some cases contain NUL bytes that would end a C
  // string early.
  std::string received;
  std::string queued;
};
// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const RemoteCase& c, std::ostream* os) { *os << c.name; }


// CallerLine already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RemoteTranslation : public CallerLine, public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(RemoteTranslation, QueuesThePcKey) {
  // Cases that stop in the middle of an escape sequence wait for more bytes; on this clock that
  // costs no real time.
  FakeClock clock;
  SetClock(&clock);
  Send(GetParam().received);
  PollAll();
  EXPECT_EQ(Keys().remoteKeys, GetParam().queued);
  EXPECT_TRUE(Keys().localKeys.empty());
}

// The zero is built by count because the literal "\0" would convert to an empty string. Ext(72) is
// the two bytes 0x00 0x48.
std::string Ext(int scan) { return std::string(1, '\0') + char(scan); }

// The trailing x in the dropped sequences shows where dropping stops: of "\x1b[200~x" everything
// up to the ~ goes and x stays. In "mixed", five characters and codes become six queued bytes: a,
// 0 and 72, b, 0 and 83.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoteTranslation,
    ::testing::Values(
        RemoteCase{"up", "\x1b[A", Ext(72)},
        RemoteCase{"down", "\x1b[B", Ext(80)},
        RemoteCase{"right", "\x1b[C", Ext(77)},
        RemoteCase{"left", "\x1b[D", Ext(75)},
        RemoteCase{"home", "\x1b[H", Ext(71)},
        RemoteCase{"end", "\x1b[K", Ext(79)},
        RemoteCase{"shift_tab", "\x1b[Z", Ext(15)},
        // The editing keys of Unix terminals (xterm, tmux, PuTTY).
        RemoteCase{"delete_vt220", "\x1b[3~", Ext(83)},
        RemoteCase{"insert_vt220", "\x1b[2~", Ext(82)},
        RemoteCase{"home_vt220", "\x1b[1~", Ext(71)},
        RemoteCase{"home_ss3", "\x1bOH", Ext(71)},
        RemoteCase{"end_vt220", "\x1b[4~", Ext(79)},
        RemoteCase{"end_ss3", "\x1bOF", Ext(79)},
        RemoteCase{"end_xterm", "\x1b[F", Ext(79)},
        RemoteCase{"page_up", "\x1b[5~", Ext(73)},
        RemoteCase{"page_down", "\x1b[6~", Ext(81)},
        RemoteCase{"application_up", "\x1bOA", Ext(72)},
        RemoteCase{"application_down", "\x1bOB", Ext(80)},
        RemoteCase{"application_right", "\x1bOC", Ext(77)},
        RemoteCase{"application_left", "\x1bOD", Ext(75)},
        RemoteCase{"ctrl_right_with_modifier", "\x1b[1;5C", Ext(116)},
        RemoteCase{"linux_console_f1", "\x1b[[A", Ext(59)},
        // Sequences that are no key of ours never reach a field.
        RemoteCase{"unknown_csi_dropped_whole", "\x1b[200~x", "x"},
        RemoteCase{"unknown_csi_with_intermediate", "\x1b[1 qx", "x"},
        RemoteCase{"unknown_ss3_dropped", "\x1bOzx", "x"},
        RemoteCase{"csi_cut_short_by_enter", "\x1b[3\r", "\r"},
        RemoteCase{"esc_o_then_digit", "\x1bO5", "\x1bO5"},
        RemoteCase{"esc_then_other", "\x1bx", "\x1bx"},
        RemoteCase{"esc_esc", "\x1b\x1b", "\x1b\x1b"},
        RemoteCase{"esc_second_not_translated", "\x1b\x01", "\x1b\x01"},
        RemoteCase{"ctrl_a_ctrl_left", "\x01", Ext(115)},
        RemoteCase{"ctrl_c_page_down", "\x03", Ext(81)},
        RemoteCase{"ctrl_f_ctrl_right", "\x06", Ext(116)},
        RemoteCase{"ctrl_g_delete", "\x07", Ext(83)},
        RemoteCase{"ctrl_r_page_up", "\x12", Ext(73)},
        RemoteCase{"ctrl_v_insert", "\x16", Ext(82)},
        RemoteCase{"del_delete", "\x7f", Ext(83)},
        RemoteCase{"ctrl_s_kept", "\x13", "\x13"},
        RemoteCase{"ctrl_d_kept", "\x04", "\x04"},
        RemoteCase{"ctrl_e_kept", "\x05", "\x05"},
        RemoteCase{"ctrl_x_kept", "\x18", "\x18"},
        RemoteCase{"backspace_kept", "\x08", "\x08"},
        RemoteCase{"enter_kept", "\r", "\r"},
        RemoteCase{"high_character_kept", "\x82\xff", "\x82\xff"},
        RemoteCase{"nul_pair", std::string("\0P", 2), Ext(80)},
        RemoteCase{"nul_nul", std::string("\0\0", 2), std::string("\0\0", 2)},
        RemoteCase{"lone_nul_dropped", std::string("\0", 1), ""},
        RemoteCase{"mixed", "a\x1b[Ab\x7f", "a" + Ext(72) + "b" + Ext(83)}),
    [](const auto& info) { return std::string(info.param.name); });

// What the caller's bytes become under DOOR_CHARSET and DOOR_DEL (on a
// line that is not telnet, whose terminal does not answer the cursor-
// position test, so auto means code page 437).
struct CharsetCase {
  const char* name;
  const char* charset;  // DOOR_CHARSET, nullptr: not set
  const char* del;      // DOOR_DEL
  std::string received;
  std::string queued;
};
void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }

class CharsetTranslation : public CallerLine, public ::testing::WithParamInterface<CharsetCase> {};

TEST_P(CharsetTranslation, QueuesTheCodePage437Key) {
  const CharsetCase& c = GetParam();
  for (auto [name, value] : {std::pair{"DOOR_CHARSET", c.charset}, std::pair{"DOOR_DEL", c.del}}) {
    // A null value removes the variable instead of setting it empty, so the default is tested even
    // if the surrounding environment defines it.
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  FakeClock clock;  // the test's 500 ms pass at once
  SetClock(&clock);
  // SetUp has already opened the port under cp437. That state is cleared so the decision is made
  // afresh from this case's variables.
  CallerCharset() = CallerCharsetState{};
  DecideCallerCharset(ComOpenLine());
  unsetenv("DOOR_CHARSET");
  unsetenv("DOOR_DEL");
  Send(c.received);
  PollAll();
  EXPECT_EQ(Keys().remoteKeys, c.queued);
}

// A complete character without a usable code page 437 form gives one question mark, so the
// three-byte and four-byte characters of "utf8_no_cp437_form" give two. Malformed or unfinished
// bytes give nothing. Literals such as "\xc3" "a" are split because a hex escape would otherwise
// take the a as another digit.
INSTANTIATE_TEST_SUITE_P(
    Table, CharsetTranslation,
    ::testing::Values(
        CharsetCase{"auto_plain_line_del_is_delete", nullptr, nullptr, "\x7f", Ext(83)},
        CharsetCase{"auto_plain_line_keeps_bytes", nullptr, nullptr, "\xc3\xa9", "\xc3\xa9"},
        CharsetCase{"cp437_del_is_delete", "cp437", nullptr, "a\x7f", "a" + Ext(83)},
        CharsetCase{"cp437_del_as_backspace", "cp437", "backspace", "a\x7f", "a\x08"},
        CharsetCase{"utf8_del_is_backspace", "utf8", nullptr, "a\x7f", "a\x08"},
        CharsetCase{"utf8_del_as_delete", "utf8", "delete", "a\x7f", "a" + Ext(83)},
        CharsetCase{"utf8_delete_key_still_delete", "utf8", nullptr, "\x1b[3~", Ext(83)},
        CharsetCase{"utf8_two_bytes", "utf8", nullptr, "\xc3\xa9t\xc3\xa9", "\x82t\x82"},
        CharsetCase{"utf8_three_bytes", "utf8", nullptr, "\xe2\x96\x91\xe2\x94\x80", "\xb0\xc4"},
        CharsetCase{"utf8_nbsp_is_255", "utf8", nullptr, "\xc2\xa0", "\xff"},
        CharsetCase{"utf8_no_cp437_form", "utf8", nullptr, "\xe2\x82\xac\xf0\x9f\x98\x80", "??"},
        CharsetCase{"utf8_control_glyph_is_no_key", "utf8", nullptr, "\xe2\x98\xba", "?"},
        CharsetCase{"utf8_cut_by_ascii", "utf8", nullptr, "\xc3" "a", "a"},
        CharsetCase{"utf8_cut_by_esc_sequence", "utf8", nullptr, "\xe2\x96\x1b[A", Ext(72)},
        CharsetCase{"utf8_stray_continuation", "utf8", nullptr, "\x80\xbf" "a", "a"},
        CharsetCase{"utf8_overlong", "utf8", nullptr, "\xc0\xaf\xe0\x80\xaf" "a", "a"},
        CharsetCase{"utf8_surrogate", "utf8", nullptr, "\xed\xa0\x80" "a", "a"},
        CharsetCase{"utf8_unfinished_at_the_end", "utf8", nullptr, "\xe2\x96", ""},
        CharsetCase{"bad_values_use_the_defaults", "latin1", "bs", "\x7f\xc3\xa9", Ext(83) + "\xc3\xa9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallerLine, LoneEscIsQueuedAfterAboutOneHundredMilliseconds) {
  FakeClock clock;
  SetClock(&clock);
  Send("\x1b");
  int64_t start = clock.MonotonicNs();
  // A single poll does the whole wait itself, so the clock's readings before and after it measure
  // the delay.
  KeyWaiting();
  int64_t waited = clock.MonotonicNs() - start;
  EXPECT_EQ(Keys().remoteKeys, "\x1b");
  EXPECT_GE(waited, 100 * kMs);
  EXPECT_LE(waited, 110 * kMs);
}

// Runs on the real clock because the other thread sleeps in real time. The gaps of 40 and 30 ms
// are each well below the 100 ms an ESC is held, so one poll collects the full arrow key.
TEST_F(CallerLine, CharacterAfterEscWithinTheDelayBelongsToIt) {
  Send("\x1b");
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    Send("[");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Send("A");
  });
  KeyWaiting();
  // Joined before the check, and necessarily before the thread object is destroyed, which would
  // otherwise end the program.
  later.join();
  EXPECT_EQ(Keys().remoteKeys, Ext(72));
}

TEST_F(CallerLine, ThirdCharacterIsAwaitedWhileTheGuardsRun) {
  FakeClock clock;
  SetClock(&clock);
  int checks = 0;
  Slots().checkCall = [&] {
    // The Z is sent from inside the guard's fourth run. If the wait for the third character did
    // not keep calling the guards, it would never arrive and no Shift-Tab would be queued.
    if (++checks == 4) Send("Z");
  };
  Send("\x1b[");
  KeyWaiting();
  EXPECT_EQ(Keys().remoteKeys, Ext(15));
  EXPECT_GE(checks, 4);
}

TEST_F(CallerLine, LocalModeDoesNotReadTheLine) {
  Com().localMode = true;
  Send("abc");
  EXPECT_FALSE(KeyWaiting());
  EXPECT_TRUE(Keys().remoteKeys.empty());
}

TEST_F(CallerLine, FloodStopsReadingAtTwoHundredFifty) {
  Send(std::string(1000, 'a'));
  PollAll(1000);
  EXPECT_EQ(Keys().remoteKeys.size(), 250u);
  // The rest waits on the line and comes once keys are taken.
  for (int i = 0; i < 10; ++i) GetKey();
  // Taking ten keys makes room again, and the line still holds hundreds of bytes to fill the queue
  // back up to 250.
  PollAll(20);
  EXPECT_EQ(Keys().remoteKeys.size(), 250u);
}

TEST_F(CallerLine, FloodOfSequencesAndNulsStaysBounded) {
  FakeClock clock;
  SetClock(&clock);
  std::string junk;
  // Each of the 300 items queues two bytes, which would come to 600 if nothing stopped the
  // reading.
  for (int i = 0; i < 300; ++i) junk += i % 3 == 0 ? "\x1b[Z" : i % 3 == 1 ? std::string("\0\0", 2) : "\x1b[A";
  Send(junk);
  PollAll(1000);
  EXPECT_GE(Keys().remoteKeys.size(), 250u);
  // The margin of two allows a last pair to go past 250 whole instead of being cut in half.
  EXPECT_LE(Keys().remoteKeys.size(), 252u);
}

TEST_F(CallerLine, KeysArrivingDuringPollDelayStayQueued) {
  FakeClock clock;
  SetClock(&clock);
  Send("hi");
  PollDelay(200);
  EXPECT_EQ(Keys().remoteKeys, "hi");
  EXPECT_EQ(GetKey(), 'h');
  EXPECT_FALSE(Keys().lastKeyLocal);
}

// --- local keys and the sysop-key dispatch --------------------------------

class LocalKeyboard : public CallerLine {};

TEST_F(LocalKeyboard, OrdinaryKeyIsQueued) {
  TypeLocally("q");
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(Keys().localKeys, "q");
}

TEST_F(LocalKeyboard, LoneLocalEscArrivesAfterFiftyMilliseconds) {
  FakeClock clock;
  SetClock(&clock);
  TypeLocally("\x1b");
  int64_t start = clock.MonotonicNs();
  // A local ESC is held for half as long as the caller's: 50 ms against 100.
  EXPECT_EQ(GetKey(), '\x1b');
  EXPECT_TRUE(Keys().lastKeyLocal);
  int64_t waited = clock.MonotonicNs() - start;
  EXPECT_GE(waited, 50 * kMs);
  EXPECT_LE(waited, 60 * kMs);
}

TEST_F(LocalKeyboard, ExtendedKeyGoesThroughTheDispatch) {
  std::vector<int> seen;
  // The slot receives the scan code without its zero byte. One poll follows each typed key, so the
  // three sequences are not read as one run of bytes.
  Slots().sysopKey = [&](uint8_t s) {
    seen.push_back(s);
    if (s == 16) return SysopKeyResult::Handled;  // Alt-Q
    if (s == 59) return SysopKeyResult::Drop;     // F1
    return SysopKeyResult::Queue;
  };
  TypeLocally("\x1bq");
  KeyWaiting();
  TypeLocally("\x1bOP");
  KeyWaiting();
  TypeLocally("\x1b[A");
  KeyWaiting();
  EXPECT_EQ(seen, (std::vector<int>{16, 59, 72}));
  // Only 72 was answered with Queue; Handled and Drop both leave nothing behind.
  EXPECT_EQ(Keys().localKeys, Ext(72));
}

TEST_F(LocalKeyboard, NoDispatchWhileAHotKeyProcedureRuns) {
  int calls = 0;
  Slots().sysopKey = [&](uint8_t) {
    ++calls;
    return SysopKeyResult::Handled;
  };
  // With the dispatch off, Alt-Q is not lost but queued as an ordinary pair, while F2 is still
  // discarded.
  Keys().sysopKeysEnabled = false;
  TypeLocally("\x1bq");  // Alt-Q
  KeyWaiting();
  TypeLocally("\x1b[12~");  // F2: never reaches a program
  KeyWaiting();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Keys().localKeys, Ext(16));
}

TEST_F(LocalKeyboard, CallerKeysAreNeverDispatched) {
  int calls = 0;
  Slots().sysopKey = [&](uint8_t) {
    ++calls;
    // Handled would swallow the key, so an arrow wrongly sent through here would also be missing
    // from remoteKeys below.
    return SysopKeyResult::Handled;
  };
  FakeClock clock;
  SetClock(&clock);
  Send("\x1b[A");
  PollAll();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Keys().remoteKeys, Ext(72));
}

TEST_F(LocalKeyboard, PollRunsGuardsFirstAndIdleCheckLast) {
  std::string order;
  bool queuedSeen = false;
  Slots().checkCall = [&] { order += "c"; };
  Slots().idleCheck = [&](bool queued) {
    order += "i";
    queuedSeen = queued;
  };
  EXPECT_FALSE(KeyWaiting());
  EXPECT_FALSE(queuedSeen);
  TypeLocally("x");
  EXPECT_TRUE(KeyWaiting());
  EXPECT_TRUE(queuedSeen);
  // Two polls, each running the guards and then the idle check, give "ci" twice.
  EXPECT_EQ(order, "cici");
}

// --- GetKey ------------------------------------------------------------------

TEST_F(LocalKeyboard, LocalKeyFirstButCallerPairNeverSeparated) {
  Com().localMode = true;
  Keys().localKeys = "x";
  Keys().remoteKeys = Ext(80);
  EXPECT_EQ(GetKey(), 'x');
  EXPECT_TRUE(Keys().lastKeyLocal);
  // This takes the zero of the caller's pair. From here the scan code is owed next, even though a
  // local key normally goes first.
  EXPECT_EQ(GetKey(), '\0');
  EXPECT_FALSE(Keys().lastKeyLocal);
  Keys().localKeys = "y";  // arrives between the two halves
  EXPECT_EQ(GetKey(), char(80));
  EXPECT_FALSE(Keys().lastKeyLocal);
  EXPECT_EQ(GetKey(), 'y');
  EXPECT_TRUE(Keys().lastKeyLocal);
}

TEST_F(LocalKeyboard, LocalExtendedKeyBeforeCallerKeys) {
  Com().localMode = true;
  Keys().localKeys = Ext(75);
  Keys().remoteKeys = "a";
  EXPECT_EQ(GetKey(), '\0');
  EXPECT_EQ(GetKey(), char(75));
  EXPECT_EQ(GetKey(), 'a');
}

TEST_F(LocalKeyboard, WaitForKeyInSkipsOtherKeysAndScanCodes) {
  Com().localMode = true;
  // The queue holds a, 0, y, Y, n. The a is not wanted, 0 and y go together as one extended key,
  // and Y is returned. Were the halves judged singly, the lower-case y would be returned instead.
  Keys().localKeys = "a" + Ext('y') + "Yn";  // the scan code 'y' is no key
  EXPECT_EQ(WaitForKeyIn("yYnN"), 'Y');
  EXPECT_EQ(Keys().localKeys, "n");
}

TEST_F(LocalKeyboard, FlushKeysEmptiesBothQueues) {
  Keys().localKeys = "abc";
  Keys().remoteKeys = "de" + Ext(72);
  // These bytes are still on the line when the flush starts, so one that read them into the queue
  // and left them there would fail.
  Send("fg");
  FlushKeys();
  EXPECT_TRUE(Keys().localKeys.empty());
  EXPECT_TRUE(Keys().remoteKeys.empty());
  EXPECT_FALSE(Keys().remotePairPending);
}

// --- before the door start-up ------------------------------------------------

TEST(KeysBeforeStartup, OnlyTheLocalKeyboardCounts) {
  // There is no fixture here, so the shared state is cleared by hand.
  Keys() = KeysState{};
  Slots() = RuntimeSlots{};
  Frame().doorStarted = false;
  int checks = 0;
  Slots().checkCall = [&] { ++checks; };
  EXPECT_FALSE(KeyWaiting());
  TypeLocally("\x1b[A");
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(GetKey(), '\0');
  EXPECT_EQ(GetKey(), char(72));
  EXPECT_TRUE(Keys().lastKeyLocal);
  // Neither the polls nor GetKey ran the guard while doorStarted was false.
  EXPECT_EQ(checks, 0);
  // The guard refers to the local counter, so it is removed before that variable goes out of
  // scope.
  Slots() = RuntimeSlots{};
}

}  // namespace
}  // namespace kf
