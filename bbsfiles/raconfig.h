// Remote Access's configuration: CONFIG.RA and MODEM.RA loaded whole at
// start-up, LIMITS.RA applied when the sysop changes a caller's level.
// These files are read, never written.
#pragma once

#include <cstdint>
#include <string>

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

// LIMITS.RA: time and download limits per security level, any number of
// 80-byte records in any order.
constexpr size_t kLimitsRecordSize = 80;
struct LimitsLayout {
  static constexpr size_t kSize = kLimitsRecordSize;
};
using LimitsRecord = Record<LimitsLayout>;
// A record for each security level (a word): a larger file is refused.
constexpr uint64_t kLimitsFileLimit = 65536 * kLimitsRecordSize;

namespace limits {
using Layout = LimitsLayout;
constexpr U16Field<Layout> Level{0};
constexpr U16Field<Layout> MinutesPerDay{2};
// Download limits in KB by the call's speed in bit/s.
constexpr U16Field<Layout> DownloadKb300{4};
constexpr U16Field<Layout> DownloadKb1200{6};
constexpr U16Field<Layout> DownloadKb2400{8};
constexpr U16Field<Layout> DownloadKb4800{10};
constexpr U16Field<Layout> DownloadKb7200{12};
constexpr U16Field<Layout> DownloadKb9600{14};
constexpr U16Field<Layout> DownloadKb12000{16};
constexpr U16Field<Layout> DownloadKb14400{18};
constexpr U16Field<Layout> DownloadKb16800{20};
constexpr U16Field<Layout> DownloadKb19200{22};
constexpr U16Field<Layout> DownloadKbOther{24};  // any speed not listed
constexpr U16Field<Layout> DownloadKbLocal{26};  // BaudRate 0
// Bytes 28 to 79 are not used.

inline constexpr auto kFields = MakeFieldTable<Layout>(
    KF_FIELD(Level), KF_FIELD(MinutesPerDay), KF_FIELD(DownloadKb300), KF_FIELD(DownloadKb1200),
    KF_FIELD(DownloadKb2400), KF_FIELD(DownloadKb4800), KF_FIELD(DownloadKb7200),
    KF_FIELD(DownloadKb9600), KF_FIELD(DownloadKb12000), KF_FIELD(DownloadKb14400),
    KF_FIELD(DownloadKb16800), KF_FIELD(DownloadKb19200), KF_FIELD(DownloadKbOther),
    KF_FIELD(DownloadKbLocal));

// The speeds that have a download limit of their own.
struct SpeedLimit {
  uint16_t baud;
  U16Field<Layout> field;
};
inline constexpr SpeedLimit kSpeedLimits[] = {
    {300, DownloadKb300},     {1200, DownloadKb1200},   {2400, DownloadKb2400},
    {4800, DownloadKb4800},   {7200, DownloadKb7200},   {9600, DownloadKb9600},
    {12000, DownloadKb12000}, {14400, DownloadKb14400}, {16800, DownloadKb16800},
    {19200, DownloadKb19200},
};
}  // namespace limits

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

}  // namespace kf
