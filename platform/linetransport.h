// The descriptors of a caller's line and every system call on them: a
// serial device opened (again) at each Open, a stream inherited on a
// descriptor or on standard input and output, a TCP connection made at the
// first Open. The transport knows what it holds (terminal, socket, pipe),
// puts inherited descriptors back as they were handed over whenever the line
// lets go of them, reads and writes without blocking, and tells carrier from
// the modem lines or from the other side's hang-up. It knows nothing of
// telnet or of buffering. Its calls go through Sys() (platform/syscalls.h).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/lineaddress.h"

namespace kf {

class LineTransport {
 public:
  explicit LineTransport(LineAddress address);
  // Closes a descriptor of its own (device, tcp).
  ~LineTransport();
  LineTransport(const LineTransport&) = delete;
  LineTransport& operator=(const LineTransport&) = delete;

  const LineAddress& Address() const { return address_; }
  int InputFd() const { return inFd_; }
  int OutputFd() const { return outFd_; }

  // Makes the descriptors: a device is opened each time; a stream is taken
  // and a TCP line connected only when again is false (later Opens keep
  // them). False with the reason in *error.
  bool Open(bool again, std::string* error);
  // Readies the descriptors for the line: non-blocking, a terminal raw. The
  // flags and terminal settings of a descriptor we did not open are kept to
  // be put back.
  void Activate();
  // Puts a descriptor we did not open back as it was handed over.
  void RestoreInherited();
  // Around a program: a device is closed (without hang-up); a stream keeps
  // its descriptor.
  void Release();
  // At the end of the program: our descriptor is closed; standard input and
  // output stay open.
  void Close();
  // The stream's descriptor for a program run during the call, numbered 3
  // or above (a copy when the stream is on standard input and output),
  // open in this process until EndHandOver; -1 for a device and for input
  // and output that are not one stream.
  int HandOver();
  void EndHandOver();

  // Reads what has arrived without blocking: the count, 0 when nothing
  // waits, -1 when the line has ended (end of stream, an error).
  ssize_t Read(char* buf, size_t room);
  // Writes without blocking: the count taken, 0 when the line takes nothing
  // now, -1 when it is broken (EPIPE, a reset, EIO of a hung-up tty).
  ssize_t Write(const char* data, size_t n);

  // Whether carrier comes from the CD modem line, and CD at the last look.
  bool HasModemLines() const { return modemLines_; }
  bool LastCd() const { return lastCd_; }
  // Looks at CD now; false when the modem lines cannot be read.
  bool ReadCd();
  // One look at a stream without waiting: whether input waits to be read
  // (*readable) and whether the other side has gone (the result).
  bool PeekStream(bool* readable);
  // Waits until the line can take output (forOutput), the other side hangs
  // up or a signal arrives, at most timeoutNs (less with modem lines, whose
  // CD has to be looked at).
  void Wait(bool forOutput, int64_t timeoutNs);
  // Waits until input arrives, the other side hangs up or a signal
  // arrives, at most timeoutNs.
  void WaitInput(int64_t timeoutNs);
  // What the kernel still has to send: a TCP connection's unsent and
  // unacknowledged bytes, a tty's output queue.
  size_t KernelQueue();
  // Drops a tty's output queue.
  void PurgeKernelOutput();
  void SetBreak(bool on);
  void SetModemDtr(bool raise);
  bool OutputIsSocket() const { return outType_ == FdType::Socket; }
  // Hangs a connection up for both sides.
  void Shutdown();
  // Lets go of a line that has neither modem lines nor a connection to shut
  // down: standard input and output become /dev/null, any other descriptor
  // is closed.
  void Drop();

 private:
  enum class FdType { Tty, Socket, Pipe, Other };

  bool OpenDevice(std::string* error);
  bool OpenTcp(std::string* error);
  bool TakeStream(int inFd, int outFd, std::string* error);
  FdType TypeOf(int fd);
  // Whether the tty fd reports modem lines (carrier from CD), and CD now.
  void ProbeModemLines(int fd);
  void MakeRaw(int fd, bool keepSaved);
  void CloseOwned();
  bool Inherited() const { return !owned_ || address_.kind == LineAddress::Kind::Tcp; }

  LineAddress address_;
  int inFd_ = -1;
  int outFd_ = -1;
  bool owned_ = false;      // our own descriptor (device, tcp)
  bool modemLines_ = false; // carrier from CD
  bool sendQueue_ = false;  // the kernel keeps a send queue we can ask about
  bool outTcp_ = false;     // output goes to a TCP connection
  bool nagleToRestore_ = false;  // TCP_NODELAY set on an inherited connection
  bool lastCd_ = true;
  FdType inType_ = FdType::Other;
  FdType outType_ = FdType::Other;
  int handOverFd_ = -1;     // a copy of ours made for a program
  int takenInFlags_ = -1;   // as TakeStream found them, for the first Activate
  int takenOutFlags_ = -1;
  int savedInFlags_ = -1;
  int savedOutFlags_ = -1;
  bool termiosSaved_ = false;
  struct termios savedTermios_ {};
};

}  // namespace kf
