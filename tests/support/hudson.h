// A Hudson message base for tests: a writer of fixture bases and a reader
// of what a program left behind. Both lay bytes out by their own pokes at
// the documented offsets, never through the product's record code.
//
//   MSGINFO.BBS   406 bytes: LowMsg 0, HighMsg 2, TotalMsgs 4, board b at
//                 6 + 2(b-1)
//   MSGIDX.BBS    3 bytes a message: MsgNum 0, Board 2
//   MSGHDR.BBS    187 bytes a message (offsets in HudsonHeader below)
//   MSGTOIDX.BBS  36 bytes a message: PStr[35]
//   MSGTXT.BBS    256 bytes a block: PStr[255]
//   NETMAIL.BBS, ECHOMAIL.BBS  16-bit words
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kf::test {

struct HudsonInfo {
  uint16_t low = 0, high = 0, total = 0;
  std::array<uint16_t, 200> onBoard{};  // [0] is board 1
};

struct HudsonHeader {
  uint16_t msgNum = 0;        // 0
  uint16_t prevReply = 0;     // 2
  uint16_t nextReply = 0;     // 4
  uint16_t timesRead = 0;     // 6
  uint16_t startBlock = 0;    // 8
  uint16_t numBlocks = 0;     // 10
  uint16_t destNet = 0;       // 12
  uint16_t destNode = 0;      // 14
  uint16_t origNet = 0;       // 16
  uint16_t origNode = 0;      // 18
  uint8_t destZone = 0;       // 20
  uint8_t origZone = 0;       // 21
  uint16_t cost = 0;          // 22
  uint8_t msgAttr = 0;        // 24
  uint8_t netAttr = 0;        // 25
  uint8_t board = 0;          // 26
  std::string postTime;       // 27, PStr[5]
  std::string postDate;       // 33, PStr[8]
  std::string whoTo;          // 42, PStr[35]
  std::string whoFrom;        // 78, PStr[35]
  std::string subject;        // 114, PStr[72]
  std::vector<uint8_t> raw;   // the 187 bytes as read
};

struct HudsonIdx {
  uint16_t msgNum = 0;
  uint8_t board = 0;
};

// A base as found on disk. A file that does not exist reads as empty.
struct HudsonBase {
  std::vector<uint8_t> infoRaw, idxRaw, hdrRaw, toIdxRaw, txtRaw;
  HudsonInfo info;                 // from the first 406 bytes, if there
  std::vector<HudsonIdx> idx;
  std::vector<HudsonHeader> hdr;
  std::vector<std::string> toIdx;  // the names
  std::vector<std::string> blocks; // the characters of each block
  std::vector<uint8_t> blockLen;   // the length byte of each block
  std::vector<uint16_t> netmail, echomail;
  bool netmailExists = false, echomailExists = false;

  // The text of a message: its blocks joined.
  std::string Text(const HudsonHeader& h) const;
};

// What a strict reader finds wrong with a base; empty when it accepts it:
//   - MSGINFO.BBS is one 406-byte record; MSGIDX.BBS, MSGHDR.BBS and
//     MSGTOIDX.BBS hold whole records, as many each; MSGTXT.BBS whole blocks;
//   - record i of MSGIDX.BBS names the number and board of header i (or -1
//     for a deleted message), record i of MSGTOIDX.BBS its recipient;
//   - no two headers carry one number; every header's blocks lie inside
//     MSGTXT.BBS, all full but its last, and belong to it alone; no block
//     belongs to no header;
//   - TotalMsgs and each board's count are those of the live (not deleted)
//     messages, LowMsg the lowest live number (0 in an empty base), and
//     HighMsg at least the highest number of any header.
std::vector<std::string> StrictProblems(const HudsonBase& b);

// The entry of dir matching name without regard to case ("" when none).
std::string FindCaseless(const std::string& dir, const std::string& name);
HudsonBase ReadHudson(const std::string& dir);

// A message of a fixture base. Its text is cut into blocks of 255.
struct FixtureMessage {
  uint16_t msgNum = 0;
  uint8_t board = 1;
  uint8_t attr = 0;
  std::string whoTo = "Sysop";
  std::string whoFrom = "Somebody";
  std::string subject = "Fixture";
  std::string postDate = "01-02-96";
  std::string postTime = "10:11";
  std::string text;
};

// The names the five files of a fixture base get on disk: lower case, as
// programs under a DOS emulator and the Linux mail programs make them, or
// as another program left them.
struct HudsonNames {
  std::string info = "msginfo.bbs", idx = "msgidx.bbs", hdr = "msghdr.bbs", toIdx = "msgtoidx.bbs",
              txt = "msgtxt.bbs";
};
// Writes MSGINFO.BBS, MSGIDX.BBS, MSGHDR.BBS, MSGTOIDX.BBS and MSGTXT.BBS
// holding msgs in this order, with info as given (the counts are not
// derived from msgs).
void WriteHudson(const std::string& dir, const HudsonInfo& info, const std::vector<FixtureMessage>& msgs,
                 const HudsonNames& names = {});
// The counts that match msgs: low and high number, total, per board.
HudsonInfo InfoFor(const std::vector<FixtureMessage>& msgs);

// The door's notes in dir (KERFAL01.MBJ to KERFAL99.MBJ, any case) that
// hold a message: 8 bytes or more, not all zeros where the magic goes. By
// their names on disk.
std::vector<std::string> NotesHeld(const std::string& dir);

// The raw bytes of every file of the base directory, by name, to show that
// nothing changed.
std::vector<std::pair<std::string, std::vector<uint8_t>>> SnapshotDir(const std::string& dir);

// SnapshotDir without the door's notes that hold no message: after a
// message that was not written the base is as it was, and an emptied note
// beside it is no part of it.
std::vector<std::pair<std::string, std::vector<uint8_t>>> BaseSnapshot(const std::string& dir);

// Another program holding bytes of a file with a classic POSIX lock, as
// Linux tools and DOS emulators take them: a child process that holds the
// lock until this object is destroyed.
class ForeignLock {
 public:
  ForeignLock(const std::string& file, long start, long len);
  ~ForeignLock();
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;
  bool held() const { return held_; }

 private:
  int pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// True when another process can lock [start, start+len) of file now.
bool OtherProcessCanLock(const std::string& file, long start, long len);

}  // namespace kf::test
