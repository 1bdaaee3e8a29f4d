// The sysop's terminal: the bytes a terminal sends (escape sequences,
// UTF-8, Esc and Alt keys) as the PC keys the door reads.
//
// Input: pieces, each a byte of delay (in milliseconds) before it, a length
// byte and the bytes.
// Dictionary: dict/consolekeys.dict
#include <string>

#include "fuzz/support/harness.h"
#include "platform/keydecoder.h"

using namespace kf;
using namespace kf::fuzz;

namespace {

constexpr int64_t kMs = 1000000;

// Takes every key waiting: characters, and extended keys whole.
void TakeKeys(ConsoleKeyDecoder& d) {
  while (d.Available()) {
    int k = d.Pop();
    FUZZ_CHECK(k >= 0 && k <= 255, "key " + std::to_string(k));
    if (k == 0) {
      int scan = d.Pop();
      FUZZ_CHECK(scan > 0 && scan <= 255, "an extended key without its scan code");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  ConsoleKeyDecoder d;
  int64_t now = 1000 * kMs;
  bool drain = false;
  while (!in.Empty()) {
    now += int64_t(in.Byte()) * kMs;
    std::string piece = in.Take(in.Byte());
    d.Feed(piece, now);
    // Keys are left to pile up in the buffer now and then: it stays bounded
    // and never splits an extended key.
    if (drain) TakeKeys(d);
    drain = !drain;
    int64_t due = d.DueNs();
    FUZZ_CHECK(due == -1 || due > now - ConsoleKeyDecoder::kEscDelayNs);
  }
  // Once the Esc delay has passed, nothing is left undecided.
  d.Expire(now + ConsoleKeyDecoder::kEscDelayNs);
  FUZZ_CHECK(d.DueNs() == -1, "bytes still pending after the Esc delay");
  TakeKeys(d);
  return 0;
}
