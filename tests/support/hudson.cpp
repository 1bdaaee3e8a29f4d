// Fixture writer and reader of a Hudson message base, by byte pokes.
#include "tests/support/hudson.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/ra_files.h"

namespace kf::test {

namespace {

using B = std::vector<uint8_t>;

// Low byte first, whatever the host's byte order: 0x1234 goes in as 34 12. Both bytes go through
// at(), so an offset past the record throws instead of writing outside it.
void P16(B& b, size_t off, uint16_t v) {
  b.at(off) = uint8_t(v & 0xFF);
  b.at(off + 1) = uint8_t(v >> 8);
}
uint16_t G16(const B& b, size_t off) { return uint16_t(b.at(off) | (b.at(off + 1) << 8)); }
// A length byte, then the characters. room leaves out the length byte, so a field takes room + 1
// bytes. Bytes behind a short text stay as they were, which is zero in the fresh records
// WriteHudson passes. The copy itself is unchecked: the whole field must lie inside b.
void PStr(B& b, size_t off, size_t room, const std::string& s) {
  if (s.size() > room) throw std::length_error("fixture text longer than its field: " + s);
  b.at(off) = uint8_t(s.size());
  std::copy(s.begin(), s.end(), b.begin() + long(off) + 1);
}
// The stored length is cut to room, so a damaged length byte cannot pull in the next field: a 200
// in a field of 35 yields 35 characters.
std::string GStr(const B& b, size_t off, size_t room) {
  size_t n = std::min<size_t>(b.at(off), room);
  return std::string(b.begin() + long(off) + 1, b.begin() + long(off + 1 + n));
}

// A missing file, a directory and an empty file all give no bytes; ReadNamed's exists flag is
// there for callers that must tell missing from empty.
B Slurp(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return B(std::istreambuf_iterator<char>(in), {});
}
void Spit(const std::string& path, const B& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  if (!out) throw std::runtime_error("cannot write fixture " + path);
}

B ReadNamed(const std::string& dir, const std::string& name, bool* exists = nullptr) {
  std::string f = FindCaseless(dir, name);
  if (exists) *exists = !f.empty();
  return f.empty() ? B{} : Slurp(dir + "/" + f);
}

// An odd last byte is dropped: 5 bytes give 2 words.
std::vector<uint16_t> Words(const B& b) {
  std::vector<uint16_t> w;
  for (size_t i = 0; i + 1 < b.size(); i += 2) w.push_back(G16(b, i));
  return w;
}

}  // namespace

// A chain that runs past the last block gives just the text that is there, so a damaged header can
// still be read.
std::string HudsonBase::Text(const HudsonHeader& h) const {
  std::string s;
  for (size_t i = h.startBlock; i < size_t(h.startBlock) + h.numBlocks && i < blocks.size(); ++i) s += blocks[i];
  return s;
}

// The exact spelling wins as soon as it is seen; failing that, the last match readdir gave stands.
// Empty when nothing matches or dir cannot be opened.
std::string FindCaseless(const std::string& dir, const std::string& name) {
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcasecmp(e->d_name, name.c_str()) == 0) {
        found = e->d_name;
        if (found == name) break;
      }
    closedir(d);
  }
  return found;
}

// Reads leniently: a missing or short file leaves its lists empty or shorter and raises no error.
// The raw bytes are kept beside the parsed records because StrictProblems judges the sizes from
// them.
HudsonBase ReadHudson(const std::string& dir) {
  HudsonBase h;
  h.infoRaw = ReadNamed(dir, "MSGINFO.BBS");
  h.idxRaw = ReadNamed(dir, "MSGIDX.BBS");
  h.hdrRaw = ReadNamed(dir, "MSGHDR.BBS");
  h.toIdxRaw = ReadNamed(dir, "MSGTOIDX.BBS");
  h.txtRaw = ReadNamed(dir, "MSGTXT.BBS");
  // Three words and 200 board counters make 6 + 400 = 406 bytes. With fewer, info keeps its
  // initial values.
  if (h.infoRaw.size() >= 406) {
    h.info.low = G16(h.infoRaw, 0);
    h.info.high = G16(h.infoRaw, 2);
    h.info.total = G16(h.infoRaw, 4);
    for (int b = 0; b < 200; ++b) h.info.onBoard[size_t(b)] = G16(h.infoRaw, 6 + 2 * size_t(b));
  }
  // Whole records only: 7 bytes give 2 entries, and the odd byte shows up just in idxRaw's size.
  for (size_t o = 0; o + 3 <= h.idxRaw.size(); o += 3) h.idx.push_back({G16(h.idxRaw, o), h.idxRaw[o + 2]});
  for (size_t o = 0; o + 187 <= h.hdrRaw.size(); o += 187) {
    B r(h.hdrRaw.begin() + long(o), h.hdrRaw.begin() + long(o + 187));
    HudsonHeader m;
    m.msgNum = G16(r, 0);
    m.prevReply = G16(r, 2);
    m.nextReply = G16(r, 4);
    m.timesRead = G16(r, 6);
    m.startBlock = G16(r, 8);
    m.numBlocks = G16(r, 10);
    m.destNet = G16(r, 12);
    m.destNode = G16(r, 14);
    m.origNet = G16(r, 16);
    m.origNode = G16(r, 18);
    m.destZone = r[20];
    m.origZone = r[21];
    m.cost = G16(r, 22);
    m.msgAttr = r[24];
    m.netAttr = r[25];
    m.board = r[26];
    // Each text field starts where the one before ends, length byte included: 27 + 6 = 33, 33 + 9
    // = 42, 42 + 36 = 78, 78 + 36 = 114, and 114 + 73 = 187, the record's size.
    m.postTime = GStr(r, 27, 5);
    m.postDate = GStr(r, 33, 8);
    m.whoTo = GStr(r, 42, 35);
    m.whoFrom = GStr(r, 78, 35);
    m.subject = GStr(r, 114, 72);
    m.raw = r;
    h.hdr.push_back(m);
  }
  for (size_t o = 0; o + 36 <= h.toIdxRaw.size(); o += 36) h.toIdx.push_back(GStr(h.toIdxRaw, o, 35));
  for (size_t o = 0; o + 256 <= h.txtRaw.size(); o += 256) {
    h.blocks.push_back(GStr(h.txtRaw, o, 255));
    h.blockLen.push_back(h.txtRaw[o]);
  }
  h.netmail = Words(ReadNamed(dir, "NETMAIL.BBS", &h.netmailExists));
  h.echomail = Words(ReadNamed(dir, "ECHOMAIL.BBS", &h.echomailExists));
  return h;
}

// Gathers every breach it finds instead of stopping at the first; an empty result means none was
// found. Deleted records still have to agree with their header, own their blocks and have a number
// of their own, but they stay out of the live counts.
std::vector<std::string> StrictProblems(const HudsonBase& b) {
  std::vector<std::string> bad;
  auto say = [&bad](const std::string& what) { bad.push_back(what); };
  if (b.infoRaw.size() != 406) say("MSGINFO.BBS holds " + std::to_string(b.infoRaw.size()) + " bytes, not 406");
  if (b.idxRaw.size() % 3) say("MSGIDX.BBS ends in a part record");
  if (b.hdrRaw.size() % 187) say("MSGHDR.BBS ends in a part record");
  if (b.toIdxRaw.size() % 36) say("MSGTOIDX.BBS ends in a part record");
  if (b.txtRaw.size() % 256) say("MSGTXT.BBS ends in a part block");
  if (b.idx.size() != b.hdr.size() || b.toIdx.size() != b.hdr.size())
    say("MSGIDX.BBS, MSGHDR.BBS and MSGTOIDX.BBS hold " + std::to_string(b.idx.size()) + ", " +
        std::to_string(b.hdr.size()) + " and " + std::to_string(b.toIdx.size()) + " records");
  // The three files are matched by position, so only records present in all three are compared.
  // Blocks owned by a header beyond that are reported below as belonging to no message.
  const size_t n = std::min({b.idx.size(), b.hdr.size(), b.toIdx.size()});
  std::vector<int> owner(b.blocks.size(), -1);
  std::vector<uint16_t> numbers;
  HudsonInfo live;
  uint16_t highest = 0;
  for (size_t i = 0; i < n; ++i) {
    const HudsonHeader& h = b.hdr[i];
    const std::string rec = "record " + std::to_string(i);
    // A deletion shows in the index alone, as 0xFFFF; the header is expected to keep its number,
    // hence no comparison of the two for such a record.
    const bool deleted = b.idx[i].msgNum == 0xFFFF;
    if (!deleted && b.idx[i].msgNum != h.msgNum)
      say(rec + ": MSGIDX.BBS names message " + std::to_string(b.idx[i].msgNum) + ", MSGHDR.BBS " +
          std::to_string(h.msgNum));
    if (b.idx[i].board != h.board) say(rec + ": the index and the header name other boards");
    if (b.toIdx[i] != h.whoTo) say(rec + ": MSGTOIDX.BBS names another recipient");
    if (h.msgNum == 0) say(rec + ": message number 0");
    numbers.push_back(h.msgNum);
    highest = std::max(highest, h.msgNum);
    // This must come before the loop below, which indexes owner and blockLen by the header's
    // numbers.
    if (h.startBlock + size_t(h.numBlocks) > b.blocks.size()) {
      say(rec + ": its text lies beyond MSGTXT.BBS");
    } else {
      for (size_t k = h.startBlock; k < h.startBlock + size_t(h.numBlocks); ++k) {
        if (owner[k] >= 0) say("block " + std::to_string(k) + " belongs to records " + std::to_string(owner[k]) +
                               " and " + std::to_string(i));
        // The latest claimant is remembered, so a block claimed by records 1, 4 and 6 is reported
        // as 1 and 4, then 4 and 6.
        owner[k] = int(i);
        if (k + 1 < h.startBlock + size_t(h.numBlocks) && b.blockLen[k] != 255)
          say(rec + ": block " + std::to_string(k) + " is not full but not its last");
      }
    }
    // Numbers, highest and block ownership have been taken by now, so from here on only live
    // messages count.
    if (deleted) continue;
    if (live.total == 0 || h.msgNum < live.low) live.low = h.msgNum;
    ++live.total;
    // Boards count from 1 and the array from 0; a board outside 1 to 200 has no counter.
    if (h.board >= 1 && h.board <= 200) ++live.onBoard[h.board - 1u];
  }
  std::sort(numbers.begin(), numbers.end());
  // Sorting has put equal numbers side by side; a number used three times gives two lines.
  for (size_t i = 1; i < numbers.size(); ++i)
    if (numbers[i] == numbers[i - 1]) say("message " + std::to_string(numbers[i]) + " twice");
  for (size_t k = 0; k < owner.size(); ++k)
    if (owner[k] < 0) say("block " + std::to_string(k) + " belongs to no message");
  // With another size the counters may not have been read at all, and the wrong size is already
  // reported.
  if (b.infoRaw.size() == 406) {
    if (b.info.total != live.total)
      say("TotalMsgs " + std::to_string(b.info.total) + " for " + std::to_string(live.total) + " live messages");
    if (b.info.low != live.low) say("LowMsg " + std::to_string(b.info.low) + ", lowest live " + std::to_string(live.low));
    // Only a HighMsg that is too low is a problem: it may lie above every number present. The
    // numbers of deleted records count here.
    if (b.info.high < highest) say("HighMsg " + std::to_string(b.info.high) + " below " + std::to_string(highest));
    for (size_t k = 0; k < 200; ++k)
      if (b.info.onBoard[k] != live.onBoard[k])
        say("board " + std::to_string(k + 1) + " counts " + std::to_string(b.info.onBoard[k]) + " for " +
            std::to_string(live.onBoard[k]) + " live");
  }
  return bad;
}

namespace {

// KERFAL01.MBJ to KERFAL99.MBJ in any case, and whether it holds a message.
bool IsNote(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // The length, 6 + 2 + 4 = 12, is tested first, so the indexing after it stays inside the name.
  return lower.size() == 12 && lower.compare(0, 6, "kerfal") == 0 && std::isdigit(uint8_t(lower[6])) &&
         std::isdigit(uint8_t(lower[7])) && lower.compare(8, 4, ".mbj") == 0;
}
// A file shorter than 8 bytes, or with its first 8 all zero, holds no message.
bool HoldsMessage(const B& bytes) {
  return bytes.size() >= 8 && std::any_of(bytes.begin(), bytes.begin() + 8, [](uint8_t b) { return b != 0; });
}

}  // namespace

std::vector<std::string> NotesHeld(const std::string& dir) {
  std::vector<std::string> held;
  for (const auto& [name, bytes] : SnapshotDir(dir))
    if (IsNote(name) && HoldsMessage(bytes)) held.push_back(name);
  return held;
}

// Notes without a message are left out, so two snapshots compare equal whether or not such an
// empty note lies in the directory.
std::vector<std::pair<std::string, B>> BaseSnapshot(const std::string& dir) {
  auto files = SnapshotDir(dir);
  std::erase_if(files, [](const auto& f) { return IsNote(f.first) && !HoldsMessage(f.second); });
  return files;
}

HudsonInfo InfoFor(const std::vector<FixtureMessage>& msgs) {
  HudsonInfo info;
  for (const auto& m : msgs) {
    if (info.total == 0 || m.msgNum < info.low) info.low = m.msgNum;
    info.high = std::max(info.high, m.msgNum);
    ++info.total;
    // Board 0 wraps to a huge index, so at() throws on it.
    ++info.onBoard.at(size_t(m.board) - 1);
  }
  return info;
}

// info is written as given and not derived from msgs, so a test can store counters that disagree
// with the messages; InfoFor makes the matching ones. Header fields not set here stay zero.
void WriteHudson(const std::string& dir, const HudsonInfo& info, const std::vector<FixtureMessage>& msgs,
                 const HudsonNames& names) {
  B infoB(406, 0), idx, hdr, toIdx, txt;
  P16(infoB, 0, info.low);
  P16(infoB, 2, info.high);
  P16(infoB, 4, info.total);
  for (size_t b = 0; b < 200; ++b) P16(infoB, 6 + 2 * b, info.onBoard[b]);
  for (const auto& m : msgs) {
    // Every block but the last holds 255 characters; an empty text is one
    // empty block.
    size_t start = txt.size() / 256;
    // Rounds up: 255 characters give 509 / 255 = 1 block, 256 give 2, and 600 give 3, holding 255,
    // 255 and 90.
    size_t blocks = m.text.empty() ? 1 : (m.text.size() + 254) / 255;
    for (size_t i = 0; i < blocks; ++i) {
      B blk(256, 0);
      PStr(blk, 0, 255, m.text.substr(std::min(m.text.size(), i * 255), 255));
      txt.insert(txt.end(), blk.begin(), blk.end());
    }
    B x(3, 0);
    P16(x, 0, m.msgNum);
    x[2] = m.board;
    idx.insert(idx.end(), x.begin(), x.end());
    B h(187, 0);
    P16(h, 0, m.msgNum);
    P16(h, 8, uint16_t(start));
    P16(h, 10, uint16_t(blocks));
    h[24] = m.attr;
    h[26] = m.board;
    PStr(h, 27, 5, m.postTime);
    PStr(h, 33, 8, m.postDate);
    PStr(h, 42, 35, m.whoTo);
    PStr(h, 78, 35, m.whoFrom);
    PStr(h, 114, 72, m.subject);
    hdr.insert(hdr.end(), h.begin(), h.end());
    B t(36, 0);
    PStr(t, 0, 35, m.whoTo);
    toIdx.insert(toIdx.end(), t.begin(), t.end());
  }
  Spit(dir + "/" + names.info, infoB);
  Spit(dir + "/" + names.idx, idx);
  Spit(dir + "/" + names.hdr, hdr);
  Spit(dir + "/" + names.toIdx, toIdx);
  Spit(dir + "/" + names.txt, txt);
}

// Goes one level deep. A subdirectory appears as its name with a slash and no bytes, which also
// keeps it from passing for a note.
std::vector<std::pair<std::string, std::vector<uint8_t>>> SnapshotDir(const std::string& dir) {
  std::vector<std::pair<std::string, B>> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st {};
      bool isDir = stat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      out.emplace_back(isDir ? n + "/" : n, Slurp(dir + "/" + n));
    }
    closedir(d);
  }
  // readdir promises no order; sorted, two snapshots can be compared directly.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {
bool LockNow(const std::string& file, long start, long len) {
  // The file as another program finds it: in whatever case it has.
  int fd = open(CaselessPath(file).c_str(), O_RDWR);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  // F_SETLK gives up at once when another process holds the range, where F_SETLKW would wait. A
  // file that is missing or cannot be opened counts as not locked.
  return fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0;  // the fd stays open: the lock with it
}
}  // namespace

ForeignLock::ForeignLock(const std::string& file, long start, long len) {
  // Close-on-exec: a program started while the lock is held (the door)
  // must not keep the release pipe open, or the lock outlives this object.
  int ready[2], release[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  if (pipe2(release, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  // Record locks belong to a process and never conflict within it, so the lock has to be held by a
  // child.
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    // Were the child to keep its own copy of this end, its read below would never see end of file
    // and it would never leave.
    close(release[1]);
    char ok = LockNow(file, start, len) ? 'Y' : 'N';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    char c;
    // Nothing is ever sent: the read returns 0 once the parent's end is closed, by the destructor
    // or by the parent's death. Exiting then drops the lock.
    while (read(release[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  // With the parent's copy closed, a child that dies before answering gives end of file below
  // instead of a read that hangs.
  close(ready[1]);
  close(release[0]);
  pid_ = pid;
  release_ = release[1];
  char c = 0;
  // Blocks until the child has tried, so held_ is settled when the constructor returns.
  held_ = pid > 0 && read(ready[0], &c, 1) == 1 && c == 'Y';
  close(ready[0]);
}

ForeignLock::~ForeignLock() {
  // Closing comes first, since it is what lets the child exit; waiting before it would hang. Once
  // waitpid returns, the lock is gone.
  if (release_ >= 0) close(release_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

bool OtherProcessCanLock(const std::string& file, long start, long len) {
  pid_t pid = fork();
  // The child's exit drops the lock it took, so the probe leaves nothing locked. _exit keeps it
  // from running the exit handlers and flushing the buffers it inherited.
  if (pid == 0) _exit(LockNow(file, start, len) ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kf::test
