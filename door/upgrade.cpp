// Security level and access flags of the call record, set from KERFAL.CFG
// for a normal caller or for a caller who runs a BBS of their own.
#include "door/upgrade.h"

#include <string>

#include "core/exitinfo.h"
#include "core/text.h"
#include "door/answers.h"
#include "door/completeness.h"
#include "doorcfg/doorcfg.h"
#include "runtime/channel.h"
#include "runtime/keys.h"
#include "runtime/terminal.h"

namespace kf {

// Turns the configured level and flag texts into the security level and access flags of the call
// record. UpgradeAccess picks the sysop or the normal settings by the IsSysop answer, so that
// answer must be in place first; the flag texts pass through ParseFlags, whose mask SetFlags turns
// on and ResetFlags turns off. ShowThanks reads the level back from the record, so it shows the
// new one only after UpgradeAccess has run.
FlagMask ParseFlags(std::string_view text) {
  FlagMask mask{};
  std::string s = UpCaseStr(text);
  for (;;) {
    s = Trim(s);
    if (s.size() < 2) break;
    if (s[0] >= 'A' && s[0] <= 'D' && s[1] >= '1' && s[1] <= '8')
      mask[size_t(s[0] - 'A')] |= uint8_t(1u << (s[1] - '1'));
    // Dropping one character, not two, finds a pair at any offset: "XA1B2" skips the X, then sets
    // bit 0 of byte 0 and bit 1 of byte 1.
    s.erase(0, 1);
  }
  return mask;
}

void SetFlags(uint8_t flags[4], std::string_view text) {
  const FlagMask m = ParseFlags(text);
  for (int g = 0; g < 4; ++g) flags[g] = uint8_t(flags[g] | m[g]);
}

void ResetFlags(uint8_t flags[4], std::string_view text) {
  const FlagMask m = ParseFlags(text);
  for (int g = 0; g < 4; ++g) flags[g] = uint8_t(flags[g] & ~m[g]);
}

void UpgradeAccess() {
  const DoorConfig& cfg = GetDoorConfig();
  std::string& isSysop = Answers().IsSysop;
  if (isSysop == "j" || isSysop == "n" || isSysop == "y") isSysop = UpCaseStr(isSysop);
  // Any other answer, an empty one included, takes the normal caller's settings.
  const bool sysop = isSysop == "J" || isSysop == "Y";
  const auto& setLines = sysop ? cfg.SysopSetFlags : cfg.UserSetFlags;
  const auto& resetLines = sysop ? cfg.SysopResetFlags : cfg.UserResetFlags;
  const int32_t level = sysop ? cfg.SysopLevel : cfg.NormalLevel;

  ExitInfoRecord& rec = ExitInfo();
  // Keeps the low 16 bits: a level of 65546 is stored as 10.
  rec.Set(ei::SecurityLevel, uint16_t(uint32_t(level) & 0xFFFF));
  std::string setText, resetText;
  for (int g = 0; g < 4; ++g) {
    setText += setLines[g];
    resetText += resetLines[g];
  }
  Door().flagString = Cut(setText, 80);
  uint8_t* flags = rec.Ptr(ei::AccessFlags);
  SetFlags(flags, Cut(setText, 80));
  // Resetting comes last, so a flag named in both texts ends up off; one named in neither keeps
  // its state.
  ResetFlags(flags, Cut(resetText, 80));
}

void ShowThanks() {
  const DoorConfig& cfg = GetDoorConfig();
  DrawBox(50, 10);
  SetForeground(12);
  const std::string user = ExitInfo().Get(ei::UserName);
  const std::string level = LongToStr(ExitInfo().Get(ei::SecurityLevel));
  // For a language other than 1 or 2 only the box is drawn, without a pause.
  if (cfg.Language == 1) {
    MoveCursor(18, 6);
    Write("Bedankt ");
    SetForeground(15);
    WriteLiteral(user);  // the caller's name is data, not codes
    WriteLn();
    SetForeground(12);
    MoveCursor(18, 8);
    WriteLn("voor het invullen van de vragen");
    MoveCursor(18, 10);
    WriteLn("Je hebt nu level " + level);
    MoveCursor(45, 13);
    WriteLn("De SysOp");
    PollDelay(2000);
  } else if (cfg.Language == 2) {
    MoveCursor(18, 6);
    Write("Thank's ");
    SetForeground(15);
    WriteLiteral(user);  // the caller's name is data, not codes
    WriteLn();
    SetForeground(12);
    MoveCursor(18, 8);
    WriteLn("Your level will direct be upgraded");
    MoveCursor(18, 10);
    WriteLn("Your level  =    " + level + " ");
    MoveCursor(45, 13);
    WriteLn("Grtx SysOp");
    PollDelay(2000);
  }
}

}  // namespace kf
