// The caller's line as the FOSSIL port of the door: a thin set of
// operations over the line the port holds. Opening the port and purging it
// (which need the line's kinds and MODEM.RA) are in runtime/comsetup.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/callerline.h"
#include "runtime/callercharset.h"

namespace kf {

constexpr uint16_t kNoPort = 255;

struct ComState {
  uint16_t comPort = kNoPort;  // ComPort: 0 = COM1; 255 none
  bool localMode = false;      // LocalMode: the caller sits at the console
  // The line of linePort, kept open or released between ComInit and
  // ComDeinit.
  std::unique_ptr<CallerLine> line;
  uint16_t linePort = kNoPort;
  // The character set the line speaks and what DEL means, settled when the
  // line first opens.
  CallerCharsetState charset;
};
ComState& Com();

void ComSetPort(uint16_t port);
// Around an external program the line is released (a stream stays
// connected); during the exit chain it is closed for good.
void ComDeinit();
uint16_t ComStatus();  // 0080h carrier, 0100h data waiting, 4000h drained
void ComSendChar(char ch);
void ComSendString(std::string_view s);
char ComReadChar();
bool ComCharReady();
// ComCharReady looking at the line whatever it last found (for a byte that
// is on its way).
bool ComCharReadyNow();
bool ComCarrier();
// The open line has lost its caller, as its last check found (no system
// call); false without a line.
bool ComCarrierGone();
// The open line's carrier is seen only by asking (a serial line).
bool ComCarrierNeedsPolling();
void ComWaitSent();
void ComSetDTR(bool raise);
// Sends what the runtime holds for the line without waiting for the line
// to take it all (called before every wait).
void ComFlush();

// The open line, or nullptr: no port, a local call, or not initialised.
CallerLine* ComOpenLine();

// The descriptor the caller's line is read from, -1 without an open line
// (for a program that takes the caller over).
int ComLineFd();
// While the open line reads no input until some of its output has left,
// the descriptor to wait on for output; -1 otherwise.
int ComOutputHoldingInput();

// The caller's line for a program the door runs: the descriptor the
// program inherits (-1: none) and the DOOR_COM<n> setting it finds in its
// environment, DOOR_COM1 with "fd:5" or "telnet:fd:5" (no variable: it
// stays as it is, as for a serial device, which the program opens by its
// name). Taken while the line is open, before ComDeinit; the descriptor
// stays open in the door until ComEndHandOver, after the program has
// ended.
struct LineHandOver {
  int fd = -1;
  std::string variable;  // DOOR_COM<n>, or empty
  std::string value;
};
LineHandOver ComHandOver();
void ComEndHandOver();

}  // namespace kf
