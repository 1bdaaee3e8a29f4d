// The inter-node message of this line (NODEn.RA in the node files'
// directory), which another line leaves for the caller.
#pragma once

namespace kf {

// Shows the message and deletes the file, then clears the screen; nothing
// without a multi-line BBS or a message. The terminal's ClearScreen calls
// it through the showNodeMessage slot, which the door's wiring fills.
void ShowNodeMessage();

}  // namespace kf
