// The Hudson message base writer.
#include "bbsfiles/msgbase.h"

#include <algorithm>
#include <array>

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
constexpr const char* kJournalName = "KERFAL.MBJ";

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
  RunError(doserr::kDiskRead, where, FileFault{FileOp::Read, f.Host(), f.Host(), "damaged message base", 0, {}});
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

bool Live(uint16_t num) { return num != 0 && num != kMsgNumDeleted; }

// What MSGIDX.BBS says of the messages there: a message is live unless its
// number is -1 (deleted) or 0.
struct IndexCounts {
  std::vector<uint8_t> bytes;  // the whole file
  uint16_t highest = 0;         // the highest live number; 0 when none
  uint16_t lowest = 0;          // the lowest live number; 0 when none
  uint16_t total = 0;
  std::array<uint16_t, kMsgBoards> onBoard{};  // [0] is board 1
};

MsgIdxRecord IdxAt(const std::vector<uint8_t>& bytes, size_t i) {
  MsgIdxRecord rec;
  std::copy_n(bytes.data() + i * kMsgIdxSize, kMsgIdxSize, rec.data());
  return rec;
}

IndexCounts CountIndex(MsgBaseState& mb, uint64_t n, CodeLoc where) {
  IndexCounts c;
  c.bytes.resize(size_t(n) * kMsgIdxSize);
  Check(mb.idx.Seek(0), where);
  if (!c.bytes.empty()) Check(mb.idx.ReadExact(c.bytes.data(), c.bytes.size()), where);
  for (size_t i = 0; i < size_t(n); ++i) {
    MsgIdxRecord rec = IdxAt(c.bytes, i);
    const uint16_t num = rec.Get(msgidx::MsgNum);
    if (!Live(num)) continue;
    if (c.total == 0 || num < c.lowest) c.lowest = num;
    c.highest = std::max(c.highest, num);
    ++c.total;
    // A board outside 1 to 200 has no counter to agree with.
    const uint8_t board = rec.Get(msgidx::Board);
    if (board >= 1 && board <= kMsgBoards) ++c.onBoard[board - 1];
  }
  return c;
}

// What of MSGINFO.BBS does not agree with the index, for the log; empty
// when it all agrees. A HighMsg above the highest message is not wrong
// (the highest may have been deleted), nor is a LowMsg below the lowest.
std::string InfoMismatch(const MsgInfoRecord& info, const IndexCounts& c) {
  std::vector<std::string> parts;
  const uint16_t high = info.Get(msginfo::HighMsg), total = info.Get(msginfo::TotalMsgs);
  if (high < c.highest) parts.push_back("HighMsg " + std::to_string(high) + " below message " + std::to_string(c.highest));
  if (total != c.total)
    parts.push_back("TotalMsgs " + std::to_string(total) + " for " + std::to_string(c.total) + " live message" +
                    (c.total == 1 ? "" : "s"));
  // The first few boards are named; a base counted wrong all over says how
  // many more there are.
  constexpr int kBoardsNamed = 3;
  int boards = 0;
  for (int b = 1; b <= kMsgBoards; ++b) {
    const uint16_t counted = info.Get(msginfo::TotalOnBoard(b)), live = c.onBoard[size_t(b - 1)];
    if (counted == live) continue;
    if (++boards <= kBoardsNamed)
      parts.push_back("board " + std::to_string(b) + " counted " + std::to_string(counted) + " for " +
                      std::to_string(live) + " live");
  }
  if (boards > kBoardsNamed)
    parts.push_back("and " + std::to_string(boards - kBoardsNamed) + " more board" +
                    (boards - kBoardsNamed == 1 ? "" : "s"));
  std::string what;
  for (const std::string& p : parts) what += (what.empty() ? "" : ", ") + p;
  return what;
}

// MSGINFO.BBS counted again from the headers: HighMsg the highest number
// any header carries (never lowered: a number once given out is not given
// again), TotalMsgs and the board counts those of the live messages, LowMsg
// the lowest live number. Every live message's header must carry the
// number and board its index record gives, or the files disagree and the
// base is not written.
void Recount(MsgBaseState& mb, const IndexCounts& c, uint64_t n, CodeLoc where) {
  std::vector<uint8_t> all(size_t(n) * kMsgHdrSize);
  Check(mb.hdr.Seek(0), where);
  if (!all.empty()) Check(mb.hdr.ReadExact(all.data(), all.size()), where);
  uint16_t high = mb.infoRec.Get(msginfo::HighMsg);
  for (size_t i = 0; i < size_t(n); ++i) {
    MsgHdrRecord h;
    std::copy_n(all.data() + i * kMsgHdrSize, kMsgHdrSize, h.data());
    const uint16_t num = h.Get(msghdr::MsgNum);
    if (num != kMsgNumDeleted) high = std::max(high, num);
    const MsgIdxRecord x = IdxAt(c.bytes, i);
    const uint16_t idxNum = x.Get(msgidx::MsgNum);
    if (!Live(idxNum)) continue;
    if (num != idxNum || h.Get(msghdr::Board) != x.Get(msgidx::Board))
      Damaged(mb.idx,
              "the message files disagree: record " + std::to_string(i) + " of " + mb.idx.Host() + " is message " +
                  std::to_string(idxNum) + " on board " + std::to_string(x.Get(msgidx::Board)) + ", of " +
                  mb.hdr.Host() + " message " + std::to_string(num) + " on board " +
                  std::to_string(h.Get(msghdr::Board)) + " (records counted from 0)",
              where);
  }
  MsgInfoRecord& info = mb.infoRec;
  info.Set(msginfo::HighMsg, high);
  info.Set(msginfo::TotalMsgs, c.total);
  info.Set(msginfo::LowMsg, c.lowest);
  for (int b = 1; b <= kMsgBoards; ++b) info.Set(msginfo::TotalOnBoard(b), c.onBoard[size_t(b - 1)]);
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

// The export list of a message's attribute; nullptr for none.
const char* ExportListFor(uint8_t attr) {
  if (attr & kMsgAttrNetExport) return kNetmailName;
  if (attr & kMsgAttrEchoExport) return kEchomailName;
  return nullptr;
}

// Appends the record number to an export list, unless `once` and the list
// holds it already. The list is best effort: one that cannot be opened is
// skipped; a failing read or write stops the program.
void AppendExportList(const std::string& dir, const char* name, uint16_t recordNo, bool once = false) {
  DosFile list;
  if (list.OpenOrCreate(dir + name, Share::DenyNone) != 0) return;
  uint64_t size = 0;
  Check(list.Size(&size), KF_HERE);
  // A stray half record at the end is not part of the list; the new entry
  // goes on the record boundary so that readers stay aligned.
  const uint64_t end = size - size % kExportRecordSize;
  if (once) {
    std::vector<uint8_t> all(static_cast<size_t>(end));
    if (!all.empty()) Check(list.ReadExact(all.data(), all.size()), KF_HERE);
    for (size_t at = 0; at < all.size(); at += kExportRecordSize)
      if (GetLe16(all.data() + at) == recordNo) return;
  }
  Check(list.Seek(end), KF_HERE);
  ExportRecord entry;
  entry.Set(exportlist::HdrRecord, recordNo);
  Check(list.Write(entry.data(), kExportRecordSize), KF_HERE);
  Check(list.Sync(), KF_HERE);
  list.Close();
}

// ---- KERFAL.MBJ, the note of the message being added --------------------

constexpr char kJournalMagic[8] = {'K', 'F', 'M', 'B', 'J', '0', '1', 0x1A};
constexpr size_t kJournalCheckSize = 4;

uint32_t Fnv1a(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// One piece of a message in one base file: where it goes, and its bytes.
struct Piece {
  DosFile* f;
  uint64_t at;
  const uint8_t* data;
  size_t len;
};

// The message of a note: its fixed part and text blocks.
struct Journal {
  MsgJournalRecord head;
  std::vector<uint8_t> blocks;

  uint16_t MsgNum() const { return GetLe16(head.Ptr(msgjournal::Hdr)); }
  uint16_t HdrRecord() const { return uint16_t(head.Get(msgjournal::IdxRecords)); }
  // In the order they are written.
  std::array<Piece, 4> Pieces(MsgBaseState& mb) const {
    const uint64_t n = head.Get(msgjournal::IdxRecords);
    return {{{&mb.txt, uint64_t(head.Get(msgjournal::TxtRecords)) * kMsgTxtSize, blocks.data(), blocks.size()},
             {&mb.hdr, n * kMsgHdrSize, head.Ptr(msgjournal::Hdr), kMsgHdrSize},
             {&mb.idx, n * kMsgIdxSize, head.Ptr(msgjournal::Idx), kMsgIdxSize},
             {&mb.toIdx, n * kMsgToIdxSize, head.Ptr(msgjournal::ToIdx), kMsgToIdxSize}}};
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out(head.bytes().begin(), head.bytes().end());
    out.insert(out.end(), blocks.begin(), blocks.end());
    uint8_t check[kJournalCheckSize];
    PutLe32(check, Fnv1a(out.data(), out.size()));
    out.insert(out.end(), check, check + kJournalCheckSize);
    return out;
  }
};

// A note read back: whole, its check word right, and its records those of
// one message whose text lies where the note puts it.
bool ParseJournal(const std::vector<uint8_t>& bytes, Journal* j) {
  if (bytes.size() < kMsgJournalSize + kJournalCheckSize) return false;
  std::copy_n(bytes.data(), kMsgJournalSize, j->head.data());
  const MsgJournalRecord& h = j->head;
  const size_t blocks = h.Get(msgjournal::Blocks);
  if (bytes.size() != kMsgJournalSize + blocks * kMsgTxtSize + kJournalCheckSize) return false;
  if (!std::equal(kJournalMagic, kJournalMagic + 8, h.Ptr(msgjournal::Magic))) return false;
  const size_t body = bytes.size() - kJournalCheckSize;
  if (GetLe32(bytes.data() + body) != Fnv1a(bytes.data(), body)) return false;
  MsgHdrRecord hdr;
  std::copy_n(h.Ptr(msgjournal::Hdr), kMsgHdrSize, hdr.data());
  MsgIdxRecord idx;
  std::copy_n(h.Ptr(msgjournal::Idx), kMsgIdxSize, idx.data());
  const uint32_t txt = h.Get(msgjournal::TxtRecords);
  if (h.Get(msgjournal::Reserved) != 0 || h.Get(msgjournal::IdxRecords) > 0xFFFF || txt + blocks > 0x10000 ||
      hdr.Get(msghdr::StartBlock) != txt || hdr.Get(msghdr::NumBlocks) != blocks ||
      idx.Get(msgidx::MsgNum) != hdr.Get(msghdr::MsgNum) || idx.Get(msgidx::Board) != hdr.Get(msghdr::Board))
    return false;
  j->blocks.assign(bytes.begin() + long(kMsgJournalSize), bytes.begin() + long(body));
  return true;
}

std::string JournalPath(const MsgBaseState& mb) { return mb.dir + kJournalName; }

void RemoveJournal(const MsgBaseState& mb, CodeLoc where) {
  const int err = DeleteDosFile(JournalPath(mb));
  if (err != 0 && err != doserr::kFileNotFound) RunError(err, where);
}

// Writes the note of a message, flushed, before any base file changes. A
// note that cannot be written whole is taken away again.
void WriteJournal(const MsgBaseState& mb, const Journal& j, CodeLoc where) {
  DosFile f;
  Check(f.CreateNew(JournalPath(mb)), where);
  const std::vector<uint8_t> bytes = j.Bytes();
  int err = f.Write(bytes.data(), bytes.size());
  if (err == 0) err = f.Sync();
  f.Close();
  if (err != 0) {
    (void)DeleteDosFile(JournalPath(mb));
    RunError(err, where);
  }
}

// The largest note: every text block a base can hold.
constexpr uint64_t kMaxJournalSize = kMsgJournalSize + 0x10000 * kMsgTxtSize + kJournalCheckSize;

// A note left by a program that stopped while it added a message: each of
// the message's pieces is either in its file, byte for byte, or missing at
// the end of it; the missing ones are written, and the message is whole.
// A note that was cut short changed nothing yet, and one that no longer
// matches the base (another program changed it since) is of no use: both
// go, and the base is taken as it is.
void FinishLeftMessage(MsgBaseState& mb, CodeLoc where) {
  const std::string path = JournalPath(mb);
  if (!DosFileExists(path)) return;
  std::vector<uint8_t> bytes;
  {
    // A name that leads nowhere (a link to no file) holds no note either.
    DosFile f;
    const int err = f.Open(path, Access::Read, Share::Compat);
    if (err != doserr::kFileNotFound) {
      Check(err, where);
      uint64_t size = 0;
      Check(f.Size(&size), where);
      if (size <= kMaxJournalSize) {
        bytes.resize(size_t(size));
        if (!bytes.empty()) Check(f.ReadExact(bytes.data(), bytes.size()), where);
      }
    }
  }
  Journal j;
  if (!ParseJournal(bytes, &j)) {
    WriteLog(msgbaselog::kJournalCut);
    RemoveJournal(mb, where);
    return;
  }
  std::vector<const Piece*> missing;
  const std::array<Piece, 4> pieces = j.Pieces(mb);
  for (const Piece& p : pieces) {
    uint64_t size = 0;
    Check(p.f->Size(&size), where);
    if (size == p.at) {
      missing.push_back(&p);
      continue;
    }
    std::vector<uint8_t> there(p.len);
    bool same = size >= p.at + p.len;
    if (same) {
      Check(p.f->Seek(p.at), where);
      if (!there.empty()) Check(p.f->ReadExact(there.data(), there.size()), where);
      same = std::equal(there.begin(), there.end(), p.data);
    }
    if (!same) {
      WriteLog(msgbaselog::JournalStale(j.MsgNum(), p.f->Host()));
      RemoveJournal(mb, where);
      return;
    }
  }
  // A failure here leaves the note for the next try.
  for (const Piece* p : missing) {
    Check(p->f->Seek(p->at), where);
    if (p->len > 0) Check(p->f->Write(p->data, p->len), where);
  }
  for (const Piece* p : missing) Check(p->f->Sync(), where);
  if (!missing.empty()) WriteLog(msgbaselog::Finished(j.MsgNum()));
  // The note goes only after the export list entry: one that is there
  // already is not added twice.
  MsgHdrRecord hdr;
  std::copy_n(j.head.Ptr(msgjournal::Hdr), kMsgHdrSize, hdr.data());
  if (const char* list = ExportListFor(hdr.Get(msghdr::MsgAttr)))
    AppendExportList(mb.dir, list, j.HdrRecord(), /*once=*/true);
  RemoveJournal(mb, where);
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
  int answer = WaitForLock(mb.info, kMsgBaseLockOffset, 1, LockKind::Exclusive, TicksToNs(kMsgBaseLockWaitTicks),
                           [&mb] {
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
  if (mb.locked) {
    (void)mb.info.UnlockRegion(kMsgBaseLockOffset, 1);
    mb.locked = false;
  }
  if (mb.infoUnflushed) {
    mb.infoUnflushed = false;
    Check(mb.info.Sync(), KF_HERE);
  }
}

void CloseMsgBase() {
  MsgBaseState& mb = MsgBase();
  // Also after an open that stopped part-way: every file that is open is
  // closed, and closing one that is not does nothing. The files are closed
  // even when the last flush fails.
  auto closeAll = [&mb] {
    mb.info.Close();
    mb.idx.Close();
    mb.hdr.Close();
    mb.toIdx.Close();
    mb.txt.Close();
    mb.open = false;
  };
  try {
    UnlockMsgBase();
  } catch (...) {
    closeAll();
    throw;
  }
  closeAll();
}

bool AddMessage(MsgHdrRecord& hdr, const MsgText& text) {
  MsgBaseState& mb = MsgBase();
  if (!mb.open) RunError(doserr::kInvalidHandle, KF_HERE);

  // The note and its finish need the lock: without it another writer's
  // note may be in the middle of its message.
  const bool noted = mb.locked;
  if (noted) FinishLeftMessage(mb, KF_HERE);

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

  // Counts that fell behind the index (a writer stopped before MSGINFO.BBS)
  // would give a number out twice: they are counted again from the
  // headers, and written with the message's own.
  const MsgInfoRecord before = mb.infoRec;
  const IndexCounts live = CountIndex(mb, n, KF_HERE);
  const std::string mismatch = InfoMismatch(mb.infoRec, live);
  if (!mismatch.empty()) Recount(mb, live, n, KF_HERE);

  const uint16_t high = mb.infoRec.Get(msginfo::HighMsg);
  if (high >= kMaxMsgNum) {
    mb.infoRec = before;
    WriteLog(msgbaselog::kFull);
    return false;
  }
  const uint64_t numBlocks = text.blocks.size();
  // StartBlock and NumBlocks are 16-bit, and so are the export lists'
  // record numbers of MSGIDX.BBS.
  if (txtCount > 0xFFFF || txtCount + numBlocks > 0x10000 || n > 0xFFFF) {
    mb.infoRec = before;
    WriteLog(n > 0xFFFF ? msgbaselog::kIdxFull : msgbaselog::kTextFull);
    return false;
  }
  if (!mismatch.empty()) WriteLog(msgbaselog::Recounted(mismatch));

  std::string date, time;
  PostStamp(&date, &time);
  const uint16_t msgNum = uint16_t(high + 1);
  // LowMsg is set again only when the base counts no messages, or when it
  // was left at 0 (as a mail reader that makes a base leaves it); then it
  // becomes the lowest live number, which is the new one only when no
  // other message is there.
  const uint16_t lowBefore = mb.infoRec.Get(msginfo::LowMsg);
  const bool setLow = lowBefore == 0 || mb.infoRec.Get(msginfo::TotalMsgs) == 0;
  const uint16_t low = !setLow ? lowBefore : live.total > 0 ? std::min(live.lowest, msgNum) : msgNum;

  MsgHdrRecord out = hdr;
  out.Set(msghdr::MsgNum, msgNum);
  out.Set(msghdr::StartBlock, uint16_t(txtCount));
  out.Set(msghdr::NumBlocks, uint16_t(numBlocks));
  out.Set(msghdr::PostDate, date);
  out.Set(msghdr::PostTime, time);

  Journal j;
  j.head.Clear();
  std::copy_n(kJournalMagic, 8, j.head.Ptr(msgjournal::Magic));
  j.head.Set(msgjournal::TxtRecords, uint32_t(txtCount));
  j.head.Set(msgjournal::IdxRecords, uint32_t(n));
  j.head.Set(msgjournal::Blocks, uint16_t(numBlocks));
  MsgIdxRecord idx;
  idx.Set(msgidx::MsgNum, msgNum);
  idx.Set(msgidx::Board, board);
  MsgToIdxRecord to;
  to.Set(msgtoidx::WhoTo, out.Get(msghdr::WhoTo));
  std::copy_n(idx.data(), kMsgIdxSize, j.head.Ptr(msgjournal::Idx));
  std::copy_n(out.data(), kMsgHdrSize, j.head.Ptr(msgjournal::Hdr));
  std::copy_n(to.data(), kMsgToIdxSize, j.head.Ptr(msgjournal::ToIdx));
  j.blocks.reserve(numBlocks * kMsgTxtSize);
  for (const std::string& piece : text.blocks) {
    MsgTxtRecord block;  // zeros after the characters
    block.Set(msgtxt::Block, piece);
    j.blocks.insert(j.blocks.end(), block.bytes().begin(), block.bytes().end());
  }
  const std::array<Piece, 4> pieces = j.Pieces(mb);

  // The note first: from here on a stop at any point leaves a message that
  // the next writer finishes.
  if (noted) WriteJournal(mb, j, KF_HERE);

  // A write that fails part-way takes the files back to their lengths
  // before the message, so that the parallel files keep one count and no
  // stray blocks remain; then the note goes (the message is not in the
  // base, and the log says so) and the program stops. A file that cannot
  // be taken back keeps the note, and the next writer finishes the message.
  auto failWrite = [&](int err, CodeLoc where) {
    bool back = true;
    for (const Piece& p : pieces)
      if (p.f->Seek(p.at) != 0 || p.f->Truncate() != 0) back = false;
    mb.infoRec = before;
    if (mb.info.Seek(0) != 0 || mb.info.Write(mb.infoRec.data(), kMsgInfoSize) != 0) back = false;
    if (noted && back) (void)DeleteDosFile(JournalPath(mb));
    RunError(err, where);
  };
  for (const Piece& p : pieces) {
    if (p.len == 0) continue;
    int err = p.f->Seek(p.at);
    if (err == 0) err = p.f->Write(p.data, p.len);
    if (err != 0) failWrite(err, KF_HERE);
  }
  // On the disk before the counts name them and before the note goes:
  // another line may read the counts the moment the lock is free, and a
  // power cut must not take back a message the caller was told was sent.
  for (const Piece& p : pieces) Check(p.f->Sync(), KF_HERE);

  MsgInfoRecord& info = mb.infoRec;
  info.Set(msginfo::TotalOnBoard(board), uint16_t(info.Get(msginfo::TotalOnBoard(board)) + 1));
  info.Set(msginfo::TotalMsgs, uint16_t(info.Get(msginfo::TotalMsgs) + 1));
  info.Set(msginfo::HighMsg, msgNum);
  info.Set(msginfo::LowMsg, low);
  {
    int err = mb.info.Seek(0);
    if (err == 0) err = mb.info.Write(info.data(), kMsgInfoSize);
    if (err != 0) failWrite(err, KF_HERE);
  }
  // Flushed once the lock is let go (UnlockMsgBase): the next writer reads
  // these counts from the cache, and counts that a power cut took back fall
  // behind the flushed headers and are counted again.
  mb.infoUnflushed = true;
  if (lowBefore == 0 && low != msgNum) WriteLog(msgbaselog::LowMsgMended(low));

  hdr = out;

  // The export lists hold record numbers of MSGHDR.BBS, not message numbers.
  if (const char* list = ExportListFor(out.Get(msghdr::MsgAttr))) AppendExportList(mb.dir, list, uint16_t(n));
  // The message is whole: a note that cannot go now is a whole message's
  // note, which the next writer takes away (or names, if it cannot).
  if (noted) (void)DeleteDosFile(JournalPath(mb));
  return true;
}

}  // namespace kf
