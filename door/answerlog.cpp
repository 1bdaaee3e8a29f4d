// KERFAL.DAT and USERS.LST. KERFAL.DAT is opened read/write for each
// operation without a lock of its own (two lines finishing at once never
// stop each other); a file another program holds locked, a read-only file or
// one whose length is not a whole number of records stops the door with a
// run-time error and is never rewritten.
#include "door/answerlog.h"

#include <array>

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

// Opens KERFAL.DAT, creating it empty only when it does not exist yet; any
// other failure is a run-time error. Returns the number of records.
uint64_t OpenCallerFile(DosFile* f) {
  const std::string path = HomeFile(kCallerFileName);
  int err = f->Open(path, Access::ReadWrite, Share::Compat);
  if (err == doserr::kFileNotFound) {
    DosFile created;
    err = created.Create(path);
    if (err) RunError(err, KF_HERE);
    created.Close();
    err = f->Open(path, Access::ReadWrite, Share::Compat);
  }
  if (err) RunError(err, KF_HERE);
  // Locked by another program, as DOS would refuse the open.
  if (f->HeldByOther())
    RunError(doserr::kAccessDenied, KF_HERE, FileFault{FileOp::Open, f->Host(), f->Host(), {}, 0});
  uint64_t size = 0;
  err = f->Size(&size);
  if (err) RunError(err, KF_HERE);
  // A torn last record means the file is not ours as we know it: stop
  // rather than append behind it or read garbage.
  if (size % kCallerRecordSize != 0)
    RunError(doserr::kDiskRead, KF_HERE,
             FileFault{FileOp::Read, f->Host(), f->Host(), "no whole number of 720-byte records", 0});
  return size / kCallerRecordSize;
}

// The answers KERFAL.DAT holds and reads back as defaults, each with the
// size it is cut to on reading. The sysop answer is written too
// (MakeCallerRecord) but not read back.
struct StoredAnswer {
  PStrField<CallerLayout> field;
  std::string CallerAnswers::*answer;
  size_t length;
};
constexpr StoredAnswer kStoredAnswers[] = {
    {cr::Name, &CallerAnswers::Name, answerlen::Name},
    {cr::Address, &CallerAnswers::Address, answerlen::Address},
    {cr::Postcode, &CallerAnswers::Postcode, answerlen::Postcode},
    {cr::City, &CallerAnswers::City, answerlen::City},
    {cr::Phone, &CallerAnswers::Phone, answerlen::Phone},
    {cr::BbsPhone, &CallerAnswers::BbsPhone, answerlen::BbsPhone},
    {cr::Birthday, &CallerAnswers::Birthday, answerlen::Birthday},
    {cr::Extra1, &CallerAnswers::Extra1, answerlen::Extra},
    {cr::Extra2, &CallerAnswers::Extra2, answerlen::Extra},
    {cr::Extra3, &CallerAnswers::Extra3, answerlen::Extra},
    {cr::BbsName, &CallerAnswers::BbsName, answerlen::BbsName},
    {cr::NodeAddress, &CallerAnswers::NodeAddress, answerlen::NodeAddress},
    {cr::OnlineHours, &CallerAnswers::OnlineHours, answerlen::OnlineHours},
};

struct Labels {
  const char* name;
  const char* address;
  const char* postcode;
  const char* city;
  const char* phone;
  const char* birthday;
  const char* isSysop;
  const char* bbsName;
  const char* onlineHours;
  const char* bbsPhone;
  const char* nodeAddress;
};

constexpr Labels kDutchLabels{
    "Naam                   ", "Adres                  ", "Postcode               ",
    "Woonplaats             ", "Telefoonnummer         ", "Geb. datum  (MM-DD-YY) ",
    "Bent u een SysOp       ", "BBS naam               ", "Online tijden          ",
    "BBS telefoonnummer     ", "Nodenummers            "};
constexpr Labels kEnglishLabels{
    "Name                   ", "Adress                 ", "Zipcode                ",
    "City                   ", "Telephone number       ", "Birthday    (MM-DD-YY) ",
    "Are you a SysOp        ", "BBS name               ", "Online Hrs             ",
    "Number of BBS          ", "Node/point             "};
constexpr Labels kNoLabels{"", "", "", "", "", "", "", "", "", "", ""};

const Labels& LabelsFor(int32_t language) {
  if (language == 1) return kDutchLabels;
  if (language == 2) return kEnglishLabels;
  return kNoLabels;
}

}  // namespace

CallerRecord MakeCallerRecord() {
  const CallerAnswers& a = Answers();
  CallerRecord rec;
  rec.Clear();
  for (const StoredAnswer& s : kStoredAnswers) rec.Set(s.field, a.*s.answer);
  rec.Set(cr::IsSysop, a.IsSysop);
  return rec;
}

void LoadCallerRecord(const CallerRecord& rec) {
  CallerAnswers& a = Answers();
  for (const StoredAnswer& s : kStoredAnswers) a.*s.answer = Cut(rec.Get(s.field), s.length);
}

void FindCallerRecord() {
  DosFile f;
  const uint64_t count = OpenCallerFile(&f);
  const std::string user = ExitInfo().Get(ei::UserName);
  CallerRecord rec;
  for (uint64_t index = 0; index < count; ++index) {
    int err = f.Seek(index * kCallerRecordSize);
    if (!err) err = f.ReadExact(rec.data(), kCallerRecordSize);
    if (err) RunError(err, KF_HERE);
    if (rec.Get(cr::Name) == user) {
      Door().KnownCaller = true;
      Door().KnownRecordIndex = int32_t(index);
      LoadCallerRecord(rec);
      // The call record's address lines are left alone here: they get the
      // answers once the questionnaire is through, so a call that ends
      // early hands the BBS its own address back unchanged.
      break;
    }
  }
  f.Close();
}

void SaveCallerRecord() {
  CallerRecord rec = MakeCallerRecord();
  DosFile f;
  uint64_t index = OpenCallerFile(&f);
  if (Door().KnownCaller) index = uint64_t(Door().KnownRecordIndex);
  int err = f.Seek(index * kCallerRecordSize);
  if (!err) err = f.Write(rec.data(), kCallerRecordSize);
  if (err) RunError(err, KF_HERE);
  f.Close();
}

void EnsureUserList() {
  const std::string path = HomeFile(kUserListName);
  DosFile f;
  int err = f.Open(path, Access::Read, Share::Compat);
  if (err == doserr::kFileNotFound) {
    err = f.Create(path);
  }
  // Anything but a missing file (no access, a directory of that name) must
  // not be answered by creating the file anew over the sysop's list.
  if (err) RunError(err, KF_HERE);
  f.Close();
}

std::string UserListBlock() {
  const DoorConfig& cfg = GetDoorConfig();
  const CallerAnswers& a = Answers();
  const Labels& l = LabelsFor(cfg.Language);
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
  line(l.name, a.Name);
  line(l.address, a.Address);
  line(l.postcode, a.Postcode);
  line(l.city, a.City);
  line(l.phone, a.Phone);
  line(l.birthday, a.Birthday);
  const std::string* extras[3] = {&a.Extra1, &a.Extra2, &a.Extra3};
  for (int q = 0; q < 3; ++q) {
    std::string question = Cut(cfg.ExtraQuestions[q], 45);
    if (question.size() < 23) question.resize(23, ' ');
    line(question, *extras[q]);
  }
  line(l.isSysop, a.IsSysop);
  line(l.bbsName, a.BbsName);
  line(l.onlineHours, a.OnlineHours);
  line(l.bbsPhone, a.BbsPhone);
  line(l.nodeAddress, a.NodeAddress);
  return out;
}

void AppendUserList() {
  const std::string block = UserListBlock();
  DosFile f;
  int err = f.Open(HomeFile(kUserListName), Access::ReadWrite, Share::Compat);
  uint64_t size = 0;
  if (!err) err = f.Size(&size);
  // An editor may have left a Ctrl-Z at the end; the new block goes in its
  // place, as appending to a DOS text file does.
  if (!err && size > 0) {
    char last = 0;
    err = f.Seek(size - 1);
    if (!err) err = f.ReadExact(&last, 1);
    if (!err && last == '\x1A') --size;
  }
  if (!err) err = f.Seek(size);
  if (!err) err = f.Write(block.data(), block.size());
  if (err) RunError(err, KF_HERE);
  f.Close();
}

}  // namespace kf
