// LIMITS.RA's records: reading them, the one a level falls under, and the
// warning for a level without time.
#include "core/limits.h"

#include <algorithm>

#include "platform/files.h"

namespace kf {

int ReadLimitsRecords(DosFile& file, std::vector<LimitsRecord>* records) {
  records->clear();
  uint64_t size = 0;
  if (int err = file.SizeAtMost(kLimitsFileLimit, &size)) return err;
  // The records in one read. A short last record is a read error, as for
  // any typed file.
  const size_t count = size_t((size + kLimitsRecordSize - 1) / kLimitsRecordSize);
  std::vector<uint8_t> bytes(count * kLimitsRecordSize);
  if (int err = file.Seek(0)) return err;
  if (int err = file.ReadExact(bytes.data(), bytes.size())) return err;
  records->resize(count);
  for (size_t i = 0; i < count; ++i)
    std::copy_n(bytes.data() + i * kLimitsRecordSize, kLimitsRecordSize, (*records)[i].data());
  return 0;
}

LimitsChoice ChooseLimits(const std::vector<LimitsRecord>& records, uint16_t level) {
  LimitsChoice c;  // the all-zero record until one fits
  for (const LimitsRecord& rec : records) {
    const uint16_t recLevel = rec.Get(limits::Level);
    if (recLevel > c.record.Get(limits::Level) && recLevel <= level) {
      c.record = rec;
      c.found = true;
    }
  }
  return c;
}

std::string NoTimeWarning(uint16_t level, const LimitsChoice& choice) {
  if (choice.found && choice.record.Get(limits::MinutesPerDay) > 0) return {};
  return "LIMITS.RA gives security level " + std::to_string(level) + " no time (" +
         (choice.found ? "its record has 0 minutes" : "no record at or below it") +
         "): the BBS may hang up the caller right after the door. Add a LIMITS.RA record for it.";
}

}  // namespace kf
