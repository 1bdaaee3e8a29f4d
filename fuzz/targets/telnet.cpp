// The telnet codec on its own: whatever a caller's telnet client sends, in
// pieces of any size, as the line reads it.
//
// The keys are the caller's data bytes as RFC 854 has them (IAC IAC one
// 0xFF, every command and subnegotiation gone, CR LF and CR NUL one CR),
// worked out here byte by byte. The answers are whole negotiation commands,
// or the request for the terminal's name while it is asked for; each
// answers a command of the caller for its option (no answer without a
// question: a caller gets no more than it asks for), and the codec agrees
// only to what it offers: WILL for echo, go-ahead suppression and binary,
// DO for go-ahead suppression, binary and, while asking, the terminal type.
// What the codec keeps stays small however long the caller goes on: the
// heap it holds between pieces is at most about a subnegotiation's buffer,
// and a piece gives no more keys than it has bytes and a few events a byte
// at most. A terminal's name is at most 40 characters.
//
// A subnegotiation longer than the codec keeps also gives no keys, up to
// its IAC SE.
//
// Input: a mode byte (bit 0 ask for the terminal type; bits 1-3 the piece
// size; bit 4 the middle part repeated), a repeat count when repeated, then
// the caller's bytes: a head, the mark "\xfeTN\xfe", a middle part, the
// mark, a tail (without marks, all of it is the head).
// Dictionary: dict/telnet.dict
#include <map>
#include <string>
#include <vector>

#include "fuzz/support/harness.h"
#include "platform/telnetcodec.h"

using namespace kf;
using namespace kf::fuzz;

namespace {

constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDo = 253, kDont = 254;
constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24;
// What libtelnet buffers of one subnegotiation at most.
constexpr size_t kSbKept = 16384;
constexpr size_t kPieces[] = {1, 2, 3, 7, 64, 512, 4096, 1 << 20};

// RFC 854 on the caller's bytes.
struct Reference {
  enum class St { Data, Iac, Neg, Sb, SbData, SbIac } st = St::Data;
  uint8_t negCommand = 0;
  bool cr = false;
  std::string keys;
  std::map<uint8_t, int> questions;  // negotiation commands received, by option

  void Key(uint8_t b) {
    if (cr) {
      cr = false;
      if (b == '\n' || b == 0) return;
    }
    if (b == '\r') cr = true;
    keys.push_back(char(b));
  }
  void AfterIac(uint8_t b) {
    if (b == kSb) {
      st = St::Sb;
    } else if (b >= kWill && b <= kDont) {
      negCommand = b;
      st = St::Neg;
    } else if (b == kIac) {
      Key(kIac);
      st = St::Data;
    } else {
      st = St::Data;  // a command without an option
    }
  }
  void Feed(uint8_t b) {
    switch (st) {
      case St::Data: if (b == kIac) st = St::Iac; else Key(b); break;
      case St::Iac: AfterIac(b); break;
      case St::Neg: ++questions[b]; st = St::Data; break;
      case St::Sb: st = St::SbData; break;
      case St::SbData: if (b == kIac) st = St::SbIac; break;
      case St::SbIac:
        if (b == kSe) {
          st = St::Data;
        } else if (b == kIac) {
          st = St::SbData;
        } else {
          AfterIac(b);  // the subnegotiation ends; the byte is a command
        }
        break;
    }
  }
};

// Checks the answers of one piece; counts them by option.
void CheckAnswers(const std::string& a, bool asking, std::map<uint8_t, int>* answered) {
  const std::string ttypeSend{char(kIac), char(kSb), char(kTtype), 1, char(kIac), char(kSe)};
  for (size_t i = 0; i < a.size();) {
    if (asking && a.compare(i, ttypeSend.size(), ttypeSend) == 0) {
      i += ttypeSend.size();
      continue;
    }
    FUZZ_CHECK(i + 3 <= a.size() && uint8_t(a[i]) == kIac && uint8_t(a[i + 1]) >= kWill,
               "an answer that is no negotiation at byte " + std::to_string(i));
    const uint8_t cmd = uint8_t(a[i + 1]), opt = uint8_t(a[i + 2]);
    if (cmd == kWill) FUZZ_CHECK(opt == kEcho || opt == kSga || opt == kBinary, "WILL " + std::to_string(opt));
    if (cmd == kDo)
      FUZZ_CHECK(opt == kSga || opt == kBinary || (asking && opt == kTtype), "DO " + std::to_string(opt));
    ++(*answered)[opt];
    i += 3;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8000) return -1;
  Input in(data, size);
  const uint8_t mode = in.Byte();
  const size_t repeat = (mode & 16) ? size_t(in.Byte()) * 16 + 1 : 1;
  const bool asking = mode & 1;
  const size_t piece = kPieces[(mode >> 1) & 7];
  std::string head = in.Until("\xfeTN\xfe");
  std::string middle = in.Until("\xfeTN\xfe");
  std::string bytes = head;
  for (size_t k = 0; k < repeat && bytes.size() < 70000; ++k) bytes += middle;
  bytes += in.Rest();

  auto codec = TelnetCodec::Create(asking);
  FUZZ_CHECK(codec != nullptr);
  (void)codec->Offers();
  Reference ref;
  for (char c : bytes) ref.Feed(uint8_t(c));

  std::string keys, answers;
  keys.reserve(bytes.size());
  answers.reserve(3 * bytes.size() + 64);
  std::map<uint8_t, int> answered;
  const size_t heapBefore = HeapInUse();
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view p = std::string_view(bytes).substr(at, piece);
    {
      // What a piece gives is the line's to take and gone after it.
      TelnetCodec::Decoded d;
      codec->Receive(p, &d);
      CheckAnswers(d.answers, asking, &answered);
      // A byte that ends a broken subnegotiation tells of the error, the
      // subnegotiation, what libtelnet found in it, and its own command.
      FUZZ_CHECK(d.keys.size() <= p.size() && d.events.size() <= 4 * p.size(),
                 "a piece of " + std::to_string(p.size()) + " gave " + std::to_string(d.keys.size()) +
                     " keys and " + std::to_string(d.events.size()) + " events");
      keys += d.keys;
      answers += d.answers;
    }
    const size_t now = HeapInUse();
    const size_t held = now > heapBefore ? now - heapBefore : 0;
    FUZZ_CHECK(held <= 3 * kSbKept + 8192, "the codec holds " + std::to_string(held) + " bytes");
  }
  FUZZ_CHECK(keys == ref.keys, "keys " + std::to_string(keys.size()) + ", RFC 854 " + std::to_string(ref.keys.size()));
  for (const auto& [opt, n] : answered)
    FUZZ_CHECK(n <= ref.questions[opt], "option " + std::to_string(opt) + " answered " + std::to_string(n) +
                                            " times for " + std::to_string(ref.questions[opt]) + " questions");
  FUZZ_CHECK(codec->TerminalTypeName().size() <= 40);
  if (codec->TerminalTypeState() == TelnetCodec::TerminalType::Answered)
    FUZZ_CHECK(asking && !codec->TerminalTypeName().empty());

  return 0;
}
