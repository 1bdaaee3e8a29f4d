// The door's shared state: the caller's answers (their table is
// doorcfg/answers.h) and the flags and counters of one pass through the
// door.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "doorcfg/answers.h"

namespace kf {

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
  bool thanked = false;         // the thank-you screen has begun
  // Screen files already named to the sysop as missing in this call.
  std::set<std::string> screensTold;
};
DoorState& Door();
inline CallerAnswers& Answers() { return Door().answers; }

}  // namespace kf
