// Loading the BBS's configuration and the caller's language at start-up.
#pragma once

#include <string>

#include "bbsfiles/raconfig.h"

namespace kf {

// Loads CONFIG.RA and MODEM.RA; true when the configuration is usable.
// *load, when given, receives what the loading found.
bool ReadRaConfig(RaConfigLoad* load = nullptr);
// Opens the caller's language (else language 1, else ENGLISH.RAL) and its
// texts.
void SelectLanguage();

// The sysop's line after " ■ No BBS system detected, halting !" when no
// CONFIG.RA was found: where it was looked for (the start directory and the
// directory of the environment variable RA) and what to set. Both notes
// are only made when the door cannot start: cold, out of the way of the
// start-up's own code.
[[gnu::cold]] std::string NoConfigRaNote();
// The sysop's line when CONFIG.RA was found but is no usable configuration:
// why it did not open, or its version.
[[gnu::cold]] std::string UnusableConfigRaNote(const RaConfigLoad& load);

}  // namespace kf
