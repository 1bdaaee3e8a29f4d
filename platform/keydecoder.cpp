// ConsoleKeyDecoder: the bytes of the sysop's terminal as PC keys.
//
// Bytes wait in pending_ until they make a whole key: an escape sequence,
// a UTF-8 character, or a lone Esc once its 50 ms are up.
#include "platform/keydecoder.h"

#include <algorithm>

#include "platform/cp437.h"
#include "platform/keysequences.h"
#include "platform/scancodes.h"

namespace kf {

void ConsoleKeyDecoder::Key(int ch) {
  if (keys_.size() < kMaxKeys) keys_.push_back(ch);
}

void ConsoleKeyDecoder::Extended(uint8_t scanCode) {
  // The two halves of an extended key are never split by a full buffer.
  if (keys_.size() + 2 > kMaxKeys) return;
  keys_.push_back(0);
  keys_.push_back(scanCode);
}

int ConsoleKeyDecoder::Pop() {
  if (keys_.empty()) return -1;
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

int64_t ConsoleKeyDecoder::DueNs() const {
  return pending_.empty() ? -1 : pendingSince_ + kEscDelayNs;
}

void ConsoleKeyDecoder::Feed(std::string_view bytes, int64_t nowNs) {
  Expire(nowNs);
  if (bytes.empty()) return;
  if (pending_.empty()) pendingSince_ = nowNs;
  // A terminal that floods us cannot make the buffer grow without bound:
  // an unfinished sequence is never longer than a few dozen bytes.
  size_t before = pending_.size();
  pending_.append(bytes);
  Decode(false);
  // When every older byte was used, what is left began in these bytes.
  size_t consumed = before + bytes.size() - pending_.size();
  if (before > 0 && consumed >= before) pendingSince_ = nowNs;
}

void ConsoleKeyDecoder::Expire(int64_t nowNs) {
  if (!pending_.empty() && nowNs - pendingSince_ >= kEscDelayNs) Decode(true);
}

void ConsoleKeyDecoder::Decode(bool timedOut) {
  size_t i = 0;
  while (i < pending_.size()) {
    uint8_t b = uint8_t(pending_[i]);
    size_t used = 1;
    if (b == 27 || b >= 0x80) {
      std::string_view rest(pending_.data() + i, pending_.size() - i);
      size_t n = b == 27 ? DecodeEscape(rest, timedOut) : DecodeUtf8(rest, timedOut);
      if (n == 0) break;  // incomplete: wait for more or for the time-out
      used = n;
    } else if (b == 0) {
      Extended(scan::kCtrlAt);
    } else if (b == 127 || b == 8) {
      Key(key::kBackspace);
    } else if (b == '\n') {
      Key(key::kEnter);  // a terminal with ICRNL left on still gives Enter
    } else {
      Key(b);
    }
    i += used;
  }
  pending_.erase(0, i);
  // Nothing can stay pending once its time is up: what is left then is junk.
  if (timedOut && !pending_.empty()) pending_.clear();
  if (pending_.size() > 64) pending_.clear();
}

// s starts with ESC. Returns the bytes used, or 0 when the sequence is
// not complete yet (and has not timed out).
size_t ConsoleKeyDecoder::DecodeEscape(std::string_view s, bool timedOut) {
  if (s.size() == 1) {
    if (!timedOut) return 0;
    Key(key::kEsc);
    return 1;
  }
  char c1 = s[1];
  if (c1 == '[') {
    // CSI: parameters, then a final byte 0x40-0x7E. "ESC [ [ x" is the
    // Linux console's F1-F5.
    if (s.size() >= 3 && s[2] == '[') {
      if (s.size() < 4) {
        if (!timedOut) return 0;
        Key(key::kEsc);
        return 1;
      }
      char f = s[3];
      uint8_t sc = TerminalKeyScan(keyform::kLinuxConsole, f, 0, keymod::kPlain);
      if (sc) Extended(sc);
      return 4;
    }
    int params[4] = {0, 0, 0, 0};
    int count = 0;
    size_t j = 2;
    for (; j < s.size(); ++j) {
      char ch = s[j];
      if (ch >= '0' && ch <= '9') {
        if (count < 4) params[count] = std::min(params[count] * 10 + (ch - '0'), 9999);
      } else if (ch == ';') {
        ++count;
      } else if (uint8_t(ch) >= 0x20 && uint8_t(ch) <= 0x3F) {
        // other parameter or intermediate bytes: kept, ignored
      } else {
        break;
      }
    }
    if (j >= s.size()) {
      if (!timedOut) return 0;
      // A sequence cut short: Esc alone, the rest as typed.
      Key(key::kEsc);
      return 1;
    }
    char final = s[j];
    if (uint8_t(final) < 0x40 || uint8_t(final) > 0x7E) {
      // Not a sequence after all (a control byte inside): Esc alone.
      Key(key::kEsc);
      return 1;
    }
    int modifier = count >= 1 ? params[1] : keymod::kPlain;
    uint8_t sc = TerminalKeyScan(keyform::kCsi, final, params[0], modifier);
    if (sc) Extended(sc);  // an unknown key is dropped whole
    return j + 1;
  }
  if (c1 == 'O') {
    if (s.size() < 3) {
      if (!timedOut) return 0;
      Extended(scan::kAltLetter['O' - 'A']);
      return 2;
    }
    uint8_t sc = TerminalKeyScan(keyform::kSs3, s[2], 0, keymod::kPlain);
    if (sc) {
      Extended(sc);
      return 3;
    }
    Extended(scan::kAltLetter['O' - 'A']);
    return 2;
  }
  uint8_t u = uint8_t(c1);
  if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) {
    Extended(scan::kAltLetter[(u | 0x20) - 'a']);
    return 2;
  }
  // Esc before anything else: Esc alone, then that key.
  Key(key::kEsc);
  return 1;
}

// s starts with a byte of 0x80 or above.
size_t ConsoleKeyDecoder::DecodeUtf8(std::string_view s, bool timedOut) {
  uint8_t b = uint8_t(s[0]);
  size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (b >= 0xF5) len = 0;
  if (len == 0) return 1;  // not a lead byte: dropped
  char32_t cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if (k >= s.size()) return timedOut ? k : 0;
    uint8_t c = uint8_t(s[k]);
    if ((c & 0xC0) != 0x80) return k;  // broken: drop what came so far
    cp = (cp << 6) | (c & 0x3F);
  }
  int pc = UnicodeToCp437(cp);
  if (pc >= 0) {
    if (pc == 0) Extended(scan::kCtrlAt);
    else Key(pc);
  }
  return len;
}

}  // namespace kf
