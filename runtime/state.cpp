// The module state objects of the runtime, one each. Tests make a fresh one
// by assigning a default-constructed value.
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/exitinfo.h"
#include "runtime/frame.h"
#include "runtime/guards.h"
#include "runtime/keys.h"
#include "runtime/slots.h"
#include "runtime/terminal.h"

namespace kf {

ComState& Com() {
  static ComState s;
  return s;
}
TerminalState& Terminal() {
  static TerminalState s;
  return s;
}
KeysState& Keys() {
  static KeysState s;
  return s;
}
GuardState& Guards() {
  static GuardState s;
  return s;
}
ChannelState& Channel() {
  static ChannelState s;
  return s;
}
RuntimeSlots& Slots() {
  static RuntimeSlots s;
  return s;
}
FrameState& Frame() {
  static FrameState s;
  return s;
}
ExitInfoState& ExitInfoModule() {
  static ExitInfoState s;
  return s;
}

}  // namespace kf
