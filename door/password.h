// The login password check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kf {

// The checksum the BBS keeps of a password: CRC-32 register (start
// FFFFFFFFh, not inverted) over the upper-cased text.
uint32_t PasswordCrc(std::string_view text);
// Overwrites the text's storage before emptying it.
void WipeText(std::string* s);

// The whole check, when the configuration asks for it.
void CheckLoginPassword();
// One attempt, and the following ones after a failure while tries remain.
void PasswordAttempt();

}  // namespace kf
