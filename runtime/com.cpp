// The caller's line as the FOSSIL port.
#include "runtime/com.h"

namespace kf {

// TODO: the operations over platform/line.h.
void ComSetPort(uint16_t port) { Com().comPort = port; }
void ComInit() {}
void ComDeinit() {}
uint16_t ComStatus() { return 0; }
void ComSendChar(char) {}
void ComSendString(std::string_view) {}
char ComReadChar() { return 0; }
bool ComCharReady() { return false; }
bool ComCarrier() { return false; }
void ComWaitSent() {}
void ComPurgeOutput() {}
void ComSetDTR(bool) {}
void ComFlush() {}

}  // namespace kf
