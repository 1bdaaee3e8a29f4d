// The caller's terminal modes (ANSI, AVATAR or plain) and the text
// attributes of the two screens: LocalAttr, the local screen's attribute,
// and RemoteAttr, the one the caller's terminal was last told.
#pragma once

#include <cstdint>

namespace kf {

struct TerminalState {
  bool ansiMode = true;      // AnsiMode
  bool avatarMode = false;   // AvatarMode
  uint8_t remoteAttr = 7;    // RemoteAttr
  bool avatarInsert = false; // AvatarInsert
  bool showingNodeMessage = false;  // ShowNodeMessage is running
};
TerminalState& Terminal();

// LocalAttr is the local screen's text attribute.
uint8_t LocalAttr();
void SetLocalAttr(uint8_t a);

extern const uint8_t ColourMap[8];

// An attribute with a new foreground (above 15: the low four bits and
// blink) or background.
uint8_t AttrWithForeground(uint8_t attr, uint8_t colour);
uint8_t AttrWithBackground(uint8_t attr, uint8_t colour);
// LocalAttr with a new foreground or background; the caller is told
// nothing.
void SetLocalForeground(uint8_t colour);
void SetLocalBackground(uint8_t colour);

// Sends the caller the sequence that makes RemoteAttr equal LocalAttr.
void SyncColour();

// The last usable row: 25 without a status page, else 23.
int LastUsableRow();

}  // namespace kf
