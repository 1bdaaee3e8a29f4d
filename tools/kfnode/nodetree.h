// The sample node: a small Remote Access installation in one directory
// tree, which the door sees as drive C: (DOOR_DRIVE_C):
//
//   C:\KFNODE.TAG          the mark that kfnode made this tree
//   C:\RA\                 system directory: CONFIG.RA, MODEM.RA, LIMITS.RA,
//                          LANGUAGE.RA, ENGLISH.RAL, USERON.BBS, RA.LOG
//   C:\RA\MSGBASE\         the Hudson message base
//   C:\RA\TXTFILES\        text files
//   C:\RA\NODE1\           the node directory the door runs in:
//                          DORINFO1.DEF, EXITINFO.BBS
//   C:\DOORS\KERFAL\       kerfal, kfsetup, kfchange, KERFAL.CFG,
//                          kerfal-1.ans .. kerfal-3.ans, KERFAL.DAT, USERS.LST
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kfnode {

using Bytes = std::vector<uint8_t>;

// Everything a tree holds, as host paths under its root.
struct NodeTree {
  std::string root;
  std::string Tag() const { return root + "/KFNODE.TAG"; }
  std::string SystemDir() const { return root + "/RA"; }
  std::string MsgBaseDir() const { return root + "/RA/MSGBASE"; }
  std::string TextDir() const { return root + "/RA/TXTFILES"; }
  std::string NodeDir() const { return root + "/RA/NODE1"; }
  std::string DoorDir() const { return root + "/DOORS/KERFAL"; }
  std::string ExitInfoPath() const { return NodeDir() + "/exitinfo.bbs"; }
  std::string DorInfoPath() const { return NodeDir() + "/dorinfo1.def"; }
  std::string LogPath() const { return SystemDir() + "/ra.log"; }
  std::string DoorProgram() const { return DoorDir() + "/kerfal"; }
};

// The new caller that Remote Access hands to the door.
struct Caller {
  std::string name = "Jane Newcomer";
  std::string password = "SECRET";
  std::string city = "Amsterdam";
  std::string dataPhone = "020-5550123";
  std::string voicePhone = "020-5550199";
  std::string dateOfBirth = "05-21-71";  // MM-DD-YY
  uint16_t securityLevel = 10;
  uint16_t baudRate = 0;  // 0: at the sysop's keyboard
};

constexpr char kSysopName[] = "The Sysop";
constexpr char kBbsName[] = "KERFAL Sample BBS";

// The directory holding the sample KERFAL.CFG and screens, or "" when none
// is found (next to the program as kfnode-sample/, else the source tree).
std::string SampleDir();

// Makes a fresh tree at root. root must not exist, be empty, or carry the
// tag of an earlier tree (which is then removed and made anew). The door
// files come from doorFiles (a sysop's own KERFAL.CFG and screens; any
// missing there come from the sample). Returns "" or what went wrong.
std::string MakeNodeTree(const NodeTree& tree, const std::string& doorFiles, std::string* notes);
// "" when root holds a tree kfnode made, else why not.
std::string CheckNodeTree(const NodeTree& tree);

// Writes EXITINFO.BBS, DORINFO1.DEF and USERON.BBS for a new call.
std::string WriteCallFiles(const NodeTree& tree, const Caller& caller);

// The call record of a new caller, as Remote Access writes it.
Bytes NewCallerExitInfo(const Caller& caller);

// Small file helpers.
bool ReadFile(const std::string& path, Bytes* out);
bool WriteFile(const std::string& path, const Bytes& b);
// The entry of dir whose name equals name without regard to case, as a full
// path; "" when there is none.
std::string FindCaseless(const std::string& dir, const std::string& name);

}  // namespace kfnode
