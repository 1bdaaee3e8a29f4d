// The BBS's configuration and the caller's language texts loaded at the
// door's start-up, with what the caller and sysop are told when a file is
// missing.
#pragma once

namespace kf {

// Loads CONFIG.RA and MODEM.RA; true when the configuration is usable.
bool ReadRaConfig();
// Opens the caller's language (else language 1, else ENGLISH.RAL) and its
// texts.
void SelectLanguage();

}  // namespace kf
