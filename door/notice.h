// The new-user notice: a private message to the sysop in the BBS's Hudson
// message base, left once per caller at the end of a run.
#pragma once

namespace kf {

// Writes the notice "NEW NEW NEW NEW" from "New User" to the sysop on the
// sysop's message board. Call it only when the door's configuration asks
// for the notice; it opens the message base itself.
void SendNewUserNotice();

}  // namespace kf
