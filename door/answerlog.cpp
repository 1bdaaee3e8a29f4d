// KERFAL.DAT and USERS.LST. Every line of the BBS appends to both and
// updates KERFAL.DAT in place, so each write of a file, from finding the
// record (or the end of the file) to its last byte on the disk, runs under
// an exclusive lock on the whole file; a line that finds the lock taken
// waits for it, as long as two callers finishing together take. The
// look-up at the start of a call only reads: it shares the file with the
// other lines' look-ups under a shared lock, and the save finds the record
// (or the end) again under the exclusive one. A file still locked after the
// wait or a read-only file stops the door with a run-time error and is
// never rewritten.
//
// Faults heal instead of stopping every later caller: a write that fails
// part-way is undone before the door stops, and a torn end that a crash
// left (a part of a record, a line without its end) is set aside or ended
// under the lock, logged, and the call goes on.
#include "door/answerlog.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bbsfiles/log.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/text.h"
#include "door/answers.h"
#include "doorcfg/doorcfg.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace kf {

namespace {

std::string HomeFile(const char* name) { return JoinPath(Frame().homeDir, name); }

// Takes the whole-file lock of an answer file, waiting while another line
// (or another program) holds any lock on it. Still taken after the wait:
// the log says which file, and the program stops with a lock violation
// rather than write without it. A file system that offers no locks is
// written unlocked, and the log says so.
void LockAnswerFile(DosFile& f, CodeLoc where, LockKind kind = LockKind::Exclusive) {
  // The call's guards and a request to end run while the door waits.
  const int answer = WaitForLock(f, 0, 0, kind, kAnswerFileLockWaitNs);
  if (answer == 0) return;
  if (answer == 1) {
    WriteLog(f.Host() + ": the file system offers no locks; written without the lock.");
    return;
  }
  if (answer == doserr::kLockViolation)
    WriteLog(f.Host() + " stayed locked by another program for 15 seconds; not written.");
  // Told explicitly: the log line's own file operations come after the lock.
  RunError(answer, where, FileFault{FileOp::Lock, f.Host(), f.Host(), {}, 0, {}});
}

// The name of a file as it stands in its directory.
std::string NameOnDisk(const DosFile& f) {
  const std::string& host = f.Host();
  const size_t slash = host.rfind('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// The file beside an answer file that keeps what was cut from its end,
// opened for appending. It holds callers' data, so it is made for the
// owner and the group only, and a link planted at its name is refused.
int OpenSetAside(const std::string& host, DosFile* aside) { return aside->OpenToAppend(host); }

// Stops the program with the error of a failed step, the log line first;
// the fault that is told is the step's, not the log's own file work.
[[noreturn]] void StopAfterLog(int err, CodeLoc where, const std::string& line) {
  const FileFault fault = LastFileFault();
  WriteLog(line);
  RunError(err, where, fault.dosError == err ? fault : FileFault{});
}

// A torn last record (a write cut short by a crash or a power cut): the
// bytes behind the last whole record are appended to <name>.torn beside
// the file and flushed, and only then cut from KERFAL.DAT, so that they are
// never lost and every record before them stays where it is. When the
// .torn file cannot be written, KERFAL.DAT is left as it is and the
// program stops. Returns the new size.
uint64_t SetTornRecordAside(DosFile& f, uint64_t size) {
  const uint64_t whole = size - size % kCallerRecordSize;
  std::string tail(size_t(size - whole), '\0');
  int err = f.Seek(whole);
  if (!err) err = f.ReadExact(tail.data(), tail.size());
  if (err) RunError(err, KF_HERE);
  const std::string name = NameOnDisk(f);
  const std::string asideName = name + ".torn";
  const std::string said = name + " ended in a torn record (" + std::to_string(tail.size()) + " bytes); ";
  DosFile aside;
  err = OpenSetAside(f.Host() + ".torn", &aside);
  if (!err) err = aside.Write(tail.data(), tail.size());
  if (!err) err = aside.Sync();
  if (err) StopAfterLog(err, KF_HERE, said + "they could not be moved to " + asideName + " and were left in place.");
  aside.Close();
  err = f.Seek(whole);
  if (!err) err = f.Truncate();
  if (!err) err = f.Sync();
  if (err) RunError(err, KF_HERE);
  WriteLog(said + "they were moved to " + asideName + ".");
  return whole;
}

// Opens KERFAL.DAT, creating it empty only when it does not exist yet; any
// other failure is a run-time error.
void OpenCallerFileUnlocked(DosFile* f) {
  const std::string path = HomeFile(kCallerFileName);
  int err = f->Open(path, Access::ReadWrite, Share::Compat);
  if (err == doserr::kFileNotFound) err = f->OpenOrCreate(path, Share::Compat, NewFileMode::Personal);
  if (err) RunError(err, KF_HERE);
}

// Takes the exclusive lock of the open KERFAL.DAT. Returns the number of
// records, counted under it, after a torn end was set aside.
uint64_t LockCallerFile(DosFile& f) {
  LockAnswerFile(f, KF_HERE);
  uint64_t size = 0;
  const int err = f.Size(&size);
  if (err) RunError(err, KF_HERE);
  if (size % kCallerRecordSize != 0) size = SetTornRecordAside(f, size);
  return size / kCallerRecordSize;
}

// Opens KERFAL.DAT under its exclusive lock (LockCallerFile).
uint64_t OpenCallerFile(DosFile* f) {
  OpenCallerFileUnlocked(f);
  return LockCallerFile(*f);
}

// What a write is about to change in an answer file, so that a write
// that fails part-way can be undone: the file's length, and the bytes
// already there that the write goes over.
struct BeforeWrite {
  uint64_t length = 0;
  std::string overwritten;
};

// Writes data at offset at and flushes it before the lock goes, so that
// what the caller was told was saved survives a power cut. When the write
// fails part-way (a full disk, an I/O error, a count that cannot be
// completed) or the flush fails, the file is put back as it was, still
// under the lock: cut back to its length before the write, the bytes
// written over put back, flushed. Then the program stops with the write's
// error, and the next caller finds the file whole.
void WriteOrUndo(DosFile& f, const BeforeWrite& before, uint64_t at, std::string_view data, CodeLoc where) {
  int err = f.Seek(at);
  if (!err) err = f.Write(data.data(), data.size());
  if (!err) err = f.Sync();
  if (!err) return;
  {
    // The undo's own failure is not what went wrong; a part of a record it
    // could not cut is set aside by the next look-up.
    FileFaultKept kept;
    int undo = f.Seek(before.length);
    if (!undo) undo = f.Truncate();
    if (!undo && !before.overwritten.empty()) {
      undo = f.Seek(at);
      if (!undo) undo = f.Write(before.overwritten.data(), before.overwritten.size());
    }
    if (!undo) (void)f.Sync();
  }
  RunError(err, where);
}

// The first record whose name is the call record's UserName, from index
// from on; -1 when there is none.
int64_t FindByName(DosFile& f, uint64_t count, uint64_t from, CallerRecord* rec) {
  if (from >= count) return -1;
  const std::string user = ExitInfo().Get(ei::UserName);
  // The name is compared where it lies in the file, as Get would read it
  // (a length byte past the field's room counts as the room); only the
  // record that matches is read.
  int64_t found = -1;
  int err = f.FindPStrRecord(from, count - from, kCallerRecordSize, cr::Name.Off(), cr::Name.Cap(), user, &found);
  if (!err && found >= 0) err = f.Seek(uint64_t(found) * kCallerRecordSize);
  if (!err && found >= 0) err = f.ReadExact(rec->data(), kCallerRecordSize);
  if (err) RunError(err, KF_HERE);
  return found;
}

// How many bytes of the text before end follow its last LF: the length
// of a last line that has no end. Read backwards, a block at a time.
uint64_t TornLineLength(DosFile& f, uint64_t end) {
  char buf[4096];
  for (uint64_t pos = end; pos > 0;) {
    const size_t n = size_t(std::min<uint64_t>(pos, sizeof buf));
    pos -= n;
    int err = f.Seek(pos);
    if (!err) err = f.ReadExact(buf, n);
    if (err) RunError(err, KF_HERE);
    for (size_t i = n; i > 0; --i)
      if (buf[i - 1] == '\n') return end - (pos + i);
  }
  return end;
}

}  // namespace

// The answers KERFAL.DAT holds, and the fields they stand in, come from
// the questionnaire's table (doorcfg/answers.h); so do the answers read
// back and the size each is cut to.
CallerRecord MakeCallerRecord() {
  const CallerAnswers& a = Answers();
  CallerRecord rec;
  rec.Clear();
  for (const AnswerField& f : kAnswerFields)
    if (f.answer && f.datField >= 0) rec.Set(cr::Field(f.datField), AnswerOf(a, f));
  return rec;
}

void LoadCallerRecord(const CallerRecord& rec) {
  CallerAnswers& a = Answers();
  for (const AnswerField& f : kAnswerFields)
    if (f.readBack) AnswerOf(a, f) = Cut(rec.Get(cr::Field(f.datField)), f.size);
}

void FindCallerRecord() {
  DosFile f;
  OpenCallerFileUnlocked(&f);
  // Many lines look callers up at once: the look-up reads under a lock that
  // they share, and that a line writing the file waits for (and it for
  // that line).
  LockAnswerFile(f, KF_HERE, LockKind::Shared);
  uint64_t size = 0;
  int err = f.Size(&size);
  if (err) RunError(err, KF_HERE);
  uint64_t count = size / kCallerRecordSize;
  if (size % kCallerRecordSize != 0) {
    // A torn end is set aside under the exclusive lock, which a line
    // holding the shared one could wait for only as long as the other
    // readers do the same: the shared lock goes first, and the file is
    // looked at anew under the exclusive one.
    err = f.UnlockWholeFile();
    if (err) RunError(err, KF_HERE);
    count = LockCallerFile(f);
  }
  CallerRecord rec;
  int64_t index = FindByName(f, count, 0, &rec);
  Door().LookedUpRecords = int64_t(count);
  if (index >= 0) {
    Door().KnownCaller = true;
    Door().KnownRecordIndex = int32_t(index);
    LoadCallerRecord(rec);
    // The call record's address lines are left alone here: they get the
    // answers once the questionnaire is through, so a call that ends
    // early hands the BBS its own address back unchanged.
  }
  f.Close();
}

void SaveCallerRecord() {
  CallerRecord rec = MakeCallerRecord();
  DosFile f;
  const uint64_t count = OpenCallerFile(&f);
  uint64_t index = count;
  CallerRecord onDisk;
  if (Door().KnownCaller) {
    // The record found before the questionnaire, as long as it still is
    // this caller's: records never move, but a sysop's editor may have
    // removed one meanwhile, and another caller's record is never written
    // over. Gone: the caller's first record now, else a new one.
    uint64_t known = uint64_t(Door().KnownRecordIndex);
    int64_t found = FindByName(f, std::min(count, known + 1), known, &onDisk);
    if (found < 0) found = FindByName(f, count, 0, &onDisk);
    if (found >= 0) index = uint64_t(found);
  } else if (Door().LookedUpRecords >= 0) {
    // Not there at the look-up, but the same caller on another line may
    // have been saved since: that record is the caller's, and a second one
    // would never be read. A file that shrank meanwhile is read whole.
    const uint64_t seen = uint64_t(Door().LookedUpRecords);
    const int64_t found = FindByName(f, count, seen <= count ? seen : 0, &onDisk);
    if (found >= 0) index = uint64_t(found);
  }
  BeforeWrite before{count * kCallerRecordSize, {}};
  if (index < count) before.overwritten.assign(reinterpret_cast<const char*>(onDisk.data()), kCallerRecordSize);
  WriteOrUndo(f, before, index * kCallerRecordSize,
              std::string_view(reinterpret_cast<const char*>(rec.data()), kCallerRecordSize), KF_HERE);
  f.Close();
}

void EnsureUserList() {
  const std::string path = HomeFile(kUserListName);
  DosFile f;
  int err = f.Open(path, Access::Read, Share::Compat);
  // Made without truncating: another line may make it at the same moment
  // and append its block at once.
  if (err == doserr::kFileNotFound) err = f.OpenOrCreate(path, Share::Compat, NewFileMode::Personal);
  // Anything but a missing file (no access, a directory of that name) must
  // not be answered by creating the file anew over the sysop's list.
  if (err) RunError(err, KF_HERE);
  f.Close();
}

std::string UserListBlock() {
  const DoorConfig& cfg = GetDoorConfig();
  const CallerAnswers& a = Answers();
  std::string out;
  // The values are the caller's: a control byte in one would break the
  // block's lines or act on the terminal the sysop views the file in.
  auto line = [&out](std::string_view label, std::string_view value) {
    out.append(label);
    out.append(": ");
    out.append(PrintableText(value));
    out.append("\r\n");
  };
  out.append(std::string(70, '-'));
  out.append("\r\n\r\n");
  // One line for each listed answer, in the table's order: its label, or
  // for an extra answer the question it answers.
  for (const AnswerField& f : kAnswerFields) {
    if (f.question) {
      std::string question = Cut(cfg.ExtraQuestions[size_t(f.question - 1)], CfgTextLength(cfgline::ExtraQuestions));
      if (question.size() < kUserListLabelWidth) question.resize(kUserListLabelWidth, ' ');
      line(question, AnswerOf(a, f));
    } else if (f.dutchLabel) {
      line(UserListLabel(f, cfg.Language), AnswerOf(a, f));
    }
  }
  return out;
}

void AppendUserList() {
  const std::string block = UserListBlock();
  DosFile f;
  int err = f.Open(HomeFile(kUserListName), Access::ReadWrite, Share::Compat);
  if (err) RunError(err, KF_HERE);
  // The end is found under the lock, so that two lines' blocks follow each
  // other whole.
  LockAnswerFile(f, KF_HERE);
  uint64_t size = 0;
  err = f.Size(&size);
  if (err) RunError(err, KF_HERE);
  BeforeWrite before{size, {}};
  // The byte before end; an empty text counts as ended by a line end.
  auto lastByte = [&f](uint64_t end) {
    char c = '\n';
    int e = end > 0 ? f.Seek(end - 1) : 0;
    if (!e && end > 0) e = f.ReadExact(&c, 1);
    if (e) RunError(e, KF_HERE);
    return c;
  };
  // An editor may have left a Ctrl-Z at the end; the new block goes in its
  // place, as appending to a DOS text file does.
  uint64_t end = size;
  char last = lastByte(end);
  if (last == '\x1A') {
    before.overwritten = "\x1A";
    last = lastByte(--end);
  }
  // A last line without its end (a block cut short by a crash) is ended
  // first, so that the new block starts on a line of its own; the text
  // before it stays as it is.
  std::string data;
  uint64_t torn = 0;
  if (last != '\n') {
    torn = TornLineLength(f, end);
    data = last == '\r' ? "\n" : "\r\n";
  }
  data += block;
  WriteOrUndo(f, before, end, data, KF_HERE);
  if (torn)
    WriteLog(NameOnDisk(f) + " ended in a torn line (" + std::to_string(torn) +
             " bytes); it was ended with CR LF before the next block.");
  f.Close();
}

}  // namespace kf
