// The telnet codec on bytes alone: no descriptor, no socket.
#include "platform/telnetcodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/line_fixture.h"

using namespace std::string_literals;

namespace kf {
namespace {

using Kind = TelnetCodec::Event::Kind;

// Events as a short log: "DO 1", "SB 24 6" (option and size), "CMD 244".
std::string Log(const std::vector<TelnetCodec::Event>& events) {
  std::string out;
  for (const auto& e : events) {
    const char* name = e.kind == Kind::Command ? "CMD"
                       : e.kind == Kind::Will  ? "WILL"
                       : e.kind == Kind::Wont  ? "WONT"
                       : e.kind == Kind::Do    ? "DO"
                       : e.kind == Kind::Dont  ? "DONT"
                       : e.kind == Kind::Subnegotiation ? "SB"
                                                        : "ERROR";
    if (!out.empty()) out += ", ";
    out += std::string(name) + " " + std::to_string(e.code);
    if (e.kind == Kind::Subnegotiation) out += " " + std::to_string(e.data.size());
  }
  return out;
}

std::unique_ptr<TelnetCodec> Started() {
  auto codec = TelnetCodec::Create();
  EXPECT_TRUE(codec);
  EXPECT_EQ(codec->Offers(), test::TelnetOffers());
  return codec;
}

TEST(TelnetCodec, CallersBytesBecomeKeysAnswersAndEvents) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // as the reads cut them
    std::string keys;
    std::string answers;
    std::string events;
  };
  const Case cases[] = {
      {"CR LF cut between reads", {"ab\r", "\ncd"}, "ab\rcd", "", ""},
      {"CR NUL around a command", {"\r", "\xFF\xF1", "\0x"s}, "\rx", "", "CMD 241"},
      {"a doubled 0xFF cut", {"a\xFF", "\xFF" "b"}, "a\xFF" "b", "", ""},
      {"a question cut after each byte", {"\xFF", "\xFD", "\x18"}, "", "\xFF\xFC\x18", ""},
      {"window size refused", {"\xFF\xFB\x1F"}, "", "\xFF\xFE\x1F", ""},
      {"go-ahead suppression from the caller taken", {"\xFF\xFB\x03"}, "", "\xFF\xFD\x03", "WILL 3"},
      {"the caller agrees to every offer",
       {"\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00"s},
       "",
       "",
       "DO 1, DO 3, DO 0, WILL 0"},
      {"a terminal type told", {"\xFF\xFA\x18\x00xt"s, "erm\xFF", "\xF0" "k"s}, "k", "", "SB 24 6"},
      {"interrupt and no-operation", {"a\xFF\xF4" "b\xFF\xF1"}, "ab", "", "CMD 244, CMD 241"},
      // Its option is 255 and its data the start of another one.
      {"a subnegotiation of option 255", {"\xFF\xFA\xFF\xFA\x56\xFF\xF0" "k"}, "k", "", "SB 255 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = Started();
    TelnetCodec::Decoded d;
    for (const std::string& piece : c.pieces) codec->Receive(piece, &d);
    EXPECT_EQ(d.keys, c.keys);
    EXPECT_EQ(d.answers, c.answers);
    EXPECT_EQ(Log(d.events), c.events);
  }
}

// A subnegotiation is taken whole at its IAC SE, however the reads cut it;
// one longer than the codec keeps is dropped whole, up to its IAC SE: none
// of its bytes become keys, and what follows it is read as before.
TEST(TelnetCodec, SubnegotiationsAreTakenWholeOrDroppedWhole) {
  const size_t kMax = TelnetCodec::kSubnegotiationMax;
  const std::string head = "\xFF\xFA\x18\x00"s;  // IAC SB TERMINAL-TYPE IS
  const std::string se = "\xFF\xF0";
  // Data that would be keys (and bells at a field) if any of it leaked.
  auto body = [](size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) s.push_back(i % 5 == 0 ? '\a' : char('a' + i % 26));
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string keys;
    std::string events;
  };
  const Case cases[] = {
      {"one that fits", "a" + head + body(30) + se + "b", "ab", "SB 24 31"},
      {"the longest that fits", "a" + head + body(kMax - 2) + se + "b", "ab", "SB 24 " + std::to_string(kMax - 1)},
      {"one byte too long", "a" + head + body(kMax - 1) + se + "b", "ab", "ERROR 0"},
      {"20 000 bytes", "a" + head + body(20000) + se + "b\rc", "ab\rc", "ERROR 0"},
      {"a doubled 0xFF inside", head + "x\xFF\xFFy" + se + "k", "k", "SB 24 4"},
      {"a dropped one, then one that fits",
       head + body(5000) + se + "k" + head + "ok" + se + "\xFF\xF1", "k", "ERROR 0, SB 24 3, CMD 241"},
      {"ended by another command", head + "xy\xFF\xF1" "k", "k", "SB 24 3, CMD 241"},
      {"ended by a new one", head + "xy" + head + "z" + se + "k", "k", "SB 24 3, SB 24 2"},
      {"a too long one ended by a command", head + body(3000) + "\xFF\xF1" "k", "k", "ERROR 0, CMD 241"},
      {"endless", "a" + head + body(20000), "a", ""},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t(1), size_t(3), size_t(4096), c.bytes.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", read in pieces of " + std::to_string(piece));
      auto codec = Started();
      TelnetCodec::Decoded d;
      for (size_t at = 0; at < c.bytes.size(); at += piece) codec->Receive(c.bytes.substr(at, piece), &d);
      EXPECT_EQ(d.keys, c.keys);
      EXPECT_EQ(d.answers, "");
      EXPECT_EQ(Log(d.events), c.events);
    }
  }
}

// A terminal type answer too long to keep is no answer: the question stays
// open, and a later answer that fits is taken.
TEST(TelnetCodec, TerminalTypeTooLongToKeepIsNoAnswer) {
  auto codec = TelnetCodec::Create(true);
  ASSERT_TRUE(codec);
  codec->Offers();
  TelnetCodec::Decoded d;
  codec->Receive("\xFF\xFB\x18\xFF\xFA\x18\x00"s + std::string(5000, 'v') + "\xFF\xF0", &d);
  EXPECT_EQ(codec->TerminalTypeState(), TelnetCodec::TerminalType::Asked);
  codec->Receive("\xFF\xFA\x18\x00" "ansi-bbs\xFF\xF0"s, &d);
  EXPECT_EQ(codec->TerminalTypeState(), TelnetCodec::TerminalType::Answered);
  EXPECT_EQ(codec->TerminalTypeName(), "ansi-bbs");
  EXPECT_EQ(d.keys, "");
}

// Asking for the terminal type (RFC 1091): DO TERMINAL-TYPE with the
// offers; a terminal that agrees is asked for its name (SB 24 SEND) and
// its answer (SB 24 IS name) kept.
TEST(TelnetCodec, TerminalTypeIsAskedForAndKept) {
  using TT = TelnetCodec::TerminalType;
  const std::string kDo = "\xFF\xFD\x18", kSend = "\xFF\xFA\x18\x01\xFF\xF0"s;
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string answers;
    TT state;
    std::string type;
  };
  const Case cases[] = {
      {"agrees, then names itself", {"\xFF\xFB\x18", "\xFF\xFA\x18\x00xterm-256color\xFF\xF0"s}, kSend,
       TT::Answered, "xterm-256color"},
      {"answer cut into bytes", {"\xFF\xFB\x18\xFF\xFA\x18"s, "\x00"s, "ANSI\xFF", "\xF0"}, kSend, TT::Answered,
       "ANSI"},
      {"refuses", {"\xFF\xFC\x18"}, "", TT::Refused, ""},
      {"agrees, then gives an empty name", {"\xFF\xFB\x18\xFF\xFA\x18\x00\xFF\xF0"s}, kSend, TT::Refused, ""},
      {"silent", {"abc"}, "", TT::Asked, ""},
      {"a name longer than 40 is cut", {"\xFF\xFB\x18\xFF\xFA\x18\x00"s + std::string(60, 'v') + "\xFF\xF0"},
       kSend, TT::Answered, std::string(40, 'v')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = TelnetCodec::Create(true);
    ASSERT_TRUE(codec);
    EXPECT_EQ(codec->Offers(), test::TelnetOffers() + kDo);
    EXPECT_EQ(codec->TerminalTypeState(), TT::Asked);
    TelnetCodec::Decoded d;
    for (const std::string& piece : c.pieces) codec->Receive(piece, &d);
    EXPECT_EQ(d.answers, c.answers);
    EXPECT_EQ(codec->TerminalTypeState(), c.state);
    EXPECT_EQ(codec->TerminalTypeName(), c.type);
  }
}

TEST(TelnetCodec, WithoutAskingTheTerminalTypeIsRefusedLikeAnyOption) {
  auto codec = Started();
  TelnetCodec::Decoded d;
  codec->Receive("\xFF\xFB\x18\xFF\xFA\x18\x00xterm\xFF\xF0"s, &d);
  EXPECT_EQ(d.answers, "\xFF\xFE\x18");  // DONT
  EXPECT_EQ(codec->TerminalTypeState(), TelnetCodec::TerminalType::NotAsked);
  EXPECT_EQ(codec->TerminalTypeName(), "");
}

// A caller's start of compression (MCCP2, option 86) is not taken: the
// option is refused, and what follows stays the bytes that came. Also when
// the start comes after a subnegotiation broken off by a command, or hides
// behind a well-formed ENVIRON one broken off (libtelnet loses the command
// that breaks that off and takes the next byte as the command).
TEST(TelnetCodec, ACallersCompressionStartIsNotTaken) {
  // 80 000 zero bytes deflated with zlib, as an MCCP2 stream starts.
  std::string bomb = "\x78\xda\xed\xc1\x81\x00\x00\x00\x00\xc3\xa0\xf9\x53\x1f\xe0\x0a\x55\x01"s;
  bomb += std::string(76, '\0') + "\xc0\x1b\x38\x8f\x00\x01"s;
  const std::string marker = "\xFF\xFA\x56\xFF\xF0"s;
  const std::vector<std::string> starts = {
      marker,
      "\xFF\xFA\x18\x00xt\xFF\xFB\x01"s + marker,
      "\xFF\xFA\x24\x00\x00\xFF\xFA\xFA\x56\xFF\xF0"s,   // ENVIRON IS VAR
      "\xFF\xFA\x27\x00\x03\xFF\xFA\xFA\x56\xFF\xF0"s,   // NEW-ENVIRON IS USERVAR
  };
  for (size_t k = 0; k < starts.size(); ++k) {
    for (const std::string& after : {"plain text"s, bomb}) {
      SCOPED_TRACE("start " + std::to_string(k) + ", " + std::to_string(after.size()) + " bytes after it");
      auto codec = Started();
      TelnetCodec::Decoded d;
      codec->Receive(starts[k], &d);
      d.keys.clear();
      codec->Receive(after, &d);
      // Sizes first: inflated, the stream would be 80 000 keys.
      EXPECT_EQ(d.keys.size(), after.size());
      EXPECT_TRUE(d.keys == after);
    }
  }
}

TEST(TelnetCodec, TextGetsItsIacDoubled) {
  std::string out = "kept";
  TelnetCodec::Encode("a\xFF\xFF" "b\xFF", &out);
  EXPECT_EQ(out, "kepta\xFF\xFF\xFF\xFF" "b\xFF\xFF");
  out.clear();
  TelnetCodec::Encode(std::string(1, '\0') + "plain", &out);
  EXPECT_EQ(out, "\0plain"s);
}

// A purge keeps the commands of the output not yet written and completes
// the one that is partly written, wherever the last write stopped: what the
// caller's decoder then reads holds every command of the output and a
// beginning of its text.
TEST(TelnetCodec, PurgeKeepsEveryCommandWhereverTheWriteStopped) {
  std::string out;
  TelnetCodec::Encode("hi\xFF", &out);
  out += "\xFF\xFC\x18";                      // WONT TERMINAL-TYPE
  TelnetCodec::Encode("x\xFFy", &out);
  out += "\xFF\xFA\x18\x00" "AB\xFF\xF0"s;    // a subnegotiation
  out += "\xFF\xF1";                          // NOP
  TelnetCodec::Encode("tail", &out);

  auto decode = [](const std::string& bytes) {
    auto caller = TelnetCodec::Create();
    TelnetCodec::Decoded d;
    caller->Receive(bytes, &d);
    return d;
  };
  const TelnetCodec::Decoded whole = decode(out);
  ASSERT_EQ(Log(whole.events), "SB 24 3, CMD 241");
  for (size_t cut = 0; cut <= out.size(); ++cut) {
    SCOPED_TRACE("written up to " + std::to_string(cut));
    auto codec = TelnetCodec::Create();
    codec->Written(std::string_view(out).substr(0, cut));
    std::string kept = codec->CommandsOf(std::string_view(out).substr(cut));
    TelnetCodec::Decoded seen = decode(out.substr(0, cut) + kept);
    EXPECT_EQ(Log(seen.events), Log(whole.events));
    EXPECT_EQ(whole.keys.substr(0, seen.keys.size()), seen.keys);
    // Nothing of the text not yet written is kept, only what completes the
    // doubled 0xFF half written.
    EXPECT_LE(seen.keys.size(), decode(out.substr(0, cut + 1)).keys.size());
    EXPECT_EQ(kept.find_first_of("hixytail"), std::string::npos);
    const std::string sent = out.substr(0, cut) + kept;
    for (std::string command : {"\xFF\xFC\x18"s, "\xFF\xFA\x18\x00" "AB\xFF\xF0"s, "\xFF\xF1"s})
      EXPECT_NE(sent.find(command), std::string::npos);
  }
}

}  // namespace
}  // namespace kf
