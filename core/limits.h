// LIMITS.RA: Remote Access's time and download limits per security level,
// any number of 80-byte records in any order. The door applies them when a
// caller's level changes; the door and KFSETUP both check that the levels
// KERFAL.CFG hands out have time in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record.h"

namespace kf {

class DosFile;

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

// Reads the open file's records to its end. 0, or a DOS error number: a
// file whose length is no whole number of records ends in a short record,
// a read error (100); one larger than kLimitsFileLimit is refused (100)
// before it is read.
[[nodiscard]] int ReadLimitsRecords(DosFile& file, std::vector<LimitsRecord>* records);

// The record a level falls under: the one of the highest level not above
// it, the first of several with that level. A record of level 0 is never
// chosen; without a record, found is false and the record all zero.
struct LimitsChoice {
  bool found = false;
  LimitsRecord record;
};
LimitsChoice ChooseLimits(const std::vector<LimitsRecord>& records, uint16_t level);

// The sysop's warning for a level whose record gives no minutes a day, or
// that no record covers: the BBS may end the call as soon as the door has
// handed it back. Empty when the level has time.
std::string NoTimeWarning(uint16_t level, const LimitsChoice& choice);

}  // namespace kf
