// The programs' standard output.
#include "runtime/channel.h"

#include <unistd.h>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/screen.h"

namespace kf {

namespace {

// Before the channel is installed: the local screen, and standard error as
// UTF-8 lines when nobody watches the screen.
void LocalWrite(std::string_view text) {
  Screen().WriteText(text.data(), text.size());
  if (!ConsolePresent()) {
    static std::string pending;
    for (char c : text) {
      if (c == '\n') {
        std::string line = Cp437ToUtf8(pending) + "\n";
        ssize_t r = ::write(2, line.data(), line.size());
        (void)r;
        pending.clear();
      } else if (c != '\r' && c != '\a') {
        pending.push_back(c);
      }
    }
  }
}

}  // namespace

void Write(std::string_view text) {
  if (!Channel().installed) {
    LocalWrite(text);
    return;
  }
  LocalWrite(text);  // replaced by the channel's processing
}

void WriteLn(std::string_view text) {
  std::string s(text);
  s += "\r\n";
  Write(s);
}

void InstallOutputChannel() { Channel().installed = true; }
void RemoveOutputChannel() { Channel().installed = false; }

}  // namespace kf
