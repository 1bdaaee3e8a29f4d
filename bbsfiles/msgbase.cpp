// The Hudson message base writer.
#include "bbsfiles/msgbase.h"

#include <algorithm>

#include "bbsfiles/log.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/exit.h"

namespace kf {

namespace {

constexpr const char* kInfoName = "MsgInfo.Bbs";
constexpr const char* kIdxName = "MsgIdx.Bbs";
constexpr const char* kHdrName = "MsgHdr.Bbs";
constexpr const char* kToIdxName = "MsgToIdx.Bbs";
constexpr const char* kTxtName = "MsgTxt.Bbs";
constexpr const char* kNetmailName = "NETMAIL.BBS";
constexpr const char* kEchomailName = "ECHOMAIL.BBS";
constexpr const char* kUnlockName = "MbUnLock.Now";

// Pause between two tries of the lock byte.
constexpr int64_t kLockRetryNs = 5'000'000;

bool EndsInSeparator(std::string_view s) { return !s.empty() && (s.back() == '\\' || s.back() == '/'); }

// Stops the program on an error; the exit handler closes the base on the
// way out.
void Check(int err, CodeLoc where) {
  if (err != 0) RunError(err, where);
}

// A base whose counts cannot be trusted is not written to: the log says
// which file is wrong and how, and the program stops with a read error
// (the sysop's guide tells how to mend it).
[[noreturn]] void Damaged(const DosFile& f, const std::string& what, CodeLoc where) {
  WriteLog(std::string(msgbaselog::kDamaged) + what + "; message not written.");
  RunError(doserr::kDiskRead, where, FileFault{FileOp::Read, f.Host(), f.Host(), "damaged message base", 0});
}

std::string Bytes(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// The number of records of a base file; a length that is not a whole
// number of records means a damaged base.
uint64_t RecordCount(DosFile& f, size_t recSize, CodeLoc where) {
  uint64_t size = 0;
  Check(f.Size(&size), where);
  if (size % recSize != 0)
    Damaged(f, f.Host() + " ends in a cut-short record (" + Bytes(size) + ", records of " +
                std::to_string(recSize) + ")",
            where);
  return size / recSize;
}

// MSGINFO.BBS holds its one record; a shorter or ragged file is damage,
// not a new base: its counts are not replaced by zeros.
void CheckInfoSize(MsgBaseState& mb, uint64_t size, CodeLoc where) {
  if (size < kMsgInfoSize)
    Damaged(mb.info, mb.info.Host() + " is shorter than its record (" + Bytes(size) + " of " +
                std::to_string(kMsgInfoSize) + ")",
            where);
  if (size % kMsgInfoSize != 0)
    Damaged(mb.info, mb.info.Host() + " ends in a cut-short record (" + Bytes(size) + ", records of " +
                std::to_string(kMsgInfoSize) + ")",
            where);
}

void WriteInfo(MsgBaseState& mb, CodeLoc where) {
  Check(mb.info.Seek(0), where);
  Check(mb.info.Write(mb.infoRec.data(), kMsgInfoSize), where);
}

// The lowest message number in MSGIDX.BBS's first n records that is not
// deleted (-1) and not 0; 0xFFFF when there is none.
uint16_t LowestLiveMsgNum(MsgBaseState& mb, uint64_t n, CodeLoc where) {
  std::vector<uint8_t> all(size_t(n) * kMsgIdxSize);
  Check(mb.idx.Seek(0), where);
  if (!all.empty()) Check(mb.idx.ReadExact(all.data(), all.size()), where);
  uint16_t lowest = kMsgNumDeleted;
  for (size_t i = 0; i < size_t(n); ++i) {
    MsgIdxRecord rec;
    std::copy_n(all.data() + i * kMsgIdxSize, kMsgIdxSize, rec.data());
    uint16_t num = rec.Get(msgidx::MsgNum);
    if (num != 0 && num != kMsgNumDeleted && num < lowest) lowest = num;
  }
  return lowest;
}

// Loads the MSGINFO.BBS record. An empty MSGINFO.BBS is a new base, which
// gets its zero record, but only when all of the base is new: beside
// messages it would number the next one 1 again.
void ReadInfo(MsgBaseState& mb, CodeLoc where) {
  uint64_t size = 0;
  Check(mb.info.Size(&size), where);
  if (size == 0) {
    for (DosFile* f : {&mb.idx, &mb.hdr, &mb.toIdx, &mb.txt}) {
      uint64_t other = 0;
      Check(f->Size(&other), where);
      if (other != 0) Damaged(mb.info, mb.info.Host() + " is empty but " + f->Host() + " holds " + Bytes(other), where);
    }
    mb.infoRec.Clear();
    WriteInfo(mb, where);
    return;
  }
  CheckInfoSize(mb, size, where);
  Check(mb.info.Seek(0), where);
  Check(mb.info.ReadExact(mb.infoRec.data(), kMsgInfoSize), where);
}

void OpenBaseFile(DosFile& f, const std::string& dir, const char* name) {
  Check(f.OpenOrCreate(dir + name, Share::DenyNone), KF_HERE);
}

void SyncBase(MsgBaseState& mb, CodeLoc where) {
  for (DosFile* f : {&mb.txt, &mb.idx, &mb.hdr, &mb.toIdx, &mb.info}) Check(f->Sync(), where);
}

// The date and time of writing, both from the same day even when the
// clock passes midnight between the two readings.
void PostStamp(std::string* date, std::string* time) {
  std::string d1 = DateText();
  std::string t = TimeText();
  std::string d2 = DateText();
  if (d1 != d2) t = TimeText();
  *date = d2;
  *time = t;
}

// Appends the record number to an export list. The list is best effort:
// one that cannot be opened is skipped; a failing write stops the program.
void AppendExportList(const std::string& dir, const char* name, uint16_t recordNo) {
  DosFile list;
  if (list.OpenOrCreate(dir + name, Share::DenyNone) != 0) return;
  uint64_t size = 0;
  Check(list.Size(&size), KF_HERE);
  // A stray half record at the end is not part of the list; the new entry
  // goes on the record boundary so that readers stay aligned.
  Check(list.Seek(size - size % kExportRecordSize), KF_HERE);
  ExportRecord entry;
  entry.Set(exportlist::HdrRecord, recordNo);
  Check(list.Write(entry.data(), kExportRecordSize), KF_HERE);
  Check(list.Sync(), KF_HERE);
  list.Close();
}

}  // namespace

MsgBaseState& MsgBase() {
  static MsgBaseState s;
  return s;
}

MsgText NewMsgText(std::string_view first) {
  MsgText t;
  t.blocks.emplace_back(Cut(first, kMsgBlockChars));
  return t;
}

void AppendMsgText(MsgText& text, std::string_view piece) {
  piece = piece.substr(0, std::min(piece.size(), kMsgBlockChars));
  if (text.blocks.empty()) text.blocks.emplace_back();
  std::string& last = text.blocks.back();
  size_t room = kMsgBlockChars - std::min(last.size(), kMsgBlockChars);
  size_t take = std::min(room, piece.size());
  last.append(piece.substr(0, take));
  if (take < piece.size()) text.blocks.emplace_back(piece.substr(take));
}

void ClearMsgHeader(MsgHdrRecord& hdr) { hdr.Clear(); }

void OpenMsgBase(std::string_view dir) {
  MsgBaseState& mb = MsgBase();
  if (!mb.exitHandlerInstalled) {
    InstallExitHandler("message base", [] { CloseMsgBase(); });
    mb.exitHandlerInstalled = true;
  }
  if (mb.open) return;

  // C:\ and C: are used as they stand; a longer directory gets its
  // separator. Either separator counts, as everywhere in the file layer.
  std::string d(dir);
  if (d.size() > 3 && !EndsInSeparator(d)) d += '\\';
  mb.dir = d;

  OpenBaseFile(mb.info, d, kInfoName);
  OpenBaseFile(mb.idx, d, kIdxName);
  OpenBaseFile(mb.hdr, d, kHdrName);
  OpenBaseFile(mb.toIdx, d, kToIdxName);
  OpenBaseFile(mb.txt, d, kTxtName);
  // From here on the exit handler closes the files whatever happens.
  mb.open = true;

  uint64_t size = 0;
  Check(mb.info.Size(&size), KF_HERE);
  if (size != 0) {
    ReadInfo(mb, KF_HERE);
    return;
  }
  // A new base gets its zero record under the lock byte: another line that
  // made the files a moment earlier may be adding its first message, and
  // zeros written over its counts would give the next message its number
  // again. While another program holds the byte, the record is made under
  // the lock when the message is added.
  const int lock = mb.info.LockRegion(kMsgBaseLockOffset, 1);
  if (lock == doserr::kLockViolation) {
    mb.infoRec.Clear();
    return;
  }
  ReadInfo(mb, KF_HERE);
  if (lock == 0) (void)mb.info.UnlockRegion(kMsgBaseLockOffset, 1);
}

bool LockMsgBase() {
  MsgBaseState& mb = MsgBase();
  if (mb.locked) return true;
  // A request to end and the call's guards are not kept waiting for the
  // full wait; the exit handler then closes the base.
  int answer = WaitForLock([&mb] { return mb.info.LockRegion(kMsgBaseLockOffset, 1); },
                           TicksToNs(kMsgBaseLockWaitTicks), kLockRetryNs, [&mb] {
                             // The agreed request to a program that keeps the
                             // base locked.
                             DosFile signal;
                             Check(signal.CreateFresh(mb.dir + kUnlockName), KF_HERE);
                             signal.Close();
                           });
  if (answer == 0) {
    mb.locked = true;
    return true;
  }
  if (answer == doserr::kLockViolation) return false;
  // No lock to be had at all: the base is written as before, unprotected,
  // and the sysop learns it from the log.
  WriteLog(answer == 1 ? msgbaselog::kNoLocks : msgbaselog::kLockFailed);
  return true;
}

void UnlockMsgBase() {
  MsgBaseState& mb = MsgBase();
  if (!mb.locked) return;
  (void)mb.info.UnlockRegion(kMsgBaseLockOffset, 1);
  mb.locked = false;
}

void CloseMsgBase() {
  MsgBaseState& mb = MsgBase();
  // Also after an open that stopped part-way: every file that is open is
  // closed, and closing one that is not does nothing.
  UnlockMsgBase();
  mb.info.Close();
  mb.idx.Close();
  mb.hdr.Close();
  mb.toIdx.Close();
  mb.txt.Close();
  mb.open = false;
}

bool AddMessage(MsgHdrRecord& hdr, const MsgText& text) {
  MsgBaseState& mb = MsgBase();
  if (!mb.open) RunError(doserr::kInvalidHandle, KF_HERE);

  // Counts and sizes are taken now, under the lock: another program may
  // have added messages since the base was opened.
  ReadInfo(mb, KF_HERE);
  const uint64_t n = RecordCount(mb.idx, kMsgIdxSize, KF_HERE);
  const uint64_t hdrCount = RecordCount(mb.hdr, kMsgHdrSize, KF_HERE);
  const uint64_t toIdxCount = RecordCount(mb.toIdx, kMsgToIdxSize, KF_HERE);
  const uint64_t txtCount = RecordCount(mb.txt, kMsgTxtSize, KF_HERE);
  // The three files are parallel; a base where they differ is damaged and
  // anything added to it would be misread.
  if (hdrCount != n || toIdxCount != n)
    Damaged(mb.idx, "the message files disagree: " + mb.idx.Host() + " holds " + std::to_string(n) + ", " +
                mb.hdr.Host() + " " + std::to_string(hdrCount) + " and " + mb.toIdx.Host() + " " +
                std::to_string(toIdxCount) + " records",
            KF_HERE);

  const uint8_t board = hdr.Get(msghdr::Board);
  if (board < 1 || board > kMsgBoards) {
    WriteLog("Message base: board " + LongToStr(board) + " is not a board (1-200); message not written.");
    return false;
  }
  const uint16_t high = mb.infoRec.Get(msginfo::HighMsg);
  if (high >= kMaxMsgNum) {
    WriteLog(msgbaselog::kFull);
    return false;
  }
  const uint64_t numBlocks = text.blocks.size();
  // StartBlock and NumBlocks are 16-bit, and so are the export lists'
  // record numbers of MSGIDX.BBS.
  if (txtCount > 0xFFFF || txtCount + numBlocks > 0x10000) {
    WriteLog(msgbaselog::kTextFull);
    return false;
  }
  if (n > 0xFFFF) {
    WriteLog(msgbaselog::kIdxFull);
    return false;
  }

  std::string date, time;
  PostStamp(&date, &time);
  const uint16_t msgNum = uint16_t(high + 1);
  // LowMsg is set again only when the base counts no messages, or when it
  // was left at 0 (as a mail reader that makes a base leaves it); then it
  // becomes the lowest live number, which is the new one only when no
  // other message is there.
  const uint16_t lowBefore = mb.infoRec.Get(msginfo::LowMsg);
  const bool setLow = lowBefore == 0 || mb.infoRec.Get(msginfo::TotalMsgs) == 0;
  const uint16_t low = setLow ? std::min(LowestLiveMsgNum(mb, n, KF_HERE), msgNum) : lowBefore;

  MsgHdrRecord out = hdr;
  out.Set(msghdr::MsgNum, msgNum);
  out.Set(msghdr::StartBlock, uint16_t(txtCount));
  out.Set(msghdr::NumBlocks, uint16_t(numBlocks));
  out.Set(msghdr::PostDate, date);
  out.Set(msghdr::PostTime, time);

  MsgIdxRecord idx;
  idx.Set(msgidx::MsgNum, msgNum);
  idx.Set(msgidx::Board, board);
  MsgToIdxRecord to;
  to.Set(msgtoidx::WhoTo, out.Get(msghdr::WhoTo));

  std::vector<uint8_t> blocks;
  blocks.reserve(numBlocks * kMsgTxtSize);
  for (const std::string& piece : text.blocks) {
    MsgTxtRecord block;  // zeros after the characters
    block.Set(msgtxt::Block, piece);
    blocks.insert(blocks.end(), block.bytes().begin(), block.bytes().end());
  }

  // A write that fails part-way takes the files back to their lengths
  // before the message, so that the parallel files keep one count and no
  // stray blocks remain; then the program stops.
  const MsgInfoRecord before = mb.infoRec;
  auto failWrite = [&](int err, CodeLoc where) {
    struct Grown {
      DosFile* f;
      uint64_t len;
    } parts[] = {{&mb.txt, txtCount * kMsgTxtSize},
                 {&mb.idx, n * kMsgIdxSize},
                 {&mb.hdr, n * kMsgHdrSize},
                 {&mb.toIdx, n * kMsgToIdxSize}};
    for (auto& p : parts)
      if (p.f->Seek(p.len) == 0) (void)p.f->Truncate();
    mb.infoRec = before;
    if (mb.info.Seek(0) == 0) (void)mb.info.Write(mb.infoRec.data(), kMsgInfoSize);
    RunError(err, where);
  };
  auto write = [&](DosFile& f, uint64_t pos, const void* data, size_t len, CodeLoc where) {
    int err = f.Seek(pos);
    if (err == 0) err = f.Write(data, len);
    if (err != 0) failWrite(err, where);
  };

  if (numBlocks > 0) write(mb.txt, txtCount * kMsgTxtSize, blocks.data(), blocks.size(), KF_HERE);
  write(mb.idx, n * kMsgIdxSize, idx.data(), kMsgIdxSize, KF_HERE);
  write(mb.hdr, n * kMsgHdrSize, out.data(), kMsgHdrSize, KF_HERE);
  write(mb.toIdx, n * kMsgToIdxSize, to.data(), kMsgToIdxSize, KF_HERE);

  MsgInfoRecord& info = mb.infoRec;
  info.Set(msginfo::TotalOnBoard(board), uint16_t(info.Get(msginfo::TotalOnBoard(board)) + 1));
  info.Set(msginfo::TotalMsgs, uint16_t(info.Get(msginfo::TotalMsgs) + 1));
  info.Set(msginfo::HighMsg, msgNum);
  info.Set(msginfo::LowMsg, low);
  write(mb.info, 0, info.data(), kMsgInfoSize, KF_HERE);
  // On the disk before the lock goes: another line may read the counts the
  // moment it is free, and a power cut must not take back a message the
  // caller was told was sent.
  SyncBase(mb, KF_HERE);
  if (lowBefore == 0 && low != msgNum) WriteLog(msgbaselog::LowMsgMended(low));

  hdr = out;

  // The export lists hold record numbers of MSGHDR.BBS, not message numbers.
  const uint8_t attr = out.Get(msghdr::MsgAttr);
  if (attr & kMsgAttrNetmail)
    AppendExportList(mb.dir, kNetmailName, uint16_t(n));
  else if (attr & kMsgAttrEchoExport)
    AppendExportList(mb.dir, kEchomailName, uint16_t(n));
  return true;
}

}  // namespace kf
