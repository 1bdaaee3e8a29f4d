// The readers of the BBS files behind the text codes (see codefiles.h).
#include "bbsfiles/codefiles.h"

#include "core/text.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace kf {

namespace {

// The message counts lead MSGINFO.BBS; only they are read.
constexpr size_t kMsgCountsSize = msginfo::TotalMsgs.End();
static_assert(kMsgCountsSize == 6);

// A file of the message base directory, opened for reading; false when it
// does not open.
bool OpenInMsgBase(DosFile* f, const std::string& msgBaseDir, const char* name) {
  const int err = f->Open(AddBackslash(msgBaseDir) + name, Access::Read, Share::DenyWrite);
  StopIfRefused(err, KF_HERE);
  return err == 0;
}

}  // namespace

std::optional<std::string> ReadGroupName(const std::string& firstDir, const std::string& secondDir,
                                         const char* name, uint16_t number) {
  if (number == 0) return std::nullopt;
  DosFile f;
  int err = f.Open(JoinPath(firstDir, name), Access::Read, Share::DenyWrite);
  StopIfRefused(err, KF_HERE);
  if (err) err = f.Open(JoinPath(secondDir, name), Access::Read, Share::DenyWrite);
  StopIfRefused(err, KF_HERE);
  if (err) return std::nullopt;
  GroupRecord rec;
  if (f.Seek(uint64_t(number - 1) * kGroupRecordSize) != 0 || f.ReadExact(rec.data(), kGroupRecordSize) != 0)
    return std::nullopt;
  return rec.Get(group::Name);
}

std::optional<MsgInfoRecord> ReadMsgCounts(const std::string& msgBaseDir) {
  DosFile f;
  if (!OpenInMsgBase(&f, msgBaseDir, "MSGINFO.BBS")) return std::nullopt;
  MsgInfoRecord info;
  if (int err = f.ReadExact(info.data(), kMsgCountsSize); err != 0) RunError(err, KF_HERE);
  return info;
}

std::optional<uint32_t> CountUsersBbsRecords(const std::string& msgBaseDir) {
  DosFile f;
  if (!OpenInMsgBase(&f, msgBaseDir, "USERS.BBS")) return std::nullopt;
  uint64_t size = 0;
  if (f.Size(&size) != 0) return std::nullopt;
  return uint32_t(size / kUsersBbsRecordSize);
}

}  // namespace kf
