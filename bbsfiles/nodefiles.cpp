// The node activity files: this line's record in USERON.BBS, the line's
// USERDOES.n text and the sysop's paging setting in PAGESTAT.RA.
#include "bbsfiles/nodefiles.h"

#include <cctype>

#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace kf {

namespace {

std::string UserOnPath() { return RaSystemDir() + "UserOn.BBS"; }
std::string PageStatPath() { return RaSystemDir() + "PageStat.RA"; }

std::string UserDoesPath() {
  std::string dir = Trim(RaConfig().config.Get(cfg::NodeFilesPath));
  dir = dir.empty() ? RaSystemDir() : AddBackslash(dir);
  return dir + "UserDoes." + LongToStr(Frame().nodeNumber);
}

// Whether the record in buf still is the one this line owns: the same name
// and line number as the copy kept from start-up.
bool SameOwner(const UserOnRecord& kept, const UserOnRecord& onDisk) {
  return onDisk.Get(useron::Name) == kept.Get(useron::Name) &&
         onDisk.Get(useron::Line) == kept.Get(useron::Line);
}

// Finds this line's record again when the file was rewritten by another
// line since start-up: the last record with the kept name and line.
bool FindOwnRecord(DosFile& f, const UserOnRecord& kept, uint32_t* index) {
  uint64_t size = 0;
  if (int err = f.SizeAtMost(kUserOnFileLimit, &size)) RunError(err, KF_HERE);
  bool found = false;
  UserOnRecord rec;
  for (uint32_t i = 0; uint64_t(i + 1) * kUserOnSize <= size; ++i) {
    if (f.Seek(uint64_t(i) * kUserOnSize) != 0) return false;
    if (f.ReadExact(rec.data(), kUserOnSize) != 0) return false;
    if (SameOwner(kept, rec)) {
      *index = i;
      found = true;
    }
  }
  return found;
}

}  // namespace

NodeFilesState& NodeFiles() {
  static NodeFilesState s;
  return s;
}

void UpdateUserOn() {
  auto& nf = NodeFiles();
  if (!nf.userOnFound) return;
  DosFile f;
  if (int err = f.Open(UserOnPath(), Access::ReadWrite, Share::DenyNone)) {
    StopIfRefused(err, KF_HERE);
    return;
  }

  // Other lines write the file while this door runs. Never write over a
  // record that is no longer this line's, nor past the end of a file that
  // has become shorter.
  uint32_t index = nf.userOnIndex;
  UserOnRecord onDisk;
  bool ours = false;
  uint64_t size = 0;
  if (f.Size(&size) == 0 && uint64_t(index + 1) * kUserOnSize <= size &&
      f.Seek(uint64_t(index) * kUserOnSize) == 0 && f.ReadExact(onDisk.data(), kUserOnSize) == 0)
    ours = SameOwner(nf.userOn, onDisk);
  if (!ours && !FindOwnRecord(f, nf.userOn, &index)) return;
  nf.userOnIndex = index;

  const auto& ei = ExitInfo();
  nf.userOn.Set(useron::Name, ei.Get(ei::UserName));
  nf.userOn.Set(useron::Handle, ei.Get(ei::UserHandle));
  nf.userOn.Set(useron::City, ei.Get(ei::UserCity));

  if (int e = f.Seek(uint64_t(index) * kUserOnSize)) RunError(e, KF_HERE);
  if (int e = f.Write(nf.userOn.data(), kUserOnSize)) RunError(e, KF_HERE);
  f.Close();
}

void WriteUserDoes(std::string_view text) {
  if (RaConfig().config.Get(cfg::MultiLine) == 0) return;
  DosFile f;
  // Made new each time and removed at the end: whatever was left at the
  // name (a crash's file, a link someone planted) goes, and nothing is
  // written through a link.
  if (f.CreateFresh(UserDoesPath()) != 0) return;
  std::string line = Cut(text, 70) + "\r\n";
  (void)f.Write(line.data(), line.size());
  f.Close();
}

void RemoveUserDoes() { (void)DeleteDosFile(UserDoesPath()); }

uint8_t ReadPageStat() {
  TextReader r;
  // One number on a line; more than this is no paging setting.
  constexpr size_t kPageStatLimit = 4096;
  if (int err = r.Open(PageStatPath(), kPageStatLimit)) {
    StopIfRefused(err, KF_HERE);
    return 1;
  }
  std::string line;
  bool got = r.ReadLine(&line);
  r.Close();
  if (!got) return 1;
  // A decimal number, blanks around it allowed; anything else is not one.
  std::string t = Trim(line);
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i >= t.size()) return 1;
  for (size_t k = i; k < t.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) return 1;
  if (t.size() - i > 9) return 1;
  long v = std::stol(t);
  return uint8_t(v & 0xFF);
}

void WritePageStat(uint8_t setting) {
  DosFile f;
  if (int e = f.Create(PageStatPath())) RunError(e, KF_HERE);
  std::string line = LongToStr(setting) + "\r\n";
  if (int e = f.Write(line.data(), line.size())) RunError(e, KF_HERE);
  f.Close();
}

bool PagingAllowed() {
  uint8_t setting = ReadPageStat();
  if (setting == 2) return false;
  if (setting == 3) return true;
  // 1, and any value the BBS does not know: the paging hours of today.
  WallTime now = GetClock().Now();
  const auto& c = RaConfig().config;
  std::string s = c.Get(cfg::PagingHoursStart(now.weekday));
  std::string e = c.Get(cfg::PagingHoursEnd(now.weekday));
  std::string t = PadLeft(LongToStr(now.hour), 2, '0') + ":" + PadLeft(LongToStr(now.minute), 2, '0');
  if (s < e) return t > s && t < e;
  return t > s || t < e;
}

}  // namespace kf
