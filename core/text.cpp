// Text, number and date routines.
#include "core/text.h"

#include "platform/clock.h"

namespace kf {

// Converts between byte strings and numbers, hex, dates and times, and trims, pads or upper-cases
// text. The trimming, padding and upper-casing routines finish in Cut, so their results hold at
// most 255 bytes, while PrintableText keeps its input's length. StrToInt and AddBackslash trim
// their input first, and UpCaseChar serves both the text and the hex parsing. Nothing is stored
// between calls; dates and times come from GetClock.
std::string Cut(std::string_view s, size_t n) { return std::string(s.substr(0, n)); }

std::string LongToStr(int32_t n) {
  if (n <= 0) return "0";
  return std::to_string(n);
}

std::string PrintableText(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (uint8_t(c) < 32 || uint8_t(c) == 127) c = '?';
  return r;
}

std::string PadLeft(std::string_view s, int width, char fill) {
  std::string r(s);
  // The signed comparison makes a zero or negative width add nothing.
  if (int(r.size()) < width) r.insert(0, size_t(width) - r.size(), fill);
  return Cut(r);
}

std::string PadRight(std::string_view s, int width, char fill) {
  std::string r(s);
  if (int(r.size()) < width) r.append(size_t(width) - r.size(), fill);
  return Cut(r);
}

namespace {
std::string Two(int v) {
  // Reducing before the sign change keeps the negation from overflowing; 107 gives "07" and -5
  // gives "05".
  v %= 100;
  if (v < 0) v = -v;
  return std::string{char('0' + v / 10), char('0' + v % 10)};
}
}  // namespace

std::string DateText() {
  WallTime w = GetClock().Now();
  return Two(w.month) + "-" + Two(w.day) + "-" + Two(w.year % 100);
}

std::string TimeText(bool withSeconds, bool withHundredths) {
  // One clock reading supplies every part, so the text cannot mix two moments.
  WallTime w = GetClock().Now();
  std::string s = Two(w.hour) + ":" + Two(w.minute);
  if (withSeconds) s += ":" + Two(w.second);
  if (withHundredths) s += "." + Two(w.hundredths);
  return s;
}

bool IsBlankChar(char ch) {
  // Without the cast, byte 255 would be -1 where char is signed and would never match.
  auto b = uint8_t(ch);
  return b == 0 || b == 9 || b == 32 || b == 255;
}

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlankChar(s[i])) ++i;
  return Cut(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlankChar(s[n - 1])) --n;
  return Cut(s.substr(0, n));
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

std::string AddBackslash(std::string_view dir) {
  std::string s = Trim(dir);
  if (s.empty()) return s;
  char last = s.back();
  // A path that already ends in a separator of either kind gets nothing.
  if (last != '\\' && last != ':' && last != '/') s += '\\';
  return Cut(s);
}

char UpCaseChar(char ch) {
  auto b = uint8_t(ch);
  if (b >= 'a' && b <= 'z') return char(b - 32);
  switch (b) {
    // Accented letters of code page 437 that have a capital there, such as 129 to 154; other bytes
    // stay as they are.
    case 129: return char(154);
    case 130: return char(144);
    case 132: return char(142);
    case 134: return char(143);
    case 135: return char(128);
    case 145: return char(146);
    case 148: return char(153);
    case 164: return char(165);
    default: return ch;
  }
}

std::string UpCaseStr(std::string_view s) {
  std::string r = Cut(s);
  for (char& c : r) c = UpCaseChar(c);
  return r;
}

int32_t StrToInt(std::string_view text) {
  std::string s = Trim(text);
  if (s.empty()) return 0;
  size_t i = 0;
  if (s[0] == '$') {
    // Eight hex digits fill 32 bits exactly, so "$FFFFFFFF" gives -1.
    if (s.size() == 1 || s.size() > 9) return 0;
    uint32_t v = 0;
    for (i = 1; i < s.size(); ++i) {
      char c = UpCaseChar(s[i]);
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return 0;
      v = v * 16 + uint32_t(d);
    }
    return int32_t(v);
  }
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return 0;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    // Checked at each digit, so v cannot overflow. 2147483648 itself must pass here because it is
    // valid after a minus sign; the range check below turns it away without one.
    if (v > int64_t(2147483648LL)) return 0;
  }
  if (neg) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return 0;
  return int32_t(v);
}

std::string ByteToHex(uint8_t b) {
  static const char* d = "0123456789ABCDEF";
  return std::string{d[b >> 4], d[b & 15]};
}

uint8_t HexToByte(std::string_view s) {
  uint8_t v = 0;
  for (char ch : UpCaseStr(s)) {
    int d;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (ch >= 'A' && ch <= 'F')
      d = ch - 'A' + 10;
    else
      continue;
    // Only the last two hex digits survive: "1A2" gives A2.
    v = uint8_t(v * 16 + d);
  }
  return v;
}

}  // namespace kf
