/*
 * Turns the files a door leaves behind into plain text for a sysop, either one file at a time or
 * as the difference a single call made. The Show functions load a file or message base, check its
 * size, and only then print fields through shared helpers that mark damage in place. For a call
 * report, TakeSnapshot is run before and after the call, and PrintCallReport compares the two
 * results section by section. When lines overlapped, Owner and LogLineNode sort shared entries
 * into this call's, another line's or unknown. Field readers work on raw bytes, so size checks
 * must come before them.
 */
#include "tools/kfnode/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <functional>
#include <sstream>
#include <vector>

#include "bbsfiles/msgbase.h"
#include "core/exitinfo.h"
#include "core/record.h"
#include "door/answerlog.h"
#include "platform/cp437.h"
#include "platform/exit.h"

namespace kfnode {

namespace {

// Code page 437 text for the terminal.
std::string Text(std::string_view cp437) { return kf::Cp437ToUtf8(cp437, true); }

std::string Quoted(std::string_view cp437) { return "\"" + Text(cp437) + "\""; }

// A PStr at off with room for cap characters. A length byte beyond the room
// is damage: it is reported, never read past.
std::string PStrAt(const Bytes& b, size_t off, size_t cap, bool* damaged) {
  // An offset past the end gives an empty text and leaves damaged alone, unlike a field that
  // starts inside the file and is cut off.
  if (off >= b.size()) return {};
  size_t n = b[off];
  // With room for 35 characters, a length byte of 200 gives the damage text and nothing of the
  // field is read. The flag is only ever set here, never cleared, so one flag can gather the
  // damage of many fields.
  if (n > cap) {
    if (damaged) *damaged = true;
    return "(damaged: length byte " + std::to_string(n) + ", room for " + std::to_string(cap) + ")";
  }
  // The length byte itself counts too: a text of 5 at offset 10 needs 16 bytes in the file.
  if (off + 1 + n > b.size()) {
    if (damaged) *damaged = true;
    return "(damaged: cut off by the end of the file)";
  }
  return Quoted(std::string_view(reinterpret_cast<const char*>(b.data() + off + 1), n));
}

// Beyond the end the value is 0, which a caller can't tell from a stored 0. Check the size of the
// data first where that matters.
uint16_t U16(const Bytes& b, size_t off) { return off + 2 <= b.size() ? kf::GetLe16(b.data() + off) : 0; }
uint32_t U32(const Bytes& b, size_t off) { return off + 4 <= b.size() ? kf::GetLe32(b.data() + off) : 0; }

// Access flags as Remote Access shows them: per group the numbers of the
// flags that are set, a dash for each that is not.
std::string FlagsText(const Bytes& b, size_t off) {
  // Bit 0 is flag 1, so a first byte of 5 (bits 0 and 2) prints as "A:1-3-----". Four bytes from
  // off make the groups A to D, and a byte beyond the end counts as no flags set.
  std::string s;
  for (int g = 0; g < 4; ++g) {
    uint8_t v = off + size_t(g) < b.size() ? b[off + size_t(g)] : 0;
    if (g) s += ' ';
    s += char('A' + g);
    s += ':';
    for (int bit = 0; bit < 8; ++bit) s += (v >> bit) & 1 ? char('1' + bit) : '-';
  }
  return s;
}

constexpr size_t kReportWidth = 78;

// Columns a UTF-8 text takes (one per character).
size_t Width(const std::string& s) {
  // UTF-8 continuation bytes have 10 as their top two bits and are skipped, so a two-byte letter
  // counts as one column.
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

// It is declared in report.h and needs external linkage, so the unnamed namespace closes before it
// and opens again after it. Only the length of indent is used, not its characters.
std::string Wrap(const std::string& text, const std::string& indent) {
  std::string out;
  for (const std::string& line : kf::WrapColumns(text, kReportWidth, indent.size())) out += line + "\n";
  return out;
}

namespace {

// Counts bytes, not columns, so it lines up only plain ASCII such as the labels here. A longer
// text comes back whole, never cut.
std::string Pad(std::string s, size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

// The fields of EXITINFO.BBS a sysop looks at.
enum class Kind { U8, U16, I16, I32, PStr, Flags, Attrs, Crc, Bool };
// One printable field: off is its byte offset in the record, and cap matters only for Kind::PStr,
// staying 0 for the other kinds.
struct EiField {
  const char* label;
  Kind kind;
  size_t off;
  size_t cap = 0;
};
// The order of this list is the order of printing, both for a single file and for the report of a
// call. PrintCallReport recognises special fields by their offset, not by their label, so labels
// can be reworded freely.
std::vector<EiField> ExitInfoFields() {
  using namespace kf::ei;
  // Takes offset and room from the same layout field, so the two can't drift apart.
  auto p = [](const char* l, kf::PStrField<kf::ExitInfoLayout> f) {
    return EiField{l, Kind::PStr, f.Off(), f.Cap()};
  };
  return {
      {"Baud rate (0 = local)", Kind::U16, BaudRate.Off()},
      {"Calls to the BBS", Kind::I32, SystemCalls.Off()},
      p("Previous caller", LastCallerName),
      p("User name", UserName),
      p("Handle", UserHandle),
      p("City", UserCity),
      p("Address line 1", AddressLine1),
      p("Address line 2", AddressLine2),
      p("Address line 3", AddressLine3),
      p("Data phone", DataPhoneNumber),
      p("Voice phone", VoicePhoneNumber),
      p("Date of birth", DateOfBirth),
      p("Comment", UserComment),
      {"Password checksum", Kind::Crc, PasswordCrc32.Off()},
      {"Security level", Kind::U16, SecurityLevel.Off()},
      {"Access flags", Kind::Flags, AccessFlags.Off()},
      {"Terminal", Kind::Attrs, UserAttributes.Off()},
      {"Screen lines", Kind::U16, ScreenLines.Off()},
      {"Language", Kind::U8, UserLanguage.Off()},
      {"Minutes allowed", Kind::U16, MinutesAllowed.Off()},
      {"Minutes used today", Kind::I16, MinutesUsed.Off()},
      {"Download limit (KB)", Kind::U16, DownloadLimitKb.Off()},
      {"User record number", Kind::I16, UserRecordNumber.Off()},
      p("First call", FirstCallDate),
      p("Previous call date", LastCallDate),
      p("Previous call time", LastCallTime),
      p("Logged in on", LoginDateText),
      p("Logged in at", LoginTimeText),
      {"Wants a chat", Kind::Bool, WantsChat.Off()},
      {"Status line page", Kind::U8, StatusLineMode.Off()},
      p("Record written at", CreatedAt),
  };
}

// The one-byte kinds use at(), which throws on a short record, while the wider numbers would
// quietly read as 0. Callers therefore let CheckExitInfoSize pass the record first.
std::string FieldValue(const Bytes& b, const EiField& f, bool* damaged) {
  switch (f.kind) {
    case Kind::U8: return std::to_string(b.at(f.off));
    case Kind::Bool: return b.at(f.off) ? "yes" : "no";
    case Kind::U16: return std::to_string(U16(b, f.off));
    // The cast brings back the sign: stored bytes FF FF are read as 65535 and print as -1. Minutes
    // used can go below 0, so this matters.
    case Kind::I16: return std::to_string(int16_t(U16(b, f.off)));
    case Kind::I32: return std::to_string(int32_t(U32(b, f.off)));
    case Kind::PStr: return PStrAt(b, f.off, f.cap, damaged);
    case Kind::Flags: return FlagsText(b, f.off);
    // The checksum itself is kept out of the output. As a result, a change from one nonzero
    // checksum to another gives the same text twice, and the call report doesn't list it.
    case Kind::Crc: return U32(b, f.off) ? "set (not shown)" : "none";
    case Kind::Attrs: {
      // The two settings live in different bytes of the record, so this kind reads both at fixed
      // places and doesn't use f.off.
      bool ansi = b.at(kf::ei::UserAttributes.Off()) & 8, avatar = b.at(kf::ei::UserAttributes2.Off()) & 2;
      return ansi && avatar ? "ANSI and AVATAR" : ansi ? "ANSI" : avatar ? "AVATAR" : "plain text (no ANSI)";
    }
  }
  return {};
}

// Every 2363 bytes are needed; a shorter file is no call record.
std::string CheckExitInfoSize(const Bytes& b) {
  // A longer file passes, and ShowExitInfoFile mentions the extra bytes. The result is the rest of
  // a sentence starting with "is"; callers print the path or "The file" before it. An empty result
  // means the size will do.
  if (b.size() < kf::kExitInfoSize)
    return "is " + std::to_string(b.size()) + " bytes long; an EXITINFO.BBS of Remote Access 2.x has " +
           std::to_string(kf::kExitInfoSize) + ". It is cut short or not a call record.";
  return {};
}

// Indexed by the same number as kf::cr::Field, so the order must follow the record. The array has
// a fixed size: a label too many doesn't compile, but one too few would leave a null pointer for
// Pad.
const char* const kDatLabels[kf::cr::kFieldCount] = {
    "Name", "Address", "Postcode", "City", "Telephone", "BBS telephone", "Date of birth", "(reserved)",
    "Extra answer 1", "Extra answer 2", "Extra answer 3", "Sysop of a BBS", "BBS name", "Node numbers",
    "Online hours"};

// Here rec counts from 0, while the headings callers print count from 1. The whole record must lie
// inside b, because the test of the reserved field indexes without a check; callers get the count
// by dividing the file size by the record size.
void PrintDatRecord(const Bytes& b, size_t rec, std::ostream& out, bool* damaged) {
  for (size_t k = 0; k < kf::cr::kFieldCount; ++k) {
    kf::PStrField<kf::CallerLayout> f = kf::cr::Field(int(k));
    // The reserved field is shown only when it holds something.
    if (f.Off() == kf::cr::Reserved.Off() && b[rec * kf::kCallerRecordSize + f.Off()] == 0) continue;
    out << "    " << Pad(kDatLabels[k], 16) << PStrAt(b, rec * kf::kCallerRecordSize + f.Off(), f.Cap(), damaged)
        << "\n";
  }
}

// The Hudson base as read for printing.
struct Base {
  Bytes info, idx, hdr, toIdx, txt;
  bool hasInfo = false;
};

// Only the success of MSGINFO.BBS is remembered, since its absence means there is no base. The
// index, header and text files are judged by their sizes in CheckBase.
Base ReadBase(const std::string& dir) {
  Base m;
  auto rd = [&dir](const char* name, Bytes* b) {
    std::string p = FindCaseless(dir, name);
    return !p.empty() && ReadFile(p, b);
  };
  m.hasInfo = rd("MSGINFO.BBS", &m.info);
  rd("MSGIDX.BBS", &m.idx);
  rd("MSGHDR.BBS", &m.hdr);
  rd("MSGTOIDX.BBS", &m.toIdx);
  rd("MSGTXT.BBS", &m.txt);
  return m;
}

// The names of the set bits are joined with commas; "public" is the answer when none of the tested
// bits is set.
std::string AttrText(uint8_t a) {
  std::string s;
  auto add = [&s](const char* t) { s += s.empty() ? t : std::string(", ") + t; };
  if (a & 1) add("deleted");
  if (a & 2) add("unmoved outgoing");
  if (a & kf::kMsgAttrNetmail) add("netmail");
  if (a & kf::kMsgAttrPrivate) add("private");
  if (a & 16) add("received");
  if (a & kf::kMsgAttrEchoExport) add("echo export");
  if (a & 64) add("local");
  return s.empty() ? "public" : s;
}

// The text of message i, "" when its blocks lie beyond MSGTXT.BBS.
std::string MessageText(const Base& m, size_t i) {
  // Here i must be below the number of whole headers, as the header is read through a bare
  // pointer.
  const uint8_t* h = m.hdr.data() + i * kf::kMsgHdrSize;
  size_t start = kf::GetLe16(h + kf::msghdr::StartBlock.Off()), count = kf::GetLe16(h + kf::msghdr::NumBlocks.Off());
  // Blocks count from 0, so start 3 with count 2 needs five blocks in the file. Both numbers are
  // 16 bits wide and are added as size_t, so the sum can't wrap. An empty text matches no caller's
  // notice in PrintCallReport.
  if ((start + count) * kf::kMsgTxtSize > m.txt.size()) return {};
  std::string text;
  for (size_t blk = start; blk < start + count; ++blk)
    text += kf::GetPStr(m.txt.data() + blk * kf::kMsgTxtSize + kf::msgtxt::Block.Off(), kf::msgtxt::Block.Cap());
  return text;
}

// Prints message i of the base; false when its header or text is damaged.
bool PrintMessage(const Base& m, size_t i, std::ostream& out) {
  using namespace kf::msghdr;
  // A copy of just this header makes U16 and PStrAt stop at its end, so a bad length can't run
  // into the next message. The caller must keep i below the number of whole headers.
  const Bytes h(m.hdr.begin() + long(i * kf::kMsgHdrSize), m.hdr.begin() + long((i + 1) * kf::kMsgHdrSize));
  bool damaged = false;
  out << "  Message " << U16(h, MsgNum.Off()) << " on board " << int(h[Board.Off()]) << ", posted "
      << PStrAt(h, PostDate.Off(), PostDate.Cap(), &damaged) << " " << PStrAt(h, PostTime.Off(), PostTime.Cap(), &damaged)
      << " (" << AttrText(h[MsgAttr.Off()]) << ")\n";
  out << "    From:    " << PStrAt(h, WhoFrom.Off(), WhoFrom.Cap(), &damaged) << "\n";
  out << "    To:      " << PStrAt(h, WhoTo.Off(), WhoTo.Cap(), &damaged) << "\n";
  out << "    Subject: " << PStrAt(h, Subject.Off(), Subject.Cap(), &damaged) << "\n";
  size_t start = U16(h, StartBlock.Off()), count = U16(h, NumBlocks.Off());
  // The header lines are already out at this point, so a message with lost text still shows who
  // wrote to whom.
  if ((start + count) * kf::kMsgTxtSize > m.txt.size()) {
    out << "    (damaged: its text blocks " << start << " to " << start + count - 1
        << " lie beyond the end of MSGTXT.BBS)\n";
    return false;
  }
  std::string text;
  // The blocks are joined before the text is split, because a line may begin in one block and end
  // in the next.
  for (size_t blk = start; blk < start + count; ++blk) {
    const uint8_t* p = m.txt.data() + blk * kf::kMsgTxtSize;
    text += kf::GetPStr(p + kf::msgtxt::Block.Off(), kf::msgtxt::Block.Cap());
  }
  out << "    Text:\n";
  std::string line;
  auto flush = [&] {
    out << "      | " << Text(line) << "\n";
    line.clear();
  };
  // CR ends a line and LF is dropped, so CR LF gives one break, and two CRs in a row give an empty
  // line.
  for (char c : text) {
    if (c == '\r') flush();
    else if (c != '\n') line += c;
  }
  // The last line may have no CR after it and would otherwise be lost.
  if (!line.empty()) flush();
  return !damaged;
}

// "" when the base's files fit together, else what is wrong.
std::string CheckBase(const Base& m) {
  // ShowMsgBaseDir looks for the opening words "has no" to choose its punctuation, so keep them if
  // this text is reworded.
  if (!m.hasInfo) return "has no MSGINFO.BBS: there is no message base here (the door creates one with its first message)";
  if (m.info.size() < kf::kMsgInfoSize)
    return "MSGINFO.BBS is " + std::to_string(m.info.size()) + " bytes long; it needs " +
           std::to_string(kf::kMsgInfoSize) + ". The base is damaged.";
  if (m.hdr.size() % kf::kMsgHdrSize)
    return "MSGHDR.BBS is " + std::to_string(m.hdr.size()) + " bytes long, not a whole number of " +
           std::to_string(kf::kMsgHdrSize) + "-byte headers. The base is damaged.";
  if (m.txt.size() % kf::kMsgTxtSize)
    return "MSGTXT.BBS is " + std::to_string(m.txt.size()) + " bytes long, not a whole number of " +
           std::to_string(kf::kMsgTxtSize) + "-byte blocks. The base is damaged.";
  // Each header has one index entry: 10 headers need exactly 10 entries. The header file is
  // already known to be a whole number of headers, so the division is exact. Whether text blocks
  // exist is checked for each message when it is printed.
  if (m.idx.size() != m.hdr.size() / kf::kMsgHdrSize * kf::kMsgIdxSize)
    return "MSGIDX.BBS (" + std::to_string(m.idx.size() / kf::kMsgIdxSize) + " entries) and MSGHDR.BBS (" +
           std::to_string(m.hdr.size() / kf::kMsgHdrSize) + " headers) do not agree. The base is damaged.";
  return {};
}

// The bytes that were added to a file that only grows.
std::string Appended(const Bytes& before, const Bytes& after) {
  // With "AB" before and "ABCD" after, the result is "CD". If the file shrank or its old part
  // changed, nothing can be called added and the result is empty. The size test must come first,
  // because std::equal reads as many bytes of after as before has.
  if (after.size() < before.size() || !std::equal(before.begin(), before.end(), after.begin())) return {};
  return std::string(after.begin() + long(before.size()), after.end());
}

void PrintIndented(const std::string& cp437, std::ostream& out) {
  std::istringstream in(cp437);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << "    " << Text(line) << "\n";
  }
}

// A missing file has an empty path here and gives no bytes, the same as an empty file. Where the
// difference counts, as for MSGINFO.BBS, TakeSnapshot asks separately.
Bytes Read(const std::string& path) {
  Bytes b;
  if (!path.empty()) ReadFile(path, &b);
  return b;
}

// A shared lock on [off, off+len) of fd (len 0: the whole file), waiting
// at most about two seconds for a line that holds it exclusively.
bool LockShared(int fd, off_t off, off_t len) {
  // Zeroed as a whole because open file description locks require l_pid to be 0.
  struct flock l {};
  l.l_type = F_RDLCK;
  l.l_whence = SEEK_SET;
  l.l_start = off;
  l.l_len = len;
  // 400 tries with 5 milliseconds between them make the two seconds.
  for (int tries = 0; tries < 400; ++tries) {
    // This kind of lock belongs to the open file description, not to the process. ReadUnderLock
    // reads the locked file again by its path, and with a classic POSIX lock, closing that second
    // descriptor would release the lock too early.
    if (fcntl(fd, F_OFD_SETLK, &l) == 0) return true;
    // These three mean that someone else holds the lock or a signal came in between, so trying
    // again can help. Other errors would only repeat, so the wait ends at once.
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Reads the files of paths whole while holding a shared lock on
// [off, off+len) of the first: what the lines' writers lock while they
// write. Without a lock (none to be had) the files are read as they are.
std::vector<Bytes> ReadUnderLock(const std::vector<std::string>& paths, off_t off, off_t len) {
  // At least one path is needed, since the first one is used for the lock. Results come back in
  // the order of paths, with no bytes for an empty path.
  std::vector<Bytes> out(paths.size());
  int fd = paths[0].empty() ? -1 : open(paths[0].c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) LockShared(fd, off, len);
  for (size_t i = 0; i < paths.size(); ++i) out[i] = Read(paths[i]);
  if (fd >= 0) close(fd);  // lets the lock go
  return out;
}

// The lines of text (CR LF or LF ends) split into the blocks USERS.LST
// holds, each starting at its line of 70 dashes.
std::vector<std::string> UserListBlocks(const std::string& text) {
  std::vector<std::string> blocks;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.pop_back();
    // Text ahead of the first line of dashes becomes a block of its own instead of being dropped;
    // an empty text gives no blocks.
    if (blocks.empty() || bare == std::string(70, '-')) blocks.emplace_back();
    blocks.back() += line + "\n";
  }
  return blocks;
}

// The name in a USERS.LST block: its third line, after ": ".
std::string BlockName(const std::string& block) {
  std::istringstream in(block);
  std::string line;
  // The empty body is intended: the loop just moves forward until line holds the third line.
  for (int i = 0; i < 3 && std::getline(in, line); ++i) {
  }
  // A CR left at the end would go into the name, and it would then never equal a caller's name.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  size_t colon = line.find(": ");
  return colon == std::string::npos ? std::string() : line.substr(colon + 2);
}

// Which call a piece of a shared file belongs to, by the caller name it
// carries.
enum class Whose { Ours, Another, Unknown };

// Without overlap everything is ours and carries isn't called. This call's caller is tried before
// the others, so when two lines have the same caller name the piece counts as ours. Unknown pieces
// are shown with a mark rather than hidden.
Whose Owner(const CallScope& scope, const std::function<bool(const std::string&)>& carries) {
  if (!scope.overlapped || carries(scope.caller)) return Whose::Ours;
  for (const std::string& o : scope.others)
    if (carries(o)) return Whose::Another;
  return Whose::Unknown;
}

// The node a line of the BBS log names ("> 31-Jul 14:05:33 RA02 ..."), or
// -1 when it names none (the short format).
int LogLineNode(const std::string& l) {
  // In " RA02 " the digits stand 3 and 4 places after the blank that was found and another blank 5
  // places after it, giving node 2. The size test makes sure all of these exist.
  size_t at = l.find(" RA");
  if (at == std::string::npos || at + 6 > l.size()) return -1;
  // The cast is needed because isdigit is undefined for negative values, which bytes above 127 can
  // be as plain char.
  if (!std::isdigit(uint8_t(l[at + 3])) || !std::isdigit(uint8_t(l[at + 4])) || l[at + 5] != ' ') return -1;
  return (l[at + 3] - '0') * 10 + (l[at + 4] - '0');
}

std::string Count(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

constexpr char kNotAttributed[] = "(under a name of no line's caller: this call's or another line's)";

}  // namespace

int ShowExitInfoFile(const std::string& path, std::ostream& out, std::ostream& err) {
  Bytes b;
  if (!ReadFile(path, &b)) {
    err << "kfnode: cannot read " << path << "\n";
    return 1;
  }
  if (std::string bad = CheckExitInfoSize(b); !bad.empty()) {
    err << "kfnode: " << path << " " << bad << "\n";
    return 1;
  }
  out << "EXITINFO.BBS " << path << "\n";
  if (b.size() > kf::kExitInfoSize)
    out << "  (the file has " << b.size() - kf::kExitInfoSize << " bytes beyond the record; they are not shown)\n";
  bool damaged = false;
  // Damaged fields are marked in their own place and the others still print; the flag only decides
  // the message and result afterwards.
  for (const EiField& f : ExitInfoFields()) out << "  " << Pad(f.label, 24) << FieldValue(b, f, &damaged) << "\n";
  if (damaged) {
    err << "kfnode: " << path << " has damaged fields (marked above)\n";
    return 1;
  }
  return 0;
}

int ShowKerfalDatFile(const std::string& path, std::ostream& out, std::ostream& err) {
  Bytes b;
  if (!ReadFile(path, &b)) {
    err << "kfnode: cannot read " << path << "\n";
    return 1;
  }
  // The division ignores an incomplete record at the end, so the whole ones still print before the
  // leftover is reported. An empty file counts as 0 records and is no error.
  const size_t n = b.size() / kf::kCallerRecordSize, rest = b.size() % kf::kCallerRecordSize;
  out << "KERFAL.DAT " << path << ": " << n << (n == 1 ? " record" : " records") << "\n";
  bool damaged = false;
  for (size_t r = 0; r < n; ++r) {
    out << "  Record " << r + 1 << "\n";
    PrintDatRecord(b, r, out, &damaged);
  }
  int rc = 0;
  if (rest) {
    err << "kfnode: " << path << " is damaged: " << b.size() << " bytes is not a whole number of "
        << kf::kCallerRecordSize << "-byte records (" << rest << " bytes left over at the end)\n";
    rc = 1;
  }
  if (damaged) {
    err << "kfnode: " << path << " has damaged fields (marked above)\n";
    rc = 1;
  }
  return rc;
}

int ShowMsgBaseDir(const std::string& dir, std::ostream& out, std::ostream& err) {
  Base m = ReadBase(dir);
  if (std::string bad = CheckBase(m); !bad.empty()) {
    err << "kfnode: " << dir << " " << (bad.rfind("has no", 0) == 0 ? bad : ": " + bad) << "\n";
    return 1;
  }
  using namespace kf::msginfo;
  const size_t n = m.hdr.size() / kf::kMsgHdrSize;
  // These figures come from MSGINFO.BBS, while the loop below goes by the headers in MSGHDR.BBS.
  const uint16_t total = U16(m.info, TotalMsgs.Off()), low = U16(m.info, LowMsg.Off()),
                 high = U16(m.info, HighMsg.Off());
  out << "Message base " << dir << ": " << Count(total, "message", "messages")
      << (low == high ? " (number " + std::to_string(low) + ")"
                      : " (numbers " + std::to_string(low) + " to " + std::to_string(high) + ")")
      << "\n";
  bool ok = true;
  // PrintMessage stands left of && so that it runs for every message; the other way round,
  // printing would stop after the first damaged one.
  for (size_t i = 0; i < n; ++i) ok = PrintMessage(m, i, out) && ok;
  if (!ok) {
    err << "kfnode: " << dir << ": some messages are damaged (marked above)\n";
    return 1;
  }
  return 0;
}

Snapshot TakeSnapshot(const NodeTree& tree, int line) {
  Snapshot s;
  s.exitInfo = Read(tree.ExitInfoPath(line));
  // Offset 0 with length 0 locks the whole file.
  s.dat = ReadUnderLock({FindCaseless(tree.DoorDir(), "KERFAL.DAT")}, 0, 0)[0];
  s.lst = ReadUnderLock({FindCaseless(tree.DoorDir(), "USERS.LST")}, 0, 0)[0];
  s.log = Read(FindCaseless(tree.SystemDir(), "RA.LOG"));
  // The base's lock byte in MSGINFO.BBS guards the other files.
  const std::string info = FindCaseless(tree.MsgBaseDir(), "MSGINFO.BBS");
  // MSGINFO.BBS must come first, as the lock is taken on the first path, and the base[] numbers
  // below follow this order. One lock spans all four reads; without it another line could add a
  // message in between, and CheckBase would find index and headers that disagree.
  std::vector<Bytes> base = ReadUnderLock({info, FindCaseless(tree.MsgBaseDir(), "MSGIDX.BBS"),
                                           FindCaseless(tree.MsgBaseDir(), "MSGHDR.BBS"),
                                           FindCaseless(tree.MsgBaseDir(), "MSGTXT.BBS")},
                                          off_t(kf::kMsgBaseLockOffset), 1);
  s.hasMsgInfo = !info.empty() && access(info.c_str(), R_OK) == 0;
  s.msgInfo = base[0];
  s.msgIdx = base[1];
  s.msgHdr = base[2];
  s.msgTxt = base[3];
  return s;
}

std::string ExitCodeMeaning(int code) {
  switch (code) {
    case 0: return "normal end (also every orderly stop: no BBS found, EXITINFO.BBS unusable, carrier lost, "
                   "time up, caller idle, the sysop's quit key; the BBS log and the door's messages tell which)";
    case 2: return "run-time error 2: a file was not found";
    case 3: return "KERFAL.CFG is missing in the door's directory (or run-time error 3, path not found; "
                   "the BBS log names a run-time error)";
    case 4: return "the questionnaire was incomplete and the caller was refused and hung up "
                   "(or run-time error 4, too many open files; the BBS log names a run-time error)";
    case 5: return "run-time error 5: access denied (a read-only file or directory, or a file locked by another program)";
    case 6: return "run-time error 6: invalid file handle";
    case 33: return "run-time error 33: lock violation (another program holds a lock on the file)";
    case 100: return "run-time error 100: disk read error (a file shorter than its records, or a failed read)";
    case 101: return "run-time error 101: disk write error (disk full, or a failed write)";
    case 106: return "run-time error 106: invalid numeric format (a number line of KERFAL.CFG holds no number)";
    case 126: case 127: return "the door could not be started";
    case 203: return "run-time error 203: out of memory";
    case 255: return "run-time error 255: internal failure";
    default: break;
  }
  // Codes 129 to 159 stand for signals 1 to 31, so 139 is signal 11. Codes with a case of their
  // own, such as 203 and 255, have returned already.
  if (code > 128 && code < 160) return "the door was killed by signal " + std::to_string(code - 128);
  return "run-time error " + std::to_string(code);
}

void PrintCallReport(const NodeTree& tree, const Snapshot& before, const Snapshot& after, int exitCode,
                     std::ostream& out, const CallScope& scope) {
  const std::string rule(kReportWidth, '=');
  const int line = scope.line > 0 ? scope.line : 1;
  out << rule << "\n";
  if (scope.line > 0) {
    out << "What the door did on node " << scope.line;
    if (!scope.peer.empty()) out << ", call from " << scope.peer;
    out << "\n";
  } else {
    out << "What the door did\n";
  }
  out << rule << "\n";
  out << Wrap("Exit code " + std::to_string(exitCode) + ": " + ExitCodeMeaning(exitCode), "  ") << "\n";
  if (scope.overlapped)
    out << Wrap("Other lines were busy during this call: what their callers wrote to the shared files is "
                "left out below.", "") << "\n";

  out << "Call record " << tree.ExitInfoPath(line) << "\n";
  // Both records must pass the size check before FieldValue reads them, as it throws on a short
  // one.
  if (std::string bad = CheckExitInfoSize(after.exitInfo); !bad.empty()) {
    out << "  The file " << bad << "\n";
  } else if (CheckExitInfoSize(before.exitInfo).empty()) {
    for (const EiField& f : ExitInfoFields()) {
      bool d = false;
      std::string was = FieldValue(before.exitInfo, f, &d), now = FieldValue(after.exitInfo, f, &d);
      // These fields are listed even when they didn't change, marked as unchanged; the others
      // appear only when their printed text differs.
      bool always = f.off == kf::ei::SecurityLevel.Off() || f.off == kf::ei::AccessFlags.Off() ||
                    f.off == kf::ei::AddressLine1.Off() || f.off == kf::ei::AddressLine2.Off() ||
                    f.off == kf::ei::AddressLine3.Off();
      if (!always && was == now) continue;
      // The sysop's Cursor Up gives the caller a minute by counting the
      // minutes used back, below 0 too: said so, it is no fault.
      if (f.off == kf::ei::MinutesUsed.Off()) {
        // Fewer minutes used means more time given: from 10 to 8 is 2 minutes, and from 0 to -1 is
        // 1. The signed casts make the second case work.
        const int given = int16_t(U16(before.exitInfo, f.off)) - int16_t(U16(after.exitInfo, f.off));
        if (given > 0) now += " (the sysop gave " + Count(size_t(given), "minute", "minutes") + " more)";
      }
      std::string text = "  " + Pad(f.label, 22) + was;
      if (was == now) {
        out << text << "  (unchanged)\n";
      } else if (Width(text) + 4 + Width(now) <= kReportWidth) {
        out << text << "  ->  " << now << "\n";
      } else {
        out << text << "\n" << Pad("", 20) << "->  " << now << "\n";
      }
    }
  }
  out << "\n";

  const size_t recsBefore = before.dat.size() / kf::kCallerRecordSize;
  const size_t recsAfter = after.dat.size() / kf::kCallerRecordSize;
  out << "KERFAL.DAT, the door's answers (" << recsAfter << (recsAfter == 1 ? " record" : " records") << ")\n";
  bool anyRecord = false;
  size_t othersRecords = 0;
  for (size_t r = 0; r < recsAfter; ++r) {
    const size_t off = r * kf::kCallerRecordSize;
    bool isNew = r >= recsBefore;
    // Only a record that existed before is compared, which keeps the read of before.dat inside its
    // bounds.
    bool changed = !isNew && !std::equal(after.dat.begin() + long(off),
                                         after.dat.begin() + long(off + kf::kCallerRecordSize),
                                         before.dat.begin() + long(off));
    if (!isNew && !changed) continue;
    const std::string name = kf::GetPStr(after.dat.data() + off + kf::cr::Field(0).Off(), kf::cr::Field(0).Cap());
    Whose whose = Owner(scope, [&name](const std::string& c) { return name == c; });
    if (whose == Whose::Another) {
      ++othersRecords;
      continue;
    }
    // Set only for records that are shown, so a call whose changes all belong to other lines says
    // "nothing written", followed by the count of theirs.
    anyRecord = true;
    out << "  Record " << r + 1 << (isNew ? " (new)" : " (written again)")
        << (whose == Whose::Unknown ? std::string(" ") + kNotAttributed : "") << "\n";
    bool d = false;
    PrintDatRecord(after.dat, r, out, &d);
  }
  if (after.dat.size() % kf::kCallerRecordSize) out << "  (damaged: the file is not a whole number of records)\n";
  if (!anyRecord) out << "  nothing written\n";
  if (othersRecords) out << "  (" << Count(othersRecords, "record", "records") << " of other lines' callers, not shown)\n";
  out << "\n";

  out << "USERS.LST, the list for the sysop\n";
  std::string added;
  size_t othersBlocks = 0;
  for (const std::string& block : UserListBlocks(Appended(before.lst, after.lst))) {
    const std::string name = BlockName(block);
    Whose whose = Owner(scope, [&name](const std::string& c) { return name == c; });
    if (whose == Whose::Another) {
      ++othersBlocks;
      continue;
    }
    if (whose == Whose::Unknown) added += std::string(kNotAttributed) + "\n";
    added += block;
  }
  if (added.empty()) out << "  nothing added\n";
  else {
    out << "  added:\n";
    PrintIndented(added, out);
  }
  if (othersBlocks) out << "  (" << Count(othersBlocks, "block", "blocks") << " of other lines' callers, not shown)\n";
  out << "\n";

  out << "Message base " << tree.MsgBaseDir() << "\n";
  Base m;
  m.hasInfo = after.hasMsgInfo;
  m.info = after.msgInfo;
  m.idx = after.msgIdx;
  m.hdr = after.msgHdr;
  m.txt = after.msgTxt;
  // A message is new when its position lies past the old header count. Changes to earlier messages
  // aren't looked for, and a base that has shrunk shows no new message.
  const size_t msgsBefore = before.msgHdr.size() / kf::kMsgHdrSize;
  if (!m.hasInfo) {
    out << "  no message base (no message was left)\n";
  } else if (std::string bad = CheckBase(m); !bad.empty()) {
    out << "  " << bad << "\n";
  } else {
    const size_t n = m.hdr.size() / kf::kMsgHdrSize;
    size_t shown = 0, othersMsgs = 0;
    for (size_t i = msgsBefore; i < n; ++i) {
      // The door's notice names the caller of the call record.
      const std::string text = MessageText(m, i);
      // The blanks around the name are part of the match: "Ann" isn't found in "   Mary Ann  has
      // logged in", because only one blank stands before it. The pattern must stay the same as the
      // wording of the door's notice.
      Whose whose = Owner(scope, [&text](const std::string& c) {
        return text.find("   " + c + "  has logged in") != std::string::npos;
      });
      if (whose == Whose::Another) {
        ++othersMsgs;
        continue;
      }
      if (whose == Whose::Unknown) out << "  " << kNotAttributed << "\n";
      PrintMessage(m, i, out);
      ++shown;
    }
    if (!shown) out << "  no new message\n";
    if (othersMsgs) out << "  (" << Count(othersMsgs, "message", "messages") << " for other lines' callers, not shown)\n";
  }
  out << "\n";

  out << "BBS log " << tree.LogPath() << "\n";
  std::string logged;
  size_t othersLines = 0;
  std::istringstream logIn(Appended(before.log, after.log));
  for (std::string l; std::getline(logIn, l);) {
    const int node = LogLineNode(l);
    if (scope.overlapped && node > 0 && node != line % 100) {
      ++othersLines;
      continue;
    }
    logged += l + "\n";
  }
  if (logged.empty()) out << "  nothing logged\n";
  else PrintIndented(logged, out);
  if (othersLines) out << "  (" << Count(othersLines, "line", "lines") << " of other nodes, not shown)\n";
  if (!scope.doorStderr.empty()) {
    out << "\nThe door's messages (standard error)\n";
    PrintIndented(scope.doorStderr, out);
  }
  out << rule << "\n";
}

}  // namespace kfnode
