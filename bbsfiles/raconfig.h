// Remote Access's configuration: CONFIG.RA and MODEM.RA loaded whole at
// start-up, LIMITS.RA applied when the sysop changes a caller's level.
// These files are read, never written.
#pragma once

#include <cstdint>
#include <string>

#include "core/record.h"

namespace kf {

constexpr size_t kConfigRaSize = 6331;
constexpr size_t kModemRaSize = 1159;
constexpr size_t kLimitsRecordSize = 80;

namespace cfg {
constexpr U16Field ConfigVersion{0};
constexpr PStrField PagingHoursStart(int day) { return PStrField{595 + 6 * size_t(day), 5}; }
constexpr PStrField PagingHoursEnd(int day) { return PStrField{637 + 6 * size_t(day), 5}; }
// Path fields: PStr whose room runs to the next field; read with the room
// given here.
constexpr PStrField TextFilePath{812, 60};
constexpr PStrField MsgBasePath{995, 60};
constexpr PStrField SystemPath{1056, 60};
constexpr PStrField SysopName{1374, 35};
constexpr PStrField LogFileName{1410, 60};
constexpr U8Field DirectVideo{1475};
constexpr U8Field SnowCheck{1476};
constexpr U8Field TextCommands{1496};
constexpr U8Field StatusLineFore{1524};
constexpr U8Field StatusLineBack{1525};
constexpr U8Field ChatRequestFore{1528};
constexpr U8Field ChatRequestBack{1529};
constexpr U8Field MultiLine{1538};
constexpr U8Field ShortLogFormat{1547};
constexpr PStrField SysopCommand(int n) { return PStrField{1552 + 61 * size_t(n - 1), 60}; }  // n = 1..10
constexpr U8Field SysopMsgBoard{2163};
constexpr U8Field ShellSwap{3026};
constexpr PStrField NodeFilesPath{3027, 60};
}  // namespace cfg

namespace modem {
constexpr U8Field BreakOnPurge{10};
constexpr PStrField ErrorFreeSuffix{843, 15};
}  // namespace modem

struct RaConfigState {
  Record<kConfigRaSize> config;  // the CONFIG.RA buffer
  Record<kModemRaSize> modem;    // the MODEM.RA buffer
  bool loaded = false;           // ConfigRaLoaded
  std::string systemDir;         // RaSystemDir: DOS path text ending in "\" (or empty)
};
RaConfigState& RaConfig();
inline const std::string& RaSystemDir() { return RaConfig().systemDir; }

// What loading CONFIG.RA and MODEM.RA found.
struct RaConfigLoad {
  bool configOpened = false;   // CONFIG.RA was there and read
  bool versionUsable = false;  // its version is 2.00 or later
  bool modemOpened = false;    // MODEM.RA was there and read (looked for
                               // only with a usable version)
};
// Loads CONFIG.RA and MODEM.RA (in the start directory, else the system
// directory) and sets the system directory; a failing read is a run-time
// error. Says nothing: the caller tells the sysop what is missing.
RaConfigLoad LoadRaConfig();
// Sets the caller's level with the minutes and download limit of LIMITS.RA.
void SetSecurity(uint16_t level);

}  // namespace kf
