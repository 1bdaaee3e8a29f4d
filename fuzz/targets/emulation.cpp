// The local emulation alone: bytes that reach the local screen through the
// AVATAR interpreter and then the ANSI one, as the output channel hands
// them on, without a line or text codes.
//
// Input: a mode byte (bit 0 a status page below the window, bit 1 AVATAR
// off), then the bytes.
// Dictionary: dict/ansi.dict
#include <string>

#include "core/exitinfo.h"
#include "fuzz/support/harness.h"
#include "platform/screen.h"
#include "runtime/channel.h"

using namespace kf;
using namespace kf::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return -1;
  ResetRuntime();
  Input in(data, size);
  uint8_t mode = in.Byte();
  bool statusPage = mode & 1;
  bool avatar = !(mode & 2);
  ExitInfo().Set(ei::StatusLineMode, statusPage ? 1 : 10);
  if (statusPage) {
    for (int c = 1; c <= LocalScreen::kCols; ++c) Screen().Put(c, 24, Cell{'S', 0x70});
    Screen().SetWindow(1, 1, 80, 23);
  }
  std::string bytes = in.Rest();
  ChannelState& c = Channel();
  for (char b : bytes) {
    AvatarStep step;
    if (avatar)
      c.avatar.Feed(LocalEmulation(), b, &step);
    else
      step.passOn.assign(1, b);
    // A pattern repeat's text is plain text for the ANSI side.
    c.ansi.FeedText(LocalEmulation(), step.passOn + step.pattern);
    CheckScreen("byte", true);
    CheckQueues("byte");
  }
  if (statusPage)
    for (int c = 1; c <= LocalScreen::kCols; ++c)
      FUZZ_CHECK(Screen().At(c, 24) == (Cell{'S', 0x70}), "column " + std::to_string(c));
  return 0;
}
