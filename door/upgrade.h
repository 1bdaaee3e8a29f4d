// The access upgrade: security level and access flags for the caller, and
// the thank-you screen.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kf {

// One byte per flag group A, B, C, D; flag n (1-8) is bit n - 1.
using FlagMask = std::array<uint8_t, 4>;

// The letter-digit pairs (A1 to D8, either case) of a flag text.
FlagMask ParseFlags(std::string_view text);
void SetFlags(uint8_t flags[4], std::string_view text);
void ResetFlags(uint8_t flags[4], std::string_view text);

void UpgradeAccess();
void ShowThanks();

}  // namespace kf
