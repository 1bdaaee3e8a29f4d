// KERFAL.DAT, the caller records read back as defaults on the next pass,
// and USERS.LST, the list of answers the sysop reads.
#pragma once

#include <cstdint>
#include <string>

#include "core/record.h"

namespace kf {

// One caller of KERFAL.DAT: 15 fields of 48 bytes, field k at offset 48k,
// each a PStr[47] whose spare bytes are written as zeros.
constexpr size_t kCallerRecordSize = 720;
struct CallerLayout {
  static constexpr size_t kSize = kCallerRecordSize;
};
using CallerRecord = Record<CallerLayout>;

namespace cr {
using Layout = CallerLayout;
constexpr size_t kFieldWidth = 48;
constexpr size_t kFieldCount = 15;
constexpr PStrField<Layout> Name{0, 47};  // the key: UserName of the call record
constexpr PStrField<Layout> Address{48, 47};
constexpr PStrField<Layout> Postcode{96, 47};
constexpr PStrField<Layout> City{144, 47};
constexpr PStrField<Layout> Phone{192, 47};
constexpr PStrField<Layout> BbsPhone{240, 47};
constexpr PStrField<Layout> Birthday{288, 47};
constexpr PStrField<Layout> Reserved{336, 47};  // written empty
constexpr PStrField<Layout> Extra1{384, 47};
constexpr PStrField<Layout> Extra2{432, 47};
constexpr PStrField<Layout> Extra3{480, 47};
constexpr PStrField<Layout> IsSysop{528, 47};  // written, never read back
constexpr PStrField<Layout> BbsName{576, 47};
constexpr PStrField<Layout> NodeAddress{624, 47};
constexpr PStrField<Layout> OnlineHours{672, 47};
// The same fields by number, 0 to 14.
constexpr FieldArray<PStrField<Layout>> Field{Name, kFieldWidth, 0, int(kFieldCount) - 1};

inline constexpr auto kFields = MakeFieldTable<Layout>(
    KF_FIELD(Name), KF_FIELD(Address), KF_FIELD(Postcode), KF_FIELD(City), KF_FIELD(Phone),
    KF_FIELD(BbsPhone), KF_FIELD(Birthday), KF_FIELD(Reserved), KF_FIELD(Extra1), KF_FIELD(Extra2),
    KF_FIELD(Extra3), KF_FIELD(IsSysop), KF_FIELD(BbsName), KF_FIELD(NodeAddress),
    KF_FIELD(OnlineHours));
static_assert(kFields.Rows().size() == kFieldCount);
static_assert(kFields.CoversWholeRecord());
static_assert(kFieldCount * kFieldWidth == kCallerRecordSize);
// Field k is the k-th named field.
constexpr bool NumberedAsNamed() {
  for (size_t k = 0; k < kFieldCount; ++k) {
    PStrField<Layout> f = Field(int(k));
    if (f.Off() != kFields.rows[k].off || f.Cap() != kFields.rows[k].cap) return false;
  }
  return true;
}
static_assert(NumberedAsNamed());
}  // namespace cr

constexpr char kCallerFileName[] = "kerfal.dat";
constexpr char kUserListName[] = "USERS.LST";

// How long a line waits for another line's lock on KERFAL.DAT or
// USERS.LST.
constexpr int64_t kAnswerFileLockWaitNs = 15'000'000'000;

// The record of the current answers (what SaveCallerRecord writes).
CallerRecord MakeCallerRecord();
// Loads a stored record into the answers (each cut to its answer's size).
void LoadCallerRecord(const CallerRecord& rec);

// Looks the caller up by UserName of the call record; a known caller's
// answers come back as defaults.
void FindCallerRecord();
// Writes the caller's record: in place for a known caller, else appended.
void SaveCallerRecord();
// Creates USERS.LST empty when it does not exist.
void EnsureUserList();
// Appends the caller's block of 16 lines to USERS.LST.
void AppendUserList();
// The block itself, CR LF line ends, for the configured language; control
// bytes in the answers are written as "?" (KERFAL.DAT keeps them).
std::string UserListBlock();

}  // namespace kf
