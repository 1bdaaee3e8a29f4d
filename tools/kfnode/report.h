// Readers of the files the door writes, in plain words: EXITINFO.BBS,
// KERFAL.DAT and the Hudson message base; and the report of a call, what
// the door changed between two snapshots of a node.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "tools/kfnode/nodetree.h"

namespace kfnode {

// Each prints the file's contents to out. A missing, short or damaged file
// gives a message that says so (to err) instead of values; the result is 0
// when all was well, 1 otherwise.
int ShowExitInfoFile(const std::string& path, std::ostream& out, std::ostream& err);
int ShowKerfalDatFile(const std::string& path, std::ostream& out, std::ostream& err);
int ShowMsgBaseDir(const std::string& dir, std::ostream& out, std::ostream& err);

// What a node's files held at one moment.
struct Snapshot {
  Bytes exitInfo, dat, lst, log;
  Bytes msgHdr, msgTxt;
};
Snapshot TakeSnapshot(const NodeTree& tree);

// The exit code of the door in words.
std::string ExitCodeMeaning(int code);

// The report of one call: the exit code, the call record before and after,
// KERFAL.DAT, USERS.LST, the message base and the BBS log.
void PrintCallReport(const NodeTree& tree, const Snapshot& before, const Snapshot& after, int exitCode,
                     std::ostream& out);

}  // namespace kfnode
