// The caller's line as the FOSSIL port of the door: a thin set of
// operations over the line of platform/line.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/line.h"

namespace kf {

constexpr uint16_t kNoPort = 255;

struct ComState {
  uint16_t comPort = kNoPort;  // ComPort: 0 = COM1; 255 none
  bool localMode = false;      // LocalMode: the caller sits at the console
  // The line of linePort, kept open or released between ComInit and
  // ComDeinit.
  std::unique_ptr<Line> line;
  uint16_t linePort = kNoPort;
};
ComState& Com();

void ComSetPort(uint16_t port);
// Opens the line; without one: "Unable to initialize fossil driver!!",
// three bells and exit code 0.
void ComInit();
// Around an external program the line is released (a stream stays
// connected); during the exit chain it is closed for good.
void ComDeinit();
uint16_t ComStatus();  // 0080h carrier, 0100h data waiting, 4000h drained
void ComSendChar(char ch);
void ComSendString(std::string_view s);
char ComReadChar();
bool ComCharReady();
bool ComCarrier();
void ComWaitSent();
void ComPurgeOutput();
void ComSetDTR(bool raise);
// Sends what the runtime holds for the line without waiting for the line
// to take it all (called before every wait).
void ComFlush();

// The descriptor the caller's line is read from, -1 without an open line
// (for a program that takes the caller over).
int ComLineFd();

}  // namespace kf
