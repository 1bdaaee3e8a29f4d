// KERFAL.DAT and USERS.LST. KERFAL.DAT is opened read/write for each
// operation without a lock of its own (two lines finishing at once never
// stop each other); a file another program holds locked, a read-only file or
// one whose length is not a whole number of records stops the door with a
// run-time error and is never rewritten.
#include "door/answerlog.h"

#include <array>

#include "door/answers.h"
#include "doorcfg/doorcfg.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "runtime/exitinfo.h"
#include "runtime/frame.h"
#include "runtime/text.h"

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
  if (f->HeldByOther()) RunError(doserr::kAccessDenied, KF_HERE);
  uint64_t size = 0;
  err = f->Size(&size);
  if (err) RunError(err, KF_HERE);
  // A torn last record means the file is not ours as we know it: stop
  // rather than append behind it or read garbage.
  if (size % kCallerRecordSize != 0) RunError(doserr::kDiskRead, KF_HERE);
  return size / kCallerRecordSize;
}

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
  rec.Set(cr::Name, a.Name);
  rec.Set(cr::Address, a.Address);
  rec.Set(cr::Postcode, a.Postcode);
  rec.Set(cr::City, a.City);
  rec.Set(cr::Phone, a.Phone);
  rec.Set(cr::BbsPhone, a.BbsPhone);
  rec.Set(cr::Birthday, a.Birthday);
  rec.Set(cr::Extra1, a.Extra1);
  rec.Set(cr::Extra2, a.Extra2);
  rec.Set(cr::Extra3, a.Extra3);
  rec.Set(cr::IsSysop, a.IsSysop);
  rec.Set(cr::BbsName, a.BbsName);
  rec.Set(cr::NodeAddress, a.NodeAddress);
  rec.Set(cr::OnlineHours, a.OnlineHours);
  return rec;
}

void LoadCallerRecord(const CallerRecord& rec) {
  CallerAnswers& a = Answers();
  a.Name = Cut(rec.Get(cr::Name), answerlen::Name);
  a.Address = Cut(rec.Get(cr::Address), answerlen::Address);
  a.Postcode = Cut(rec.Get(cr::Postcode), answerlen::Postcode);
  a.City = Cut(rec.Get(cr::City), answerlen::City);
  a.Phone = Cut(rec.Get(cr::Phone), answerlen::Phone);
  a.BbsPhone = Cut(rec.Get(cr::BbsPhone), answerlen::BbsPhone);
  a.Birthday = Cut(rec.Get(cr::Birthday), answerlen::Birthday);
  a.Extra1 = Cut(rec.Get(cr::Extra1), answerlen::Extra);
  a.Extra2 = Cut(rec.Get(cr::Extra2), answerlen::Extra);
  a.Extra3 = Cut(rec.Get(cr::Extra3), answerlen::Extra);
  a.BbsName = Cut(rec.Get(cr::BbsName), answerlen::BbsName);
  a.NodeAddress = Cut(rec.Get(cr::NodeAddress), answerlen::NodeAddress);
  a.OnlineHours = Cut(rec.Get(cr::OnlineHours), answerlen::OnlineHours);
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
  auto line = [&out](std::string_view label, std::string_view value) {
    out.append(label);
    out.append(": ");
    out.append(value);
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
