// Which line a FOSSIL port is: the value of DOOR_COM<n> parsed into a
// transport and its address.
//
// FOSSIL port p is the line named by DOOR_COM<p+1> (p + 1 as a 16-bit
// number, so port 65535 is DOOR_COM0). Without the variable COMn is the
// device /dev/ttyS<n-1> and COM0 has no line. Values:
//   /dev/ttyUSB0          a serial device (any path)
//   fd:N                  a stream inherited on descriptor N
//   tcp:HOST:PORT         connected at the first Open
//   stdio                 standard input and output
//   telnet:fd:N, telnet:tcp:HOST:PORT, telnet:stdio
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kf {

struct LineAddress {
  enum class Kind { None, Device, Fd, Tcp, Stdio };
  Kind kind = Kind::None;
  bool telnet = false;
  std::string path;  // Device
  int fd = -1;       // Fd
  std::string host;  // Tcp
  std::string port;  // Tcp
  std::string text;  // where the line comes from, for messages
  std::string error; // why a value names no line
};

// Parses a DOOR_COM value. A value that names no line gives Kind::None and,
// when error is given, the reason.
LineAddress ParseLineAddress(std::string_view value, std::string* error = nullptr);
// The line of FOSSIL port p as the environment names it.
LineAddress LineForPort(uint16_t port);

}  // namespace kf
