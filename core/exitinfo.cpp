// EXITINFO.BBS read and written whole, and the call record's module state.
#include "core/exitinfo.h"

#include "core/text.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace kf {

ExitInfoState& ExitInfoModule() {
  static ExitInfoState s;
  return s;
}

bool LoadExitInfoFile(const std::string& path, ExitInfoRecord* rec) {
  DosFile f;
  // Read-only, deny write: others may read, nobody writes while we read.
  if (f.Open(path, Access::Read, Share::DenyWrite) != 0) return false;
  size_t got = 0;
  int err = f.Read(rec->data(), kExitInfoSize, &got);
  if (err) RunError(err, KF_HERE);
  f.Close();
  return true;
}

bool StoreExitInfoFile(const std::string& path, ExitInfoRecord* rec) {
  DosFile f;
  if (f.Open(path, Access::ReadWrite, Share::DenyWrite) != 0) return false;
  rec->Set(ei::CreatedAt, TimeText(false, false));
  int err = f.Write(rec->data(), kExitInfoSize);
  // On the disk before the BBS takes the call back: a power cut then keeps
  // the level the caller was told of.
  if (!err) err = f.Sync();
  if (err) RunError(err, KF_HERE);
  f.Close();
  return true;
}

}  // namespace kf
