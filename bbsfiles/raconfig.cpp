// CONFIG.RA, MODEM.RA and LIMITS.RA. The two configuration files are loaded
// whole at start-up; LIMITS.RA is read when the caller's level changes.
// None of them is ever written.
#include "bbsfiles/raconfig.h"

#include <algorithm>
#include <cstdlib>

#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/text.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace kf {

RaConfigState& RaConfig() {
  static RaConfigState s;
  return s;
}

namespace {

// A directory text as the system directory: blanks removed, a backslash
// appended unless it ends in a separator or colon; empty stays empty.
std::string AsDirectory(std::string_view text) { return AddBackslash(Trim(text)); }

// Opens name in the start directory, else in the system directory,
// read-only and deny-write. The two spellings are those of the BBS's own
// programs; the file layer finds the file whatever its case on disk.
bool OpenConfigFile(DosFile* f, std::string_view startName, std::string_view systemName,
                    ConfigFileSearch* search = nullptr) {
  ConfigFileSearch s;
  s.startPath = JoinPath(Frame().startDir, startName);
  s.systemPath = RaSystemDir() + std::string(systemName);
  bool ok = f->Open(s.startPath, Access::Read, Share::DenyWrite) == 0;
  if (!ok) {
    s.fault = LastFileFault();
    const bool absent = s.fault.dosError == doserr::kFileNotFound || s.fault.dosError == doserr::kPathNotFound;
    // A FIFO or a device in the start directory is named, not passed over.
    if (!s.fault.refused) {
      ok = f->Open(s.systemPath, Access::Read, Share::DenyWrite) == 0;
      if (!ok && (absent || LastFileFault().refused)) s.fault = LastFileFault();
    }
  }
  if (ok) {
    s.opened = f->Host();
    s.fault = FileFault{};
  }
  if (search) *search = std::move(s);
  return ok;
}

// Reads the first n bytes of an open file into buf (a shorter file fills
// only its length).
size_t ReadFront(DosFile& f, uint8_t* buf, size_t n) {
  size_t got = 0;
  int err = f.Read(buf, n, &got);
  if (err) RunError(err, KF_HERE);
  f.Close();
  return got;
}

bool IsFullPath(std::string_view p) {
  if (p.empty()) return false;
  if (p[0] == '/' || p[0] == '\\') return true;
  return p.size() >= 2 && p[1] == ':';
}

}  // namespace

RaConfigLoad LoadRaConfig() {
  RaConfigState& rc = RaConfig();
  RaConfigLoad result;
  const char* ra = std::getenv("RA");
  rc.systemDir = ra ? AsDirectory(Cut(ra)) : std::string();

  DosFile f;
  if (OpenConfigFile(&f, "Config.Ra", "Config.RA", &result.config)) {
    result.configLength = ReadFront(f, rc.config.data(), kConfigRaSize);
    rc.loaded = true;
    result.configOpened = true;
  }

  rc.systemDir = AsDirectory(rc.config.Get(cfg::SystemPath));

  if (rc.config.Get(cfg::MultiLine) == 0) {
    std::string p = rc.systemDir + "EXITINFO.BBS";
    ExitInfoModule().path = IsFullPath(p) ? p : JoinPath(Frame().startDir, p);
  }

  result.version = rc.config.Get(cfg::ConfigVersion);
  if (result.version < 0x200) return result;
  result.versionUsable = true;

  DosFile m;
  if (OpenConfigFile(&m, "Modem.Ra", "Modem.RA", &result.modem)) {
    ReadFront(m, rc.modem.data(), kModemRaSize);
    result.modemOpened = true;
  }
  return result;
}

namespace {

// Opens LIMITS.RA (start directory, else system directory). A FIFO or a
// device there is a run-time error that names it, never taken for "no
// limits".
bool OpenLimitsRa(DosFile* f) {
  ConfigFileSearch search;
  if (OpenConfigFile(f, "LIMITS.RA", "LIMITS.RA", &search)) return true;
  if (search.fault.refused) RunError(search.fault.dosError, KF_HERE, search.fault);
  return false;
}

// The download-limit field of a LIMITS.RA record for a connection speed.
U16Field<LimitsLayout> DownloadLimitField(uint16_t baud) {
  if (baud == 0) return limits::DownloadKbLocal;
  for (const limits::SpeedLimit& s : limits::kSpeedLimits)
    if (s.baud == baud) return s.field;
  return limits::DownloadKbOther;
}

}  // namespace

void SetSecurity(uint16_t level) {
  DosFile f;
  if (OpenLimitsRa(&f)) {
    std::vector<LimitsRecord> records;
    if (int err = ReadLimitsRecords(f, &records)) RunError(err, KF_HERE);
    f.Close();
    const LimitsRecord chosen = ChooseLimits(records, level).record;
    ExitInfoRecord& ei = ExitInfo();
    int32_t perDay = chosen.Get(limits::MinutesPerDay);
    int32_t used = ei.Get(ei::MinutesUsed);
    // A negative MinutesUsed counts as less; the word cannot hold more than
    // 65535 minutes.
    int32_t left = perDay > used ? std::min<int32_t>(perDay - used, 0xFFFF) : 1;
    ei.Set(ei::MinutesAllowed, uint16_t(left));
    ei.Set(ei::DownloadLimitKb, chosen.Get(DownloadLimitField(ei.Get(ei::BaudRate))));
  }
  ExitInfo().Set(ei::SecurityLevel, level);
}

bool ReadLimitsRa(std::vector<LimitsRecord>* records) {
  DosFile f;
  if (!OpenLimitsRa(&f)) return false;
  const int err = ReadLimitsRecords(f, records);
  StopIfRefused(err, KF_HERE);  // far larger than a LIMITS.RA can be
  return err == 0;
}

}  // namespace kf
