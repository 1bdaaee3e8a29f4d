// BBS files that only the text codes read: the user file USERS.BBS, of
// which only the number of records counts, the group files FGROUPS.RA and
// MGROUPS.RA, of which only the group names are read, and the message
// counts that lead MSGINFO.BBS (its table is the message base's,
// bbsfiles/msgbase.h). The readers return what the files say; the codes
// decide what is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "bbsfiles/msgbase.h"
#include "core/record.h"

namespace kf {

// USERS.BBS: one record per user of the BBS.
constexpr size_t kUsersBbsRecordSize = 1016;
struct UsersBbsLayout {
  static constexpr size_t kSize = kUsersBbsRecordSize;
};

namespace usersbbs {
// No field of the record is read.
inline constexpr auto kFields = MakeFieldTable<UsersBbsLayout>();
}  // namespace usersbbs

// FGROUPS.RA and MGROUPS.RA: record g (from 1) describes group g.
constexpr size_t kGroupRecordSize = 153;
struct GroupLayout {
  static constexpr size_t kSize = kGroupRecordSize;
};
using GroupRecord = Record<GroupLayout>;

namespace group {
using Layout = GroupLayout;
constexpr PStrField<Layout> Name{2, 150};

inline constexpr auto kFields = MakeFieldTable<Layout>(KF_FIELD(Name));
}  // namespace group

// Every file below is opened read-only, denying others write access; an
// open that the file's sharing or permissions refuse stops the program
// with a run-time error, as any refused open does.

// The name of group `number` (from 1) in the group file `name`
// (FGROUPS.RA or MGROUPS.RA), looked for first in firstDir and then in
// secondDir; nothing for group 0, when neither file opens or when the file
// does not hold the group's record whole.
std::optional<std::string> ReadGroupName(const std::string& firstDir, const std::string& secondDir,
                                         const char* name, uint16_t number);

// The counts of MSGINFO.BBS in the message base directory (LowMsg,
// HighMsg, TotalMsgs; the rest of the record stays clear); nothing when
// the file does not open. A file too short for them is a read error that
// stops the program.
std::optional<MsgInfoRecord> ReadMsgCounts(const std::string& msgBaseDir);

// How many whole records USERS.BBS in the message base directory holds;
// nothing when it does not open or its size cannot be had.
std::optional<uint32_t> CountUsersBbsRecords(const std::string& msgBaseDir);

}  // namespace kf
