// The caller's line on Linux: a serial device, an inherited connected
// stream (socket or pipe), a TCP connection or standard input and output,
// each of the streams optionally speaking telnet. DOOR_COM<n> names it
// (platform/lineaddress.h).
//
// Line joins four pieces, each of which stands alone: the transport owns the
// descriptors and makes every system call (linetransport.h), the telnet
// codec turns bytes into keys and answers (telnetcodec.h), and the buffers
// hold what waits to go out and what came in (linebuffer.h).
//
// Output is collected in a buffer and written in blocks; it goes out when
// the buffer fills, at Flush and while waiting for it to drain. Input is
// read without blocking into a bounded buffer. Nothing here ever blocks
// without watching carrier and the signals that end a call, and every wait
// for output runs the wait guard and keeps to the output deadline
// (platform/wait.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/callerline.h"
#include "platform/linebuffer.h"
#include "platform/lineaddress.h"
#include "platform/linetransport.h"
#include "platform/telnetcodec.h"

namespace kf {

class Line final : public CallerLine {
 public:
  static constexpr size_t kInputCap = InputQueue::kCap;  // received, not yet taken
  static constexpr size_t kOutputBlock = 8192;          // buffered before a write

  explicit Line(LineAddress address);
  ~Line() override;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  bool Open() override;
  void Release() override;
  void Close() override;

  HandOverLine HandOver() override;
  void EndHandOver() override { transport_.EndHandOver(); }

  bool IsOpen() const override { return active_; }
  const std::string& Error() const override { return error_; }
  int InputFd() const override { return active_ ? transport_.InputFd() : -1; }
  int OutputFd() const override { return active_ ? transport_.OutputFd() : -1; }

  bool Carrier() override;
  bool CarrierKnown() const override;
  bool CarrierNeedsPolling() const override { return transport_.HasModemLines(); }

  bool DataWaiting() override;
  bool DataWaitingNow() override;
  int ReadByte() override;
  std::string_view Buffered() override { return in_.Front(); }
  void Consume(size_t n) override;
  bool InputWaitsForOutput() const override { return active_ && telnet_ && out_.Pending() >= kOutputBlock; }
  bool WaitInput(int64_t waitNs) override;
  void Unread(std::string_view bytes) override { in_.PushFront(bytes); }

  // Telnet escapes are added to the output here.
  void Send(std::string_view data) override;
  void Flush() override;
  bool Drained() override;
  void WaitDrained() override;
  void Purge() override;
  void SetDtr(bool raise) override;
  void SetBreak(bool on) override;

  // Before the first Open: a telnet line then asks for the terminal type
  // along with its offers.
  void AskTerminalType(bool ask) { askTerminalType_ = ask; }
  std::string WaitTerminalType(int64_t waitNs) override;

 private:
  void Activate();
  void Deactivate();
  void LoseCarrier();
  // Whether a key or carrier check looks at the line now, or goes by what
  // the line last found (see line.cpp).
  bool LookAgain();
  // One look at the line: a stream's input and its end, a device's CD and
  // input; what has arrived is read.
  void Look();
  // Reads what has arrived into the input buffer.
  void Pump();
  // Writes what the line takes now.
  void FlushSome();
  // Waits until the line can take output or something about carrier
  // changes, running the wait guard first; false when waiting is pointless
  // (carrier gone, program ending, the output deadline passed).
  bool WaitLine(bool forOutput, int64_t timeoutNs);
  // Drops all output at the output deadline (platform/wait.h).
  void GiveUpOutput();
  // Writes, waiting for the line, until at most `most` bytes wait; the
  // output is dropped when waiting is pointless.
  void FlushDownTo(size_t most);

  LineTransport transport_;
  std::string error_;
  bool active_ = false;     // open and read
  bool everOpened_ = false;
  bool hungUp_ = false;     // the other side closed, a write failed, DTR low
  // The last look at the line: whether there was one, whether output had
  // been sent before it, when (the process clock), after how many waits of
  // the program (WaitsSoFar); since then, whether output was sent, whether
  // input was taken, whether the next check is to look whatever happened.
  bool looked_ = false;
  bool justLooked_ = false;  // and nothing happened since (the next data check needs no look)
  bool lookBetweenOutput_ = false;
  int64_t lastLookNs_ = 0;
  uint64_t lookedAfterWaits_ = 0;
  bool sentSinceLook_ = false;
  bool takenSinceLook_ = false;
  bool lookNow_ = false;
  bool askTerminalType_ = false;
  int64_t lastProgressNs_ = -1;  // when a byte last left (the process clock)

  std::unique_ptr<TelnetCodec> telnet_;  // on a telnet line, once opened
  TelnetCodec::Decoded decoded_;
  OutputBuffer out_{kOutputBlock};  // encoded output
  InputQueue in_;
};

}  // namespace kf
