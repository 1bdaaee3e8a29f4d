// The caller's line on Linux: a serial device, an inherited connected
// stream (socket or pipe), a TCP connection or standard input and output,
// each of the streams optionally speaking telnet.
//
// FOSSIL port p is the line named by DOOR_COM<p+1> (p + 1 as a 16-bit
// number, so port 65535 is DOOR_COM0). Without the variable COMn is the
// device /dev/ttyS<n-1> and COM0 has no line. Values:
//   /dev/ttyUSB0          a serial device (any path)
//   fd:N                  a stream inherited on descriptor N
//   tcp:HOST:PORT         connected at the first Open
//   stdio                 standard input and output
//   telnet:fd:N, telnet:tcp:HOST:PORT, telnet:stdio
//
// Output is collected in a buffer and written in blocks; it goes out when
// the buffer fills, at Flush and while waiting for it to drain. Input is
// read without blocking into a bounded buffer. Nothing here ever blocks
// without watching carrier and the signals that end a call.
#pragma once

#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/callerline.h"

struct telnet_t;
union telnet_event_t;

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

// Counts of the system calls made on lines, for tests.
struct LineStats {
  uint64_t calls = 0;   // every system call on a line descriptor
  uint64_t writes = 0;  // write/send calls
};
LineStats& LineStatistics();

class Line final : public CallerLine {
 public:
  static constexpr size_t kInputCap = 4096;   // received, not yet taken
  static constexpr size_t kOutputBlock = 8192;  // buffered before a write

  explicit Line(LineAddress address);
  ~Line() override;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  bool Open() override;
  void Release() override;
  void Close() override;

  bool IsOpen() const override { return active_; }
  const std::string& Error() const override { return error_; }
  int InputFd() const override { return active_ ? inFd_ : -1; }
  int OutputFd() const override { return active_ ? outFd_ : -1; }

  bool Carrier() override;
  bool CarrierKnown() const override;

  bool DataWaiting() override;
  int ReadByte() override;

  // Telnet escapes are added to the output here.
  void Send(std::string_view data) override;
  void Flush() override;
  bool Drained() override;
  void WaitDrained() override;
  void Purge() override;
  void SetDtr(bool raise) override;
  void SetBreak(bool on) override;

 private:
  enum class FdType { Tty, Socket, Pipe, Other };

  bool OpenDevice();
  bool OpenTcp();
  bool TakeStream(int inFd, int outFd);
  // Whether the tty fd reports modem lines (carrier from CD), and CD now.
  void ProbeModemLines(int fd);
  void Activate();
  void Deactivate();
  void RestoreInherited();
  void CloseOwned();
  void MakeRaw(int fd, bool keepSaved);
  void LoseCarrier();
  void Pump();
  void Deliver(const char* data, size_t n);
  void Queue(const char* data, size_t n);
  size_t Pending() const { return out_.size() - outPos_; }
  bool FlushSome();
  // Waits until the line can take output or something about carrier
  // changes; false when waiting is pointless (carrier gone, program ending).
  bool WaitLine(bool forOutput, int64_t timeoutNs);
  // Writes, waiting for the line, until at most `most` bytes wait; the
  // output is dropped when waiting is pointless.
  void FlushDownTo(size_t most);
  size_t KernelQueue();
  void TrackWritten(const char* data, size_t n);
  static void TelnetEvent(telnet_t* t, telnet_event_t* ev, void* self);

  LineAddress address_;
  std::string error_;
  int inFd_ = -1;
  int outFd_ = -1;
  bool owned_ = false;      // our own descriptor (device, tcp)
  bool active_ = false;     // open and read
  bool everOpened_ = false;
  bool hungUp_ = false;     // the other side closed, a write failed, DTR low
  bool modemLines_ = false; // carrier from CD
  bool sendQueue_ = false;  // the kernel keeps a send queue we can ask about
  bool lastCd_ = true;
  FdType inType_ = FdType::Other;
  FdType outType_ = FdType::Other;
  int savedInFlags_ = -1;
  int savedOutFlags_ = -1;
  bool termiosSaved_ = false;
  struct termios savedTermios_ {};

  telnet_t* telnet_ = nullptr;
  bool crSeen_ = false;       // the last data byte from the caller was CR
  uint8_t outEscape_ = 0;     // where the written output stands in a command
  bool inSend_ = false;       // libtelnet output goes to the buffer as is

  std::string out_;           // encoded output; out_[outPos_..] not yet written
  size_t outPos_ = 0;
  std::array<uint8_t, kInputCap> in_{};
  size_t inHead_ = 0;
  size_t inCount_ = 0;
};

}  // namespace kf
