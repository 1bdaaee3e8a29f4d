// BBS files that only the text codes read: the user file USERS.BBS, of
// which only the number of records counts, and the group files FGROUPS.RA
// and MGROUPS.RA, of which only the group names are read.
#pragma once

#include <cstddef>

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

}  // namespace kf
