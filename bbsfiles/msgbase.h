// The Hudson message base writer: adds one message to the BBS's shared
// message base (MSGINFO.BBS, MSGIDX.BBS, MSGHDR.BBS, MSGTOIDX.BBS and
// MSGTXT.BBS in one directory) under the base's lock byte, and lists
// network and echo mail for export in NETMAIL.BBS and ECHOMAIL.BBS.
//
// Calling order: OpenMsgBase; ClearMsgHeader, NewMsgText, AppendMsgText;
// LockMsgBase; AddMessage; UnlockMsgBase; CloseMsgBase. AddMessage does not
// take the lock itself. Once opened, the base is closed (and its lock let
// go) by an exit handler whenever the program ends.
//
// File layouts (all integers little-endian, 16-bit fields unsigned, strings
// a length byte followed by room for N characters):
//   MsgInfo.Bbs   one 406-byte record: LowMsg, HighMsg, TotalMsgs, then the
//                 200 board counts. The lock is 1 byte at offset 407.
//   MsgIdx.Bbs    3 bytes a message: MsgNum, Board.
//   MsgHdr.Bbs    187 bytes a message (table below).
//   MsgToIdx.Bbs  36 bytes a message: the recipient, zero-filled.
//   MsgTxt.Bbs    256-byte blocks: up to 255 characters each.
//   NETMAIL.BBS, ECHOMAIL.BBS  16-bit, 0-based record numbers of MsgHdr.Bbs
//                 of messages still to be exported.
//   KERFAL01.MBJ to KERFAL99.MBJ  the door's notes of the messages it adds
//                 (below).
// Record n of MsgIdx.Bbs, MsgHdr.Bbs and MsgToIdx.Bbs describe one message.
//
// A message goes in under the lock byte in this order: its note (one of
// KERFAL01.MBJ on, rewritten in place and flushed) with every write the
// message makes, then the text blocks, the header, the index record, the
// recipient record, the export list entry and MSGINFO.BBS, none of them
// flushed. Then the lock byte goes, and only then are the files flushed and
// the note emptied (flushed). Nothing ever points at what is not there
// yet: a header at missing text, an index record at a missing header. A
// program that stops anywhere after its note is on the disk (killed, a
// power cut that takes back writes not yet flushed) leaves the note; the
// next writer under the lock writes its bytes again where the base's bytes
// are missing or zero, before it adds its own. Counts in MSGINFO.BBS that
// fell behind the index (a writer that stopped before them, ours or
// another's) are counted again from the headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"
#include "platform/files.h"

namespace kf {

constexpr size_t kMsgInfoSize = 406;
constexpr size_t kMsgIdxSize = 3;
constexpr size_t kMsgHdrSize = 187;
constexpr size_t kMsgToIdxSize = 36;
constexpr size_t kMsgTxtSize = 256;
constexpr size_t kMsgBlockChars = 255;
constexpr size_t kExportRecordSize = 2;
constexpr size_t kMsgNoteSize = 16;
constexpr size_t kMsgNotePieceSize = 12;
// KERFAL01.MBJ to KERFAL99.MBJ.
constexpr size_t kMsgNoteSlots = 99;

constexpr int kMsgBoards = 200;
// Remote Access and the mail programs hold message numbers as signed 16-bit
// values; 65535 (-1) marks a deleted message in MSGIDX.BBS.
constexpr uint16_t kMaxMsgNum = 32767;
constexpr uint16_t kMsgNumDeleted = 0xFFFF;

// The lock byte lies beyond the single MSGINFO.BBS record (407, not 406).
constexpr uint64_t kMsgBaseLockOffset = 407;
// About 15 seconds of 18.2 Hz ticks.
constexpr uint32_t kMsgBaseLockWaitTicks = 273;

// MsgAttr bits.
constexpr uint8_t kMsgAttrDeleted = 1;
// Outgoing network mail not yet sent: listed in NETMAIL.BBS.
constexpr uint8_t kMsgAttrNetExport = 2;
constexpr uint8_t kMsgAttrNetmail = 4;
constexpr uint8_t kMsgAttrPrivate = 8;
// Outgoing echo mail not yet sent: listed in ECHOMAIL.BBS.
constexpr uint8_t kMsgAttrEchoExport = 32;

struct MsgInfoLayout {
  static constexpr size_t kSize = kMsgInfoSize;
};
struct MsgIdxLayout {
  static constexpr size_t kSize = kMsgIdxSize;
};
struct MsgHdrLayout {
  static constexpr size_t kSize = kMsgHdrSize;
};
struct MsgToIdxLayout {
  static constexpr size_t kSize = kMsgToIdxSize;
};
struct MsgTxtLayout {
  static constexpr size_t kSize = kMsgTxtSize;
};
struct ExportLayout {
  static constexpr size_t kSize = kExportRecordSize;
};
// The fixed part of a note; its pieces and a check word follow.
struct MsgNoteLayout {
  static constexpr size_t kSize = kMsgNoteSize;
};
// The head of one piece of a note; its bytes follow.
struct MsgNotePieceLayout {
  static constexpr size_t kSize = kMsgNotePieceSize;
};
using MsgInfoRecord = Record<MsgInfoLayout>;
using MsgIdxRecord = Record<MsgIdxLayout>;
using MsgHdrRecord = Record<MsgHdrLayout>;
using MsgToIdxRecord = Record<MsgToIdxLayout>;
using MsgTxtRecord = Record<MsgTxtLayout>;
using ExportRecord = Record<ExportLayout>;
using MsgNoteRecord = Record<MsgNoteLayout>;
using MsgNotePieceRecord = Record<MsgNotePieceLayout>;

// Each record's fields name every one of its bytes.
namespace msginfo {
using Layout = MsgInfoLayout;
constexpr U16Field<Layout> LowMsg{0};
constexpr U16Field<Layout> HighMsg{2};
constexpr U16Field<Layout> TotalMsgs{4};
// Board b, 1 to 200.
constexpr FieldArray<U16Field<Layout>> TotalOnBoard{U16Field<Layout>{6}, 2, 1, kMsgBoards};

inline constexpr auto kFields = MakeFieldTable<Layout>(
    KF_FIELD(LowMsg), KF_FIELD(HighMsg), KF_FIELD(TotalMsgs), KF_FIELD(TotalOnBoard));
static_assert(kFields.CoversWholeRecord());
}  // namespace msginfo

namespace msgidx {
using Layout = MsgIdxLayout;
constexpr U16Field<Layout> MsgNum{0};
constexpr U8Field<Layout> Board{2};

inline constexpr auto kFields = MakeFieldTable<Layout>(
    KF_FIELD(MsgNum), KF_FIELD(Board));
static_assert(kFields.CoversWholeRecord());
}  // namespace msgidx

namespace msghdr {
using Layout = MsgHdrLayout;
constexpr U16Field<Layout> MsgNum{0};
constexpr U16Field<Layout> PrevReply{2};
constexpr U16Field<Layout> NextReply{4};
constexpr U16Field<Layout> TimesRead{6};
constexpr U16Field<Layout> StartBlock{8};
constexpr U16Field<Layout> NumBlocks{10};
constexpr U16Field<Layout> DestNet{12};
constexpr U16Field<Layout> DestNode{14};
constexpr U16Field<Layout> OrigNet{16};
constexpr U16Field<Layout> OrigNode{18};
constexpr U8Field<Layout> DestZone{20};
constexpr U8Field<Layout> OrigZone{21};
constexpr U16Field<Layout> Cost{22};
constexpr U8Field<Layout> MsgAttr{24};
constexpr U8Field<Layout> NetAttr{25};
constexpr U8Field<Layout> Board{26};
constexpr PStrField<Layout> PostTime{27, 5};
constexpr PStrField<Layout> PostDate{33, 8};
constexpr PStrField<Layout> WhoTo{42, 35};
constexpr PStrField<Layout> WhoFrom{78, 35};
constexpr PStrField<Layout> Subject{114, 72};

inline constexpr auto kFields = MakeFieldTable<Layout>(
    KF_FIELD(MsgNum), KF_FIELD(PrevReply), KF_FIELD(NextReply), KF_FIELD(TimesRead),
    KF_FIELD(StartBlock), KF_FIELD(NumBlocks), KF_FIELD(DestNet), KF_FIELD(DestNode),
    KF_FIELD(OrigNet), KF_FIELD(OrigNode), KF_FIELD(DestZone), KF_FIELD(OrigZone), KF_FIELD(Cost),
    KF_FIELD(MsgAttr), KF_FIELD(NetAttr), KF_FIELD(Board), KF_FIELD(PostTime), KF_FIELD(PostDate),
    KF_FIELD(WhoTo), KF_FIELD(WhoFrom), KF_FIELD(Subject));
static_assert(kFields.CoversWholeRecord());
}  // namespace msghdr

namespace msgtoidx {
using Layout = MsgToIdxLayout;
constexpr PStrField<Layout> WhoTo{0, 35};

inline constexpr auto kFields = MakeFieldTable<Layout>(
    KF_FIELD(WhoTo));
static_assert(kFields.CoversWholeRecord());
}  // namespace msgtoidx

namespace msgtxt {
using Layout = MsgTxtLayout;
constexpr PStrField<Layout> Block{0, kMsgBlockChars};

inline constexpr auto kFields = MakeFieldTable<Layout>(
    KF_FIELD(Block));
static_assert(kFields.CoversWholeRecord());
}  // namespace msgtxt

// NETMAIL.BBS and ECHOMAIL.BBS.
namespace exportlist {
using Layout = ExportLayout;
// The 0-based MSGHDR.BBS record number of a message still to be exported.
constexpr U16Field<Layout> HdrRecord{0};

inline constexpr auto kFields = MakeFieldTable<Layout>(
    KF_FIELD(HdrRecord));
static_assert(kFields.CoversWholeRecord());
}  // namespace exportlist

// KERFALnn.MBJ: a note of every write a writer makes to add one message
// (MSGINFO.BBS excepted, which is counted again), written before any of
// them. The fixed part, then Pieces pieces, each a head and Length bytes,
// then a u32 LE check word: FNV-1a of every byte of the note before it.
// The file is rewritten in place and may go on after the note. A Magic of
// zeros is an empty note; any other note whose magic, length or check word
// is wrong was cut short while it was written.
namespace msgnote {
using Layout = MsgNoteLayout;
constexpr BytesField<Layout> Magic{0, 8};  // "KFMBN01" and ^Z; zeros: empty
// The bytes of the note, from Magic to the check word included.
constexpr U32Field<Layout> Length{8};
constexpr U16Field<Layout> Pieces{12};
// The number of the message, for the log.
constexpr U16Field<Layout> MsgNum{14};

inline constexpr auto kFields = MakeFieldTable<Layout>(
    KF_FIELD(Magic), KF_FIELD(Length), KF_FIELD(Pieces), KF_FIELD(MsgNum));
static_assert(kFields.CoversWholeRecord());
}  // namespace msgnote

// The files a piece of a note is written to.
enum class NoteFile : uint16_t { Txt = 1, Hdr = 2, Idx = 3, ToIdx = 4, Netmail = 5, Echomail = 6 };

namespace msgnotepiece {
using Layout = MsgNotePieceLayout;
constexpr U16Field<Layout> File{0};  // NoteFile
constexpr U16Field<Layout> Reserved{2};  // 0
// Where the bytes go in the file, and how many there are.
constexpr U32Field<Layout> Offset{4};
constexpr U32Field<Layout> Length{8};

inline constexpr auto kFields = MakeFieldTable<Layout>(
    KF_FIELD(File), KF_FIELD(Reserved), KF_FIELD(Offset), KF_FIELD(Length));
static_assert(kFields.CoversWholeRecord());
}  // namespace msgnotepiece

// The message text under construction: blocks of up to 255 characters, all
// but the last full. Lines end with a single CR (13), no line feed.
struct MsgText {
  std::vector<std::string> blocks;
};

// A text whose only block is the first piece (cut to 255 characters).
MsgText NewMsgText(std::string_view first);
// Appends a piece (cut to 255 characters) to the character stream.
void AppendMsgText(MsgText& text, std::string_view piece);

// Sets all 187 bytes to zero.
void ClearMsgHeader(MsgHdrRecord& hdr);

// Opens (creating what is missing) the five base files in dir and loads the
// counts; does nothing while the base is open. A file that cannot be opened
// or created, or that is damaged, is a run-time I/O error.
void OpenMsgBase(std::string_view dir);
// Takes the lock byte, waiting up to 273 ticks. False when another program
// held it all that time; true when this program may write (also when the
// file system offers no region locks: then the base is written unlocked and
// the BBS log says so).
bool LockMsgBase();
// Appends one message and fills in MsgNum, StartBlock, NumBlocks, PostTime
// and PostDate of hdr. Returns false, leaving the base and hdr unchanged and
// saying why in the BBS log, when the message cannot be held by the base: a
// board outside 1 to 200, no message number left below 32768, or the text
// or index files at their 16-bit limits.
bool AddMessage(MsgHdrRecord& hdr, const MsgText& text);
// Lets the lock byte go when this program holds it, then flushes what a
// message added under it wrote (its files, its export list, MSGINFO.BBS)
// and empties its note: the other lines do not wait for these flushes,
// since the note, on the disk before any base file changed, lets the next
// writer write again whatever a power cut took back.
void UnlockMsgBase();
// Lets the lock go and closes the five files and the notes; nothing when
// not open.
void CloseMsgBase();

struct MsgBaseState {
  std::string dir;         // as used for the file names, separator added
  bool open = false;
  bool locked = false;
  bool exitHandlerInstalled = false;
  bool infoUnflushed = false;  // MSGINFO.BBS written, not yet flushed
  bool recordsUnflushed = false;  // a message's records written, not yet flushed
  DosFile info, idx, hdr, toIdx, txt;
  DosFile exportList;      // the export list a message went to, until flushed
  MsgInfoRecord infoRec;   // the last MSGINFO.BBS record read or written
  // The notes KERFAL01.MBJ on, as far as they were found; ownNote is the
  // one this program holds (its whole-file lock taken), -1 for none.
  std::vector<DosFile> notes;
  int ownNote = -1;
};
MsgBaseState& MsgBase();

// The log lines of the writer, for callers that want to say the same.
namespace msgbaselog {
constexpr std::string_view kNoLocks =
    "Message base: the file system offers no region locks; writing without the lock.";
constexpr std::string_view kLockFailed = "Message base: cannot lock MSGINFO.BBS; writing without the lock.";
constexpr std::string_view kFull = "Message base full: no message number left; message not written.";
// Followed by the file and what is wrong with it.
constexpr std::string_view kDamaged = "Message base damaged: ";
constexpr std::string_view kTextFull = "Message base full: MSGTXT.BBS has no room left; message not written.";
constexpr std::string_view kIdxFull = "Message base full: MSGIDX.BBS has no room left; message not written.";
// LowMsg was 0 in a base that holds messages: set to the lowest of them.
inline std::string LowMsgMended(uint16_t low) {
  return "Message base: LowMsg was 0 with messages in the base; set to " + std::to_string(low) + ".";
}
// MSGINFO.BBS fell behind the index; what did not match, e.g. "HighMsg 3
// below message 4, TotalMsgs 3 for 4 live messages, board 7 counted 3 for
// 4 live".
inline std::string Recounted(const std::string& what) {
  return "Message base: MSGINFO.BBS did not match the index (" + what + "); counted again.";
}
// A door stopped while it added message `num`; the next one wrote again
// what was missing from the note it left (e.g. "KERFAL01.MBJ").
inline std::string Finished(uint16_t num, const std::string& note) {
  return "Message base: message " + std::to_string(num) +
         " was left half written by a program that stopped; finished from " + note + ".";
}
// A note left by a door that stopped is of no use: cut short (the door
// stopped while writing it, before any message file changed), or the base
// was changed since (the file named no longer holds what the note says).
inline std::string NoteCut(const std::string& note) {
  return "Message base: " + note + " was cut short by a program that stopped before it wrote its message; emptied.";
}
inline std::string NoteStale(const std::string& note, uint16_t num, const std::string& file) {
  return "Message base: " + note + " of message " + std::to_string(num) + " does not match " + file +
         ", which was changed since; emptied.";
}
// The message was written again, but its export list changed since (a
// mail scanner): the list is left as it is.
inline std::string NoteExportLeftOut(const std::string& note, uint16_t num, const std::string& file) {
  return "Message base: " + note + " of message " + std::to_string(num) + " does not match " + file +
         ", which was changed since; its entry is left out.";
}
}  // namespace msgbaselog

}  // namespace kf
