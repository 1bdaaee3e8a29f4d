// Running the door as Remote Access does: in the node directory, with the
// node's drive and directory in the environment, for a caller at the
// sysop's keyboard or for callers who call in over telnet on several
// lines at once.
#pragma once

#include <sys/types.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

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

// The door on line 1 for a remote caller whose connection is lineFd, a
// plain line (no telnet), without the sysop's terminal; env adds variables
// ("NAME=value") to the door's environment, stderrFd takes its standard
// error (-1: ours) and started is told its process id right after the
// start. Returns the exit code, 128 + n for signal n, 127 when the door
// could not be started.
int RunRemoteDoor(const NodeTree& tree, int lineFd, int stderrFd, const std::vector<std::string>& env,
                  const std::function<void(pid_t)>& started);

constexpr int kMaxLines = 99;

struct ListenOptions {
  CallOptions call;
  int port = 2323;  // on 127.0.0.1; 0: any free port
  bool once = false;  // end after the first caller
  // The BBS's lines: each connection takes the first free one; a caller
  // beyond them is told that all lines are busy and hung up. With more
  // than one line the doors run without the sysop's terminal.
  int lines = 4;
  // A file the reports are appended to as well; "" for none.
  std::string logPath;
};

// Waits for telnet callers and runs the door for each on its own line;
// the report of every call goes to out whole when the call is over.
// SIGINT, SIGTERM and SIGHUP end it: no new callers, the running doors are
// ended with SIGTERM and their reports follow. Returns 0, or 1 when the
// port or the log could not be opened.
int ListenTelnet(const NodeTree& tree, const ListenOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kfnode
