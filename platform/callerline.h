// The caller's line as the runtime sees it, whatever carries it: a serial
// device, an inherited stream, a TCP connection or standard input and
// output (platform/line.h). The FOSSIL port holds one of these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kf {

class CallerLine {
 public:
  virtual ~CallerLine() = default;

  // Opens the line, or takes it back after Release. False when there is no
  // usable line (Error() says why).
  virtual bool Open() = 0;
  // Around an external program: output is sent, a serial device is closed
  // without hang-up, a stream keeps its descriptor, connection and telnet
  // state and is no longer read.
  virtual void Release() = 0;
  // At the end of the program: output is sent while carrier holds and the
  // descriptor is closed (standard input and output stay open). Never hangs
  // up.
  virtual void Close() = 0;

  // What a program run during the call is given to reach the caller: the
  // descriptor it inherits (3 or above: its standard input and output are
  // its own) and the DOOR_COM value that names it, "fd:N" or
  // "telnet:fd:N". A serial device gives fd -1 and no value (the program
  // opens the device by its name, as the variable already says). A stream
  // that is not one descriptor both ways (standard input and output on two
  // pipes) gives fd -1 and an empty value: no line the program could use.
  // The descriptor stays open until EndHandOver.
  struct HandOverLine {
    int fd = -1;
    bool setValue = false;
    std::string value;
  };
  virtual HandOverLine HandOver() = 0;
  virtual void EndHandOver() = 0;

  virtual bool IsOpen() const = 0;
  virtual const std::string& Error() const = 0;
  // The descriptor the caller's input is read from (-1 when not open).
  virtual int InputFd() const = 0;
  virtual int OutputFd() const = 0;

  // Checks the line now: modem status, hang-up of the other side, SIGHUP.
  virtual bool Carrier() = 0;
  // What the last check found (no system call), SIGHUP included.
  virtual bool CarrierKnown() const = 0;
  // Carrier can only be seen by asking (a serial line's CD), not by a wait
  // that the line's end cuts short.
  virtual bool CarrierNeedsPolling() const { return false; }

  // Reads what has arrived (without blocking); true when a byte waits. A
  // line may answer from what it last found when nothing since can have
  // brought a byte (the program has not waited, no output left for the
  // caller to answer); DataWaitingNow looks at the line whatever happened,
  // for a byte that is on its way (the one after a caller's 0).
  virtual bool DataWaiting() = 0;
  virtual bool DataWaitingNow() { return DataWaiting(); }
  // The next received byte, -1 when none waits.
  virtual int ReadByte() = 0;
  // The received bytes not yet taken, without reading the line: the oldest
  // of them in one piece (not necessarily all). Consume takes the first n
  // of them, as n ReadByte calls would.
  virtual std::string_view Buffered() = 0;
  virtual void Consume(size_t n) = 0;
  // The line reads no more input until some of its output has left (the
  // answers to a telnet caller's questions that the caller does not read):
  // a wait for input waits for the line to take output instead.
  virtual bool InputWaitsForOutput() const { return false; }
  // Waits until a received byte waits, at most waitNs, while carrier holds
  // and the program is not asked to end; true when one waits.
  virtual bool WaitInput(int64_t waitNs) = 0;
  // Puts bytes taken with ReadByte back in front of what waits, in their
  // order, so that they are read again first.
  virtual void Unread(std::string_view bytes) = 0;

  // Queues output. Writes a block when the buffer is full, waiting for the
  // line while carrier holds.
  virtual void Send(std::string_view data) = 0;
  // Writes what the line takes now without waiting.
  virtual void Flush() = 0;
  // Buffer and the kernel's send queue (TCP, tty) are empty; always so
  // without carrier.
  virtual bool Drained() = 0;
  // Returns when the output has drained, carrier is gone or the program
  // is asked to end.
  virtual void WaitDrained() = 0;
  // Drops the output not yet written (and the tty's queue).
  virtual void Purge() = 0;
  // Lowering hangs up: DTR on a device with modem lines, otherwise the
  // connection is shut down or the descriptor closed.
  virtual void SetDtr(bool raise) = 0;
  virtual void SetBreak(bool on) = 0;

  // The name the caller's terminal gave for its type (telnet
  // TERMINAL-TYPE), waiting for the answer at most waitNs; "" when the line
  // did not ask, the terminal refused, no answer came in time or carrier
  // went. Input that arrives meanwhile stays for ReadByte.
  virtual std::string WaitTerminalType(int64_t waitNs) {
    (void)waitNs;
    return {};
  }
};

}  // namespace kf
