// KERFAL.DAT, the caller records read back as defaults on the next pass,
// and USERS.LST, the list of answers the sysop reads.
#pragma once

#include <string>

#include "core/record.h"

namespace kf {

// One caller of KERFAL.DAT: 15 fields of 48 bytes, each a PStr[47] whose
// spare bytes are written as zeros.
constexpr size_t kCallerRecordSize = 720;
using CallerRecord = Record<kCallerRecordSize>;

namespace cr {
constexpr size_t kFieldWidth = 48;
constexpr PStrField Field(size_t k) { return PStrField{kFieldWidth * k, kFieldWidth - 1}; }
constexpr PStrField Name = Field(0);
constexpr PStrField Address = Field(1);
constexpr PStrField Postcode = Field(2);
constexpr PStrField City = Field(3);
constexpr PStrField Phone = Field(4);
constexpr PStrField BbsPhone = Field(5);
constexpr PStrField Birthday = Field(6);
constexpr PStrField Reserved = Field(7);
constexpr PStrField Extra1 = Field(8);
constexpr PStrField Extra2 = Field(9);
constexpr PStrField Extra3 = Field(10);
constexpr PStrField IsSysop = Field(11);
constexpr PStrField BbsName = Field(12);
constexpr PStrField NodeAddress = Field(13);
constexpr PStrField OnlineHours = Field(14);
constexpr size_t kFieldCount = 15;
static_assert(kFieldCount * kFieldWidth == kCallerRecordSize);
static_assert(OnlineHours.off + OnlineHours.Width() == kCallerRecordSize);
}  // namespace cr

constexpr char kCallerFileName[] = "kerfal.dat";
constexpr char kUserListName[] = "USERS.LST";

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
// The block itself, CR LF line ends, for the configured language.
std::string UserListBlock();

}  // namespace kf
