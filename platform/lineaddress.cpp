// DOOR_COM<n> values parsed into line addresses (see lineaddress.h).
#include "platform/lineaddress.h"

#include <climits>
#include <cstdlib>

namespace kf {

namespace {

// Only plain decimal digits pass, so a sign or a blank fails, while "007" gives 7. The ten-digit
// limit bounds v before it is compared with max; *out is written only on success.
bool ParseInt(std::string_view s, long max, long* out) {
  if (s.empty() || s.size() > 10) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

}  // namespace

LineAddress ParseLineAddress(std::string_view value, std::string* error) {
  LineAddress a;
  a.text = std::string(value);
  // Failure builds a fresh address, so a telnet flag already set does not survive; only the text
  // and the reason are kept.
  auto fail = [&](const char* why) {
    LineAddress none;
    none.text = a.text;
    none.error = why;
    if (error) *error = why;
    return none;
  };
  std::string_view v = value;
  if (v.substr(0, 7) == "telnet:") {
    a.telnet = true;
    v.remove_prefix(7);
  }
  if (v.substr(0, 3) == "fd:") {
    long n = 0;
    if (!ParseInt(v.substr(3), INT_MAX, &n)) return fail("fd: needs a descriptor number");
    a.kind = LineAddress::Kind::Fd;
    a.fd = int(n);
  } else if (v.substr(0, 4) == "tcp:") {
    std::string_view rest = v.substr(4);
    // The last colon splits, so an IPv6 host keeps its own: "[::1]:23" gives "[::1]" and "23", and
    // the brackets come off below.
    size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return fail("tcp: needs HOST:PORT");
    std::string_view host = rest.substr(0, colon);
    std::string_view port = rest.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    long p = 0;
    if (host.empty() || !ParseInt(port, 65535, &p) || p == 0)
      return fail("tcp: needs HOST:PORT");
    a.kind = LineAddress::Kind::Tcp;
    a.host = std::string(host);
    a.port = std::string(port);
  } else if (v == "stdio") {
    a.kind = LineAddress::Kind::Stdio;
  } else {
    // Any text not matched above is taken as a device path, a misspelt prefix included; only
    // telnet and an empty value are refused.
    if (a.telnet) return fail("telnet: goes before fd:, tcp: or stdio");
    if (v.empty()) return fail("no line named");
    a.kind = LineAddress::Kind::Device;
    a.path = std::string(v);
  }
  if (error) error->clear();
  return a;
}

LineAddress LineForPort(uint16_t port) {
  uint16_t d = uint16_t(port + 1);
  std::string name = "DOOR_COM" + std::to_string(d);
  if (const char* v = std::getenv(name.c_str())) {
    LineAddress a = ParseLineAddress(v);
    a.text = name + "=" + v;
    return a;
  }
  LineAddress a;
  // Reached only without the variable, so DOOR_COM0 can still name a line. For port 65535 the
  // device number below would be -1.
  if (d == 0) {
    a.text = name;
    a.error = "COM0 has no line";
    return a;
  }
  a.kind = LineAddress::Kind::Device;
  a.path = "/dev/ttyS" + std::to_string(d - 1);
  a.text = a.path;
  return a;
}

}  // namespace kf
