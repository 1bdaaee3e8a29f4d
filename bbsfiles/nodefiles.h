// The node activity files shared with the other lines of the BBS:
// USERON.BBS, USERDOES.n and PAGESTAT.RA.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/record.h"

namespace kf {

// USERON.BBS: one 214-byte record per line of the BBS, in any order. Each
// line writes only its own record; the bytes no field names are carried.
constexpr size_t kUserOnSize = 214;
struct UserOnLayout {
  static constexpr size_t kSize = kUserOnSize;
};
using UserOnRecord = Record<UserOnLayout>;
// A record for each line number (one byte): a larger file is refused.
constexpr uint64_t kUserOnFileLimit = 256 * kUserOnSize;

namespace useron {
using Layout = UserOnLayout;
constexpr PStrField<Layout> Name{0, 35};
constexpr PStrField<Layout> Handle{36, 35};
constexpr U8Field<Layout> Line{72};  // the line (node) number
constexpr PStrField<Layout> City{75, 25};

inline constexpr auto kFields = MakeFieldTable<Layout>(
    KF_FIELD(Name), KF_FIELD(Handle), KF_FIELD(Line), KF_FIELD(City));
}  // namespace useron

struct NodeFilesState {
  // The caller's USERON.BBS record as read at start-up, and its position.
  UserOnRecord userOn;
  bool userOnFound = false;
  uint32_t userOnIndex = 0;
};
NodeFilesState& NodeFiles();

void UpdateUserOn();
void WriteUserDoes(std::string_view text);
void RemoveUserDoes();
uint8_t ReadPageStat();
void WritePageStat(uint8_t setting);
bool PagingAllowed();

}  // namespace kf
