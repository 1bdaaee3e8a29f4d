// Remote Access's configuration: CONFIG.RA and MODEM.RA loaded whole at
// start-up, LIMITS.RA applied when the sysop changes a caller's level.
// These files are read, never written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/record.h"
#include "platform/filefault.h"

namespace kf {

// CONFIG.RA and MODEM.RA: the front of each file as far as Remote Access
// 2.x defines it; the programs load that much and use the fields below.
constexpr size_t kConfigRaSize = 6331;
constexpr size_t kModemRaSize = 1159;
struct ConfigRaLayout {
  static constexpr size_t kSize = kConfigRaSize;
};
struct ModemRaLayout {
  static constexpr size_t kSize = kModemRaSize;
};
using ConfigRaRecord = Record<ConfigRaLayout>;
using ModemRaRecord = Record<ModemRaLayout>;

namespace cfg {
using Layout = ConfigRaLayout;
constexpr U16Field<Layout> ConfigVersion{0};
// Day 0 (Sunday) to 6 (Saturday), HH:MM.
constexpr FieldArray<PStrField<Layout>> PagingHoursStart{PStrField<Layout>{595, 5}, 6, 0, 6};
constexpr FieldArray<PStrField<Layout>> PagingHoursEnd{PStrField<Layout>{637, 5}, 6, 0, 6};
// Path fields: PStr whose room runs to the next field; read with the room
// given here.
constexpr PStrField<Layout> TextFilePath{812, 60};
constexpr PStrField<Layout> MsgBasePath{995, 60};
constexpr PStrField<Layout> SystemPath{1056, 60};
constexpr PStrField<Layout> SysopName{1374, 35};
constexpr PStrField<Layout> LogFileName{1410, 60};
constexpr U8Field<Layout> DirectVideo{1475};
constexpr U8Field<Layout> SnowCheck{1476};
constexpr U8Field<Layout> TextCommands{1496};
constexpr U8Field<Layout> StatusLineFore{1524};
constexpr U8Field<Layout> StatusLineBack{1525};
constexpr U8Field<Layout> ChatRequestFore{1528};
constexpr U8Field<Layout> ChatRequestBack{1529};
constexpr U8Field<Layout> MultiLine{1538};
constexpr U8Field<Layout> ShortLogFormat{1547};
// The sysop's commands of Alt-F1 (1) to Alt-F10 (10).
constexpr FieldArray<PStrField<Layout>> SysopCommands{PStrField<Layout>{1552, 60}, 61, 1, 10};
constexpr U8Field<Layout> SysopMsgBoard{2163};
constexpr U8Field<Layout> ShellSwap{3026};
constexpr PStrField<Layout> NodeFilesPath{3027, 60};

inline constexpr auto kFields = MakeFieldTable<Layout>(
    KF_FIELD(ConfigVersion), KF_FIELD(PagingHoursStart), KF_FIELD(PagingHoursEnd),
    KF_FIELD(TextFilePath), KF_FIELD(MsgBasePath), KF_FIELD(SystemPath), KF_FIELD(SysopName),
    KF_FIELD(LogFileName), KF_FIELD(DirectVideo), KF_FIELD(SnowCheck), KF_FIELD(TextCommands),
    KF_FIELD(StatusLineFore), KF_FIELD(StatusLineBack), KF_FIELD(ChatRequestFore),
    KF_FIELD(ChatRequestBack), KF_FIELD(MultiLine), KF_FIELD(ShortLogFormat),
    KF_FIELD(SysopCommands), KF_FIELD(SysopMsgBoard), KF_FIELD(ShellSwap),
    KF_FIELD(NodeFilesPath));
}  // namespace cfg

namespace modem {
using Layout = ModemRaLayout;
constexpr U8Field<Layout> BreakOnPurge{10};
constexpr PStrField<Layout> ErrorFreeSuffix{843, 15};

inline constexpr auto kFields = MakeFieldTable<Layout>(
    KF_FIELD(BreakOnPurge), KF_FIELD(ErrorFreeSuffix));
}  // namespace modem


struct RaConfigState {
  ConfigRaRecord config;  // the CONFIG.RA buffer
  ModemRaRecord modem;    // the MODEM.RA buffer
  bool loaded = false;           // ConfigRaLoaded
  std::string systemDir;         // RaSystemDir: DOS path text ending in "\" (or empty)
};
RaConfigState& RaConfig();
inline const std::string& RaSystemDir() { return RaConfig().systemDir; }

// Where a configuration file was looked for: the start directory, then
// the system directory; and why it did not open.
struct ConfigFileSearch {
  std::string startPath;   // the start directory's name for it (a host path)
  std::string systemPath;  // the system directory's (a DOS path text)
  std::string opened;      // the host path of the file that opened
  // The failure that matters: the start directory's, unless the file is
  // simply not there, else the system directory's.
  FileFault fault;
};

// What loading CONFIG.RA and MODEM.RA found.
struct RaConfigLoad {
  bool configOpened = false;   // CONFIG.RA was there and read
  bool versionUsable = false;  // its version is 2.00 or later
  bool modemOpened = false;    // MODEM.RA was there and read (looked for
                               // only with a usable version)
  ConfigFileSearch config, modem;
  size_t configLength = 0;     // bytes of CONFIG.RA read
  uint16_t version = 0;        // its ConfigVersion
};
// Loads CONFIG.RA and MODEM.RA (in the start directory, else the system
// directory) and sets the system directory; a failing read is a run-time
// error. Says nothing: the caller tells the sysop what is missing.
RaConfigLoad LoadRaConfig();
// Sets the caller's level with the minutes and download limit of LIMITS.RA.
void SetSecurity(uint16_t level);
// LIMITS.RA's records (in the start directory, else the system directory).
// False when the file is not there or cannot be read whole.
bool ReadLimitsRa(std::vector<LimitsRecord>* records);

}  // namespace kf
