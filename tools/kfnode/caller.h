// Running the door as Remote Access does: in the node directory, with the
// node's drive and directory in the environment, for a caller at the
// sysop's keyboard or one who called in over telnet.
#pragma once

#include <ostream>
#include <string>

#include "tools/kfnode/nodetree.h"

namespace kfnode {

struct CallOptions {
  Caller caller;
  // Run the door without the sysop's terminal (DOOR_CONSOLE=none).
  bool noConsole = false;
};

// One call at the sysop's keyboard (baud rate 0); prints the report to out.
// Returns the door's exit code.
int CallLocal(const NodeTree& tree, const CallOptions& options, std::ostream& out);

// Waits for telnet callers on 127.0.0.1:port (0: any free port) and runs
// the door for each, one after the other, with the report after each call.
// once: end after the first caller. Returns 0, or 1 when the port could not
// be opened.
int ListenTelnet(const NodeTree& tree, const CallOptions& options, int port, bool once, std::ostream& out,
                 std::ostream& err);

}  // namespace kfnode
