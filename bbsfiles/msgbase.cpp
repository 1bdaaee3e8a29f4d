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

// ---- The notes KERFAL01.MBJ to KERFAL99.MBJ -------------------------------

constexpr char kNoteMagic[8] = {'K', 'F', 'M', 'B', 'N', '0', '1', 0x1A};
constexpr size_t kNoteCheckSize = 4;
// The largest note: every text block a base can hold, and the four
// records and an export list entry.
constexpr uint64_t kMaxNoteSize = kMsgNoteSize + 6 * kMsgNotePieceSize + 0x10000 * kMsgTxtSize + kMsgHdrSize +
                                  kMsgIdxSize + kMsgToIdxSize + kExportRecordSize + kNoteCheckSize;

uint32_t Fnv1a(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// The name of note slot i (0-based): KERFAL01.MBJ on, as the log names
// it, or in lower case, as it is made.
std::string NoteName(size_t i, bool lower = false) {
  const size_t n = i + 1;
  return std::string(lower ? "kerfal" : "KERFAL") + char('0' + n / 10) + char('0' + n % 10) + (lower ? ".mbj" : ".MBJ");
}

// The record size of the file a piece goes to; 0 for no such file.
size_t PieceRecordSize(uint16_t file) {
  switch (NoteFile(file)) {
    case NoteFile::Txt: return kMsgTxtSize;
    case NoteFile::Hdr: return kMsgHdrSize;
    case NoteFile::Idx: return kMsgIdxSize;
    case NoteFile::ToIdx: return kMsgToIdxSize;
    case NoteFile::Netmail:
    case NoteFile::Echomail: return kExportRecordSize;
  }
  return 0;
}

// The path of note slot i: in the host directory MSGINFO.BBS was found in,
// so that no DOS path is looked up again for it.
std::string NotePath(const MsgBaseState& mb, size_t i) {
  const std::string& info = mb.info.Host();
  return info.substr(0, info.rfind('/') + 1) + NoteName(i, true);
}

bool IsExportPiece(uint16_t file) { return file == uint16_t(NoteFile::Netmail) || file == uint16_t(NoteFile::Echomail); }

// One write of a message: its file, where it goes, and its bytes.
struct NotePiece {
  uint16_t file = 0;
  uint32_t at = 0;
  std::vector<uint8_t> bytes;
};

// A note: the writes that add one message, in the order they are made.
struct Note {
  uint16_t msgNum = 0;
  std::vector<NotePiece> pieces;

  std::vector<uint8_t> Bytes() const {
    size_t len = kMsgNoteSize + kNoteCheckSize;
    for (const NotePiece& p : pieces) len += kMsgNotePieceSize + p.bytes.size();
    MsgNoteRecord head;
    head.Clear();
    std::copy_n(kNoteMagic, 8, head.Ptr(msgnote::Magic));
    head.Set(msgnote::Length, uint32_t(len));
    head.Set(msgnote::Pieces, uint16_t(pieces.size()));
    head.Set(msgnote::MsgNum, msgNum);
    std::vector<uint8_t> out(head.bytes().begin(), head.bytes().end());
    out.reserve(len);
    for (const NotePiece& p : pieces) {
      MsgNotePieceRecord ph;
      ph.Clear();
      ph.Set(msgnotepiece::File, p.file);
      ph.Set(msgnotepiece::Offset, p.at);
      ph.Set(msgnotepiece::Length, uint32_t(p.bytes.size()));
      out.insert(out.end(), ph.bytes().begin(), ph.bytes().end());
      out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    }
    uint8_t check[kNoteCheckSize];
    PutLe32(check, Fnv1a(out.data(), out.size()));
    out.insert(out.end(), check, check + kNoteCheckSize);
    return out;
  }
};

enum class NoteState { Empty, Whole, CutShort };

// A note read back from its bytes (the note's own, from Magic to the check
// word): whole when its check word is right and its pieces are writes of
// whole records, each file at most once, one of them the header.
NoteState ParseNote(const std::vector<uint8_t>& bytes, Note* n) {
  MsgNoteRecord head;
  std::copy_n(bytes.data(), kMsgNoteSize, head.data());
  const size_t len = head.Get(msgnote::Length);
  if (len != bytes.size() || len < kMsgNoteSize + kNoteCheckSize) return NoteState::CutShort;
  const size_t body = len - kNoteCheckSize;
  if (GetLe32(bytes.data() + body) != Fnv1a(bytes.data(), body)) return NoteState::CutShort;
  n->msgNum = head.Get(msgnote::MsgNum);
  n->pieces.clear();
  unsigned seen = 0;
  size_t at = kMsgNoteSize;
  for (unsigned k = 0; k < head.Get(msgnote::Pieces); ++k) {
    if (body - at < kMsgNotePieceSize) return NoteState::CutShort;
    MsgNotePieceRecord ph;
    std::copy_n(bytes.data() + at, kMsgNotePieceSize, ph.data());
    at += kMsgNotePieceSize;
    NotePiece p;
    p.file = ph.Get(msgnotepiece::File);
    p.at = ph.Get(msgnotepiece::Offset);
    const size_t plen = ph.Get(msgnotepiece::Length), rec = PieceRecordSize(p.file);
    if (rec == 0 || (seen & (1u << p.file)) || ph.Get(msgnotepiece::Reserved) != 0 || plen == 0 ||
        plen % rec != 0 || p.at % rec != 0 || body - at < plen)
      return NoteState::CutShort;
    seen |= 1u << p.file;
    p.bytes.assign(bytes.begin() + long(at), bytes.begin() + long(at + plen));
    at += plen;
    n->pieces.push_back(std::move(p));
  }
  if (at != body || !(seen & (1u << uint16_t(NoteFile::Hdr)))) return NoteState::CutShort;
  return NoteState::Whole;
}

// Reads the note in f: empty (a file shorter than the fixed part, or
// zeros where the magic goes), whole, or cut short.
NoteState ReadNote(DosFile& f, Note* n, CodeLoc where) {
  uint64_t size = 0;
  Check(f.Size(&size), where);
  if (size < kMsgNoteSize) return NoteState::Empty;
  std::vector<uint8_t> bytes(kMsgNoteSize);
  Check(f.Seek(0), where);
  Check(f.ReadExact(bytes.data(), bytes.size()), where);
  if (std::all_of(bytes.begin(), bytes.begin() + 8, [](uint8_t b) { return b == 0; })) return NoteState::Empty;
  if (!std::equal(kNoteMagic, kNoteMagic + 8, bytes.begin())) return NoteState::CutShort;
  const uint64_t len = GetLe32(bytes.data() + 8);
  if (len < kMsgNoteSize + kNoteCheckSize || len > size || len > kMaxNoteSize) return NoteState::CutShort;
  bytes.resize(size_t(len));
  Check(f.ReadExact(bytes.data() + kMsgNoteSize, bytes.size() - kMsgNoteSize), where);
  return ParseNote(bytes, n);
}

// Empties a note in place: zeros where its magic was, flushed when asked.
int EmptyNote(DosFile& f, bool flush) {
  static constexpr uint8_t kZeros[8] = {};
  int err = f.Seek(0);
  if (err == 0) err = f.Write(kZeros, sizeof kZeros);
  if (err == 0 && flush) err = f.Sync();
  return err;
}

// Opens the notes that exist beyond those open already, up to the first
// missing name. Something planted at a note's name that is no regular file
// (a symbolic link, a FIFO) is removed, never followed, and the slot is
// made anew when it is needed; so is a second name of another file (a hard
// link), which a note rewritten in place would write into. `exact` looks
// for the names as the door makes them only (under the lock byte, where a
// note made since was made by a door): no directory read, which the lines
// waiting for the lock would hold up as they make MbUnLock.Now there.
void OpenMoreNotes(MsgBaseState& mb, CodeLoc where, bool exact = false) {
  while (mb.notes.size() < kMsgNoteSlots) {
    const std::string path = NotePath(mb, mb.notes.size());
    DosFile f;
    const int err = exact ? f.OpenExact(path, Access::ReadWrite, Share::DenyNone, Links::Refuse)
                          : f.Open(path, Access::ReadWrite, Share::DenyNone, Links::Refuse);
    if (err == doserr::kFileNotFound) return;
    if (FileRefused(err) || (err == 0 && f.HasOtherNames())) {
      f.Close();
      (void)DeleteDosFile(path);
      return;
    }
    Check(err, where);
    mb.notes.push_back(std::move(f));
  }
}

DosFile* BaseFileOf(MsgBaseState& mb, uint16_t file) {
  switch (NoteFile(file)) {
    case NoteFile::Txt: return &mb.txt;
    case NoteFile::Hdr: return &mb.hdr;
    case NoteFile::Idx: return &mb.idx;
    case NoteFile::ToIdx: return &mb.toIdx;
    default: return nullptr;
  }
}

const char* ExportListName(uint16_t file) {
  return file == uint16_t(NoteFile::Netmail) ? kNetmailName : kEchomailName;
}

// Whether a piece may be written again at its place in f: every byte there
// is the piece's own, or zero (a page a power cut did not let reach the
// disk), or missing at the end of the file. *needed tells that some are
// missing or zero. A piece that starts beyond the end (the file was cut
// back since) or meets a byte of another program's does not fit.
bool PieceFits(DosFile& f, const NotePiece& p, bool* needed, CodeLoc where) {
  uint64_t size = 0;
  Check(f.Size(&size), where);
  if (p.at > size) return false;
  const size_t have = size_t(std::min<uint64_t>(size - p.at, p.bytes.size()));
  std::vector<uint8_t> there(have);
  Check(f.Seek(p.at), where);
  if (have > 0) Check(f.ReadExact(there.data(), have), where);
  for (size_t i = 0; i < have; ++i) {
    if (there[i] == p.bytes[i]) continue;
    if (there[i] != 0) return false;
    *needed = true;
  }
  if (have < p.bytes.size()) *needed = true;
  return true;
}

// A note a writer left behind (killed, or a power cut took back some of
// its writes): its message's pieces are written again where the base's
// bytes are missing or zero, unless another program has changed them
// since (a packer), which makes the note of no use. The export list
// entry is judged on its own: a list emptied or changed since by the
// mail scanner is left as it is. What is written is added to *written.
void RedoNote(MsgBaseState& mb, const std::string& name, const Note& n, std::vector<DosFile*>* written,
              CodeLoc where) {
  bool needed = false;
  for (const NotePiece& p : n.pieces) {
    DosFile* f = BaseFileOf(mb, p.file);
    if (f && !PieceFits(*f, p, &needed, where)) {
      WriteLog(msgbaselog::NoteStale(name, n.msgNum, f->Host()));
      return;
    }
  }
  for (const NotePiece& p : n.pieces) {
    DosFile* f = BaseFileOf(mb, p.file);
    if (!f || !needed) continue;
    Check(f->Seek(p.at), where);
    Check(f->Write(p.bytes.data(), p.bytes.size()), where);
    if (std::find(written->begin(), written->end(), f) == written->end()) written->push_back(f);
  }
  for (const NotePiece& p : n.pieces) {
    if (!IsExportPiece(p.file)) continue;
    DosFile list;
    // A list that cannot be opened is skipped, as when a message is added.
    if (list.OpenOrCreate(mb.dir + ExportListName(p.file), Share::DenyNone) != 0) continue;
    bool missing = false;
    if (!PieceFits(list, p, &missing, where)) {
      WriteLog(msgbaselog::NoteExportLeftOut(name, n.msgNum, list.Host()));
    } else if (missing) {
      Check(list.Seek(p.at), where);
      Check(list.Write(p.bytes.data(), p.bytes.size()), where);
      Check(list.Sync(), where);
      needed = true;
    }
  }
  if (needed) WriteLog(msgbaselog::Finished(n.msgNum, name));
}

// The first piece's place of a note's message in the parallel files: the
// notes are written again in the order their messages were added.
uint32_t HdrOffset(const Note& n) {
  for (const NotePiece& p : n.pieces)
    if (p.file == uint16_t(NoteFile::Hdr)) return p.at;
  return 0;
}

// Under the lock byte, every note known: those that writers left (a note
// whose file nobody holds locked, not empty) have their messages finished
// and are emptied, and the first empty one is kept for this writer (its
// lock held until its message is flushed); its slot, or -1 for none. A
// note that another program holds is that of a writer that is flushing
// its message: it is left alone.
int ScanNotes(MsgBaseState& mb, CodeLoc where) {
  int free = -1;
  std::vector<std::pair<size_t, Note>> left;
  auto keepOrLetGo = [&](size_t i) {
    if (free < 0)
      free = int(i);
    else
      Check(mb.notes[i].UnlockWholeFile(), where);
  };
  for (size_t i = 0; i < mb.notes.size(); ++i) {
    DosFile& f = mb.notes[i];
    // Looked at before it is tried, so that a writer flushing its message
    // is not counted as a conflict.
    if (f.HeldByOther()) continue;
    const int lock = f.LockWholeFile();
    if (lock == doserr::kLockViolation) continue;
    Check(lock, where);
    Note n;
    const NoteState state = ReadNote(f, &n, where);
    if (state == NoteState::Whole) {
      left.emplace_back(i, std::move(n));
      continue;
    }
    if (state == NoteState::CutShort) {
      // Written before any base file changed: the message it was for is
      // not in the base.
      WriteLog(msgbaselog::NoteCut(NoteName(i)));
      Check(EmptyNote(f, false), where);
    }
    keepOrLetGo(i);
  }
  if (left.empty()) return free;
  std::sort(left.begin(), left.end(),
            [](const auto& a, const auto& b) { return HdrOffset(a.second) < HdrOffset(b.second); });
  std::vector<DosFile*> written;
  for (const auto& [i, n] : left) RedoNote(mb, NoteName(i), n, &written, where);
  for (DosFile* f : written) Check(f->Sync(), where);
  for (const auto& [i, n] : left) {
    Check(EmptyNote(mb.notes[i], true), where);
    keepOrLetGo(i);
  }
  return free;
}

// Under the lock byte: finishes what notes the writers left and takes one
// for this writer. Notes made since the base was opened are looked for by
// name first: a writer that made one and stopped may have left its
// message short of a piece that no count shows (its export list entry).
void TakeNote(MsgBaseState& mb, CodeLoc where) {
  OpenMoreNotes(mb, where, true);
  int free = ScanNotes(mb, where);
  // A new note is made only when the message is written: a message that
  // is refused leaves no file behind.
  if (free < 0 && mb.notes.size() < kMsgNoteSlots) free = int(mb.notes.size());
  if (free < 0) {
    // Every note is held by a writer flushing its message: the first of
    // them is free within a millisecond or so.
    DosFile& f = mb.notes.front();
    Check(WaitForLock(f, 0, 0, LockKind::Exclusive, TicksToNs(kMsgBaseLockWaitTicks)), where);
    Note n;
    if (ReadNote(f, &n, where) != NoteState::Empty) {
      std::vector<DosFile*> written;
      RedoNote(mb, NoteName(0), n, &written, where);
      for (DosFile* w : written) Check(w->Sync(), where);
      Check(EmptyNote(f, true), where);
    }
    free = 0;
  }
  mb.ownNote = free;
}

// Lets this writer's note go: emptied (and flushed) first when it holds a
// message whose files are now on the disk.
void ReleaseNote(MsgBaseState& mb, bool empty, CodeLoc where) {
  if (mb.ownNote < 0 || size_t(mb.ownNote) >= mb.notes.size()) {
    mb.ownNote = -1;
    return;
  }
  DosFile& f = mb.notes[size_t(mb.ownNote)];
  mb.ownNote = -1;
  if (empty) Check(EmptyNote(f, true), where);
  (void)f.UnlockWholeFile();
}

// The flushes of a message, after the lock byte: its files, its export
// list, then its note emptied. A flush that fails stops the program with
// the note left whole, so that the next writer writes again what it needs.
void FlushMessage(MsgBaseState& mb, CodeLoc where) {
  if (!mb.recordsUnflushed) return;
  mb.recordsUnflushed = false;
  for (DosFile* f : {&mb.txt, &mb.hdr, &mb.idx, &mb.toIdx}) Check(f->Sync(), where);
  if (mb.exportList.IsOpen()) {
    Check(mb.exportList.Sync(), where);
    mb.exportList.Close();
  }
  if (mb.infoUnflushed) {
    mb.infoUnflushed = false;
    Check(mb.info.Sync(), where);
  }
  ReleaseNote(mb, true, where);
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
  // The notes are looked for now, before the lock byte is taken; under it
  // only a name beyond them is looked for again.
  OpenMoreNotes(mb, KF_HERE);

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
  FlushMessage(mb, KF_HERE);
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
    mb.exportList.Close();
    // A note still held (its message not flushed) stays as it is: the
    // next writer finishes it.
    mb.notes.clear();
    mb.ownNote = -1;
    mb.recordsUnflushed = false;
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
  // A message added before under the same lock is flushed first: its note
  // is this one's.
  FlushMessage(mb, KF_HERE);

  // The notes need the lock: without it another writer's note may be in
  // the middle of its message.
  const bool noted = mb.locked;
  if (noted) TakeNote(mb, KF_HERE);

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

  // A message that is not written lets its note go unused.
  auto refuse = [&mb](std::string_view why) {
    WriteLog(why);
    ReleaseNote(mb, false, KF_HERE);
    return false;
  };
  const uint8_t board = hdr.Get(msghdr::Board);
  if (board < 1 || board > kMsgBoards)
    return refuse("Message base: board " + LongToStr(board) + " is not a board (1-200); message not written.");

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
    return refuse(msgbaselog::kFull);
  }
  const uint64_t numBlocks = text.blocks.size();
  // StartBlock and NumBlocks are 16-bit, and so are the export lists'
  // record numbers of MSGIDX.BBS.
  if (txtCount > 0xFFFF || txtCount + numBlocks > 0x10000 || n > 0xFFFF) {
    mb.infoRec = before;
    return refuse(n > 0xFFFF ? msgbaselog::kIdxFull : msgbaselog::kTextFull);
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
  MsgIdxRecord idx;
  idx.Set(msgidx::MsgNum, msgNum);
  idx.Set(msgidx::Board, board);
  MsgToIdxRecord to;
  to.Set(msgtoidx::WhoTo, out.Get(msghdr::WhoTo));

  // Every write of the message, in the order it is made.
  Note note;
  note.msgNum = msgNum;
  {
    NotePiece blocks{uint16_t(NoteFile::Txt), uint32_t(txtCount * kMsgTxtSize), {}};
    blocks.bytes.reserve(numBlocks * kMsgTxtSize);
    for (const std::string& piece : text.blocks) {
      MsgTxtRecord block;  // zeros after the characters
      block.Set(msgtxt::Block, piece);
      blocks.bytes.insert(blocks.bytes.end(), block.bytes().begin(), block.bytes().end());
    }
    if (!blocks.bytes.empty()) note.pieces.push_back(std::move(blocks));
  }
  auto piece = [&note](NoteFile file, uint64_t at, const auto& rec) {
    note.pieces.push_back({uint16_t(file), uint32_t(at), {rec.bytes().begin(), rec.bytes().end()}});
  };
  piece(NoteFile::Hdr, n * kMsgHdrSize, out);
  piece(NoteFile::Idx, n * kMsgIdxSize, idx);
  piece(NoteFile::ToIdx, n * kMsgToIdxSize, to);
  // The export lists hold record numbers of MSGHDR.BBS, not message
  // numbers. A list that cannot be opened is skipped. A stray half record
  // at its end is not part of the list: the entry goes on the record
  // boundary, so that readers stay aligned.
  const char* list = ExportListFor(out.Get(msghdr::MsgAttr));
  const bool listMade = list && !DosFileExists(mb.dir + list);
  if (list && mb.exportList.OpenOrCreate(mb.dir + list, Share::DenyNone) == 0) {
    uint64_t size = 0;
    Check(mb.exportList.Size(&size), KF_HERE);
    ExportRecord entry;
    entry.Set(exportlist::HdrRecord, uint16_t(n));
    piece(list == kNetmailName ? NoteFile::Netmail : NoteFile::Echomail, size - size % kExportRecordSize, entry);
  }

  // A list made for this message goes with it when the message is not
  // written; false when it cannot.
  auto dropMadeList = [&] {
    mb.exportList.Close();
    return !listMade || DeleteDosFile(mb.dir + list) == 0;
  };
  // The note first, on the disk: from here on a stop at any point, a
  // power cut included, leaves a message that the next writer finishes.
  if (noted) {
    auto failNote = [&](int err) {
      (void)dropMadeList();
      ReleaseNote(mb, false, KF_HERE);
      RunError(err, KF_HERE);
    };
    if (size_t(mb.ownNote) == mb.notes.size()) {
      DosFile made;
      // It holds the caller's text, as KERFAL.DAT does.
      int err = made.CreateNewExact(NotePath(mb, mb.notes.size()), NewFileMode::Personal);
      if (err == 0) err = made.LockWholeFile();
      if (err != 0) failNote(err);
      mb.notes.push_back(std::move(made));
    }
    DosFile& f = mb.notes[size_t(mb.ownNote)];
    const std::vector<uint8_t> bytes = note.Bytes();
    int err = f.Seek(0);
    if (err == 0) err = f.Write(bytes.data(), bytes.size());
    if (err == 0) err = f.Sync();
    if (err != 0) {
      (void)EmptyNote(f, true);
      failNote(err);
    }
  }

  auto fileOf = [&mb](const NotePiece& p) { return IsExportPiece(p.file) ? &mb.exportList : BaseFileOf(mb, p.file); };
  // A write that fails part-way takes the files back to their lengths
  // before the message, so that the parallel files keep one count and no
  // stray blocks remain; once that is on the disk the note is emptied (the
  // message is not in the base, and the log says so) and the program
  // stops. A file that cannot be taken back keeps the note, and the next
  // writer finishes the message.
  auto failWrite = [&](int err, CodeLoc where) {
    bool back = true;
    for (const NotePiece& p : note.pieces) {
      DosFile* f = fileOf(p);
      if (f->Seek(p.at) != 0 || f->Truncate() != 0 || f->Sync() != 0) back = false;
    }
    mb.infoRec = before;
    if (mb.info.Seek(0) != 0 || mb.info.Write(mb.infoRec.data(), kMsgInfoSize) != 0) back = false;
    if (!dropMadeList()) back = false;
    if (back && mb.ownNote >= 0) (void)EmptyNote(mb.notes[size_t(mb.ownNote)], true);
    if (back) ReleaseNote(mb, false, where);
    RunError(err, where);
  };
  for (const NotePiece& p : note.pieces) {
    DosFile* f = fileOf(p);
    int err = f->Seek(p.at);
    if (err == 0) err = f->Write(p.bytes.data(), p.bytes.size());
    if (err != 0) failWrite(err, KF_HERE);
  }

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
  // All of it is flushed once the lock is let go (UnlockMsgBase): the other
  // lines read these files from the cache, and what a power cut takes back
  // the note gives again.
  mb.recordsUnflushed = true;
  mb.infoUnflushed = true;
  if (lowBefore == 0 && low != msgNum) WriteLog(msgbaselog::LowMsgMended(low));

  hdr = out;
  return true;
}

}  // namespace kf
