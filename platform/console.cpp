// The sysop's console (headless until the terminal drawing is built).
#include "platform/console.h"

namespace kf {

bool ConsoleOpen(int) { return false; }
bool ConsolePresent() { return false; }
void ConsoleLineOpened(int) {}
void ConsoleRefresh() {}
bool ConsoleKeyAvailable() { return false; }
int ConsoleReadKey() { return -1; }
void ConsoleSuspend() {}
void ConsoleResume() {}
void ConsoleClose() {}
int ConsoleFd() { return -1; }
int64_t ConsoleNextDueNs() { return -1; }
void ConsoleKeyDecoder::Feed(std::string_view, int64_t) {}
void ConsoleKeyDecoder::Expire(int64_t) {}
int ConsoleKeyDecoder::Pop() { return -1; }
int64_t ConsoleKeyDecoder::DueNs() const { return -1; }

}  // namespace kf
