// The node activity files shared with the other lines of the BBS:
// USERON.BBS, USERDOES.n and PAGESTAT.RA.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/record.h"

namespace kf {

constexpr size_t kUserOnSize = 214;

struct NodeFilesState {
  // The caller's USERON.BBS record as read at start-up, and its position.
  Record<kUserOnSize> userOn;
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
