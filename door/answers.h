// The door's shared state: the caller's answers and the flags and counters
// of one pass through the door.
#pragma once

#include <cstdint>
#include <string>

namespace kf {

// Field sizes of the answers (PStr capacities).
namespace answerlen {
constexpr size_t Name = 50, Address = 30, Postcode = 7, City = 50, Phone = 11, Birthday = 8,
                 Extra = 45, Confirm = 1, IsSysop = 1, BbsName = 35, OnlineHours = 25,
                 BbsPhone = 11, NodeAddress = 45, Password = 15;
}

struct CallerAnswers {
  std::string Name;
  std::string Address;
  std::string Postcode;
  std::string City;
  std::string Phone;
  std::string Birthday;     // MM-DD-YY
  std::string Extra1, Extra2, Extra3;
  std::string Confirm;      // J/N/Y closing a screen
  std::string IsSysop;      // J, N or Y
  std::string BbsName;
  std::string OnlineHours;
  std::string BbsPhone;
  std::string NodeAddress;
  // The login password typed again; held only during the check and wiped
  // right after it (PasswordTyped tells the completeness check whether
  // anything was typed).
  std::string Password;
};

struct DoorState {
  CallerAnswers answers;
  bool KnownCaller = false;
  int32_t KnownRecordIndex = 0;
  // The records KERFAL.DAT held at the look-up; -1 before it.
  int64_t LookedUpRecords = -1;
  bool PasswordVerified = false;
  bool PasswordRefused = false;
  bool PasswordTyped = false;   // the last attempt was not empty
  int32_t passwordAttempts = 0;
  int32_t passwordRow = 8;
  std::string flagString;       // working flag text of the access upgrade
  bool notifyEnabled = false;   // the new-user notice, on once the config says so
};
DoorState& Door();
inline CallerAnswers& Answers() { return Door().answers; }

}  // namespace kf
