// Readers of the files the door writes, in plain words: EXITINFO.BBS,
// KERFAL.DAT and the Hudson message base; and the report of a call, what
// the door changed between two snapshots of a node.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "tools/kfnode/nodetree.h"

namespace kfnode {

// Each prints the file's contents to out. A missing, short or damaged file
// gives a message that says so (to err) instead of values; the result is 0
// when all was well, 1 otherwise.
int ShowExitInfoFile(const std::string& path, std::ostream& out, std::ostream& err);
int ShowKerfalDatFile(const std::string& path, std::ostream& out, std::ostream& err);
int ShowMsgBaseDir(const std::string& dir, std::ostream& out, std::ostream& err);

// What a node's files held at one moment: the line's call record and the
// files all lines share. KERFAL.DAT, USERS.LST and the message base are
// read under a shared lock, so a record another line is writing is seen
// whole or not at all.
struct Snapshot {
  Bytes exitInfo, dat, lst, log;
  Bytes msgInfo, msgIdx, msgHdr, msgTxt;
  bool hasMsgInfo = false;
};
Snapshot TakeSnapshot(const NodeTree& tree, int line = 1);

// Whose call a report is about. While other lines were busy during the
// call, what they wrote to the shared files is in the snapshots too: the
// report then shows what carries this call's caller name (or that of no
// line's caller, marked), and leaves out what carries another line's.
struct CallScope {
  int line = 0;                     // the node; 0 for the call at the keyboard
  std::string peer;                 // "127.0.0.1:40112" for a telnet caller
  std::string caller;               // this call's caller (UserName)
  std::vector<std::string> others;  // the callers of the other lines
  bool overlapped = false;          // another line was busy during the call
  std::string doorStderr;           // what the door wrote to standard error
};

// A text broken at blanks into lines of at most 78 columns, the later ones
// indented by as many blanks as indent has, each line ended.
std::string Wrap(const std::string& text, const std::string& indent);

// The exit code of the door in words.
std::string ExitCodeMeaning(int code);

// The report of one call: the exit code, the call record before and after,
// KERFAL.DAT, USERS.LST, the message base and the BBS log.
void PrintCallReport(const NodeTree& tree, const Snapshot& before, const Snapshot& after, int exitCode,
                     std::ostream& out, const CallScope& scope = {});

}  // namespace kfnode
