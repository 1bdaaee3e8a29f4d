// Key input from both sides merged into one stream of PC keys, and the
// waits that read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kf {

struct KeysState {
  std::string localKeys;         // LocalKeys
  std::string remoteKeys;        // RemoteKeys
  bool remotePairPending = false;
  // A byte of the caller's read ahead (it cut a key sequence short); it
  // starts the next key. -1: none.
  int remoteHeld = -1;
  bool lastKeyLocal = false;     // LastKeyLocal
  bool sysopKeysEnabled = true;  // SysopKeysEnabled
  bool localScanNext = false;    // the terminal's next key is an extended key's scan code
};
KeysState& Keys();

bool KeyWaiting();
char GetKey();
char WaitForKeyIn(std::string_view keys);
void FlushKeys();
void PollDelay(uint16_t ms);
// One sleep of a wait for keys: output sent and the screen drawn, then a
// sleep until a key or the line's end arrives, a signal, or timeoutNs (at
// most until the call guards or the status line's clock are next due).
void SleepForKeys(int64_t timeoutNs);

}  // namespace kf
