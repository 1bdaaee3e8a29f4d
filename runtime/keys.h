// Key input from both sides merged into one stream of PC keys, and the
// waits that read it.
#pragma once

#include <cstdint>
#include <functional>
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
};
KeysState& Keys();

bool KeyWaiting();
char GetKey();
char WaitForKeyIn(std::string_view keys);

// A key as the queues hold it: a character, or 0 (ch) and a scan code.
struct QueuedKey {
  char ch = 0;
  uint8_t scan = 0;
};
// For a wait that has just taken a key that changed nothing: the caller's
// keys after it that skip holds for are taken in a block, as GetKey would
// take them one by one, and the count returned. It stops at a key skip
// does not hold for (which stays queued for GetKey), at a local key
// (GetKey would take that first), and once the keys the line has already
// read are used up: it makes no system call of its own beyond those the
// decoding of a key sequence makes in any poll, and the next GetKey polls
// as always. So a flood of keys a wait ignores costs one poll a block, not
// one a key.
size_t DropRemoteKeys(const std::function<bool(QueuedKey)>& skip);
void FlushKeys();
void PollDelay(uint16_t ms);
// One sleep of a wait for keys: output sent and the screen drawn, then a
// sleep until a key or the line's end arrives, a signal, or timeoutNs (at
// most until the call guards or the status line's clock are next due).
void SleepForKeys(int64_t timeoutNs);

}  // namespace kf
