// The sample node: a small Remote Access installation in one directory
// tree, which the door sees as drive C: (DOOR_DRIVE_C):
//
//   C:\KFNODE.TAG          the mark that kfnode made this tree
//   C:\RA\                 system directory: CONFIG.RA, MODEM.RA, LIMITS.RA,
//                          LANGUAGE.RA, ENGLISH.RAL, USERON.BBS, RA.LOG
//   C:\RA\MSGBASE\         the Hudson message base
//   C:\RA\TXTFILES\        text files
//   C:\RA\NODE1\           the node directory the door runs in:
//                          DORINFO1.DEF, EXITINFO.BBS; line n of kfnode
//                          listen has C:\RA\NODEn\ (n: the line)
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
  // The node directory of line n (NODE1 for the calls at the keyboard).
  std::string NodeDir(int line = 1) const { return root + "/RA/NODE" + std::to_string(line); }
  std::string DoorDir() const { return root + "/DOORS/KERFAL"; }
  std::string ExitInfoPath(int line = 1) const { return NodeDir(line) + "/exitinfo.bbs"; }
  std::string DorInfoPath(int line = 1) const { return NodeDir(line) + "/dorinfo1.def"; }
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
// A Remote Access user name has at most 35 characters.
constexpr size_t kMaxNameLength = 35;
constexpr char kBbsName[] = "KERFAL Sample BBS";

// The directory of the running kfnode.
std::string ProgramDir();
// kfnode runs from the build tree (bin/ with kfnode-sample/ beside it).
bool InBuildTree();
// The directory holding the sample KERFAL.CFG and screens, or "" when none
// is found (next to the program as kfnode-sample/, installed as
// ../share/kerfal/sample, else the source tree).
std::string SampleDir();

// Makes a fresh tree at root. root must not exist, be empty, or carry the
// tag of an earlier tree (which is then removed and made anew). The door
// files come from doorFiles (a sysop's own KERFAL.CFG and screens; any
// missing there come from the sample, or with sampleForMissing false are
// left out, as the sysop's BBS would lack them). Returns "" or what went
// wrong.
std::string MakeNodeTree(const NodeTree& tree, const std::string& doorFiles, std::string* notes,
                         bool sampleForMissing = true);
// "" when root holds a tree kfnode made, else why not.
std::string CheckNodeTree(const NodeTree& tree);

// The caller on line n: the one given on line 1; on line n > 1 the same
// with " n" after the name (cut to fit 35 characters), so that every line's
// caller has a name of its own, as the door tells the lines apart by the
// name in USERON.BBS.
Caller CallerOnLine(const Caller& base, int line);

// Writes EXITINFO.BBS and DORINFO1.DEF into the line's node directory (made
// when missing) and the line's record of USERON.BBS for a new call.
std::string WriteCallFiles(const NodeTree& tree, const Caller& caller, int line = 1);
// Empties the line's record of USERON.BBS: the line is free.
std::string ClearUserOn(const NodeTree& tree, int line);

// Puts the door into a sysop's door directory dir (made when missing): the
// programs kerfal, kfsetup and kfchange from kfnode's own directory
// (replacing older copies), and the sample KERFAL.CFG and kerfal-1.ans to
// kerfal-3.ans only where the directory has no such file in any case.
// Returns "" or what went wrong; *notes tells what was done.
std::string InstallDoor(const std::string& dir, std::string* notes);

// The call record of a new caller, as Remote Access writes it.
Bytes NewCallerExitInfo(const Caller& caller);

// Small file helpers.
bool ReadFile(const std::string& path, Bytes* out);
bool WriteFile(const std::string& path, const Bytes& b);
// Everything in the file open as fd, from its start ("" for fd -1).
std::string ReadAllFrom(int fd);
// The entry of dir whose name equals name without regard to case, as a full
// path; "" when there is none.
std::string FindCaseless(const std::string& dir, const std::string& name);

}  // namespace kfnode
