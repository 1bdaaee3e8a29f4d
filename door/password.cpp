// The login password typed once more and checked against the checksum of
// the BBS's user record. The typed text lives only for the comparison and is
// wiped afterwards; only stars are shown.
#include "door/password.h"

#include <cstring>
#include <string>

#include "core/crc32.h"
#include "core/exitinfo.h"
#include "core/text.h"
#include "door/answers.h"
#include "doorcfg/doorcfg.h"
#include "runtime/channel.h"
#include "runtime/keys.h"
#include "runtime/terminal.h"

namespace kf {

namespace {

constexpr const char* kBanner[3] = {
    "\xC2    \xDA\xC4\xC4\xBF \xDA\xC4\xC4\xBF \xC2 \xDA\xC4\xC4\xBF   \xDA\xC4\xC4\xBF \xDA\xC4\xC4\xBF \xDA\xC4\xC4\xBF \xC2   \xC2 \xDA\xC4\xC4\xBF \xDA\xC4\xC4\xBF \xDA\xC4\xC4\xBF \xC2\xC4\xC4\xBF",
    "\xB3    \xB3  \xB3 \xB3\xDA\xC4\xBF \xB3 \xB3  \xB3   \xC3\xC4\xC4\xD9 \xC3\xC4\xC4\xB4 \xC0\xC4\xC4\xBF \xB3 \xC2 \xB3 \xB3  \xB3 \xB3  \xB3 \xC3\xC4\xC2\xD9 \xB3  \xB3",
    "\xC0\xC4\xC4\xD9 \xC0\xC4\xC4\xD9 \xC0\xC4\xC4\xD9 \xC1 \xC1  \xC1   \xC1    \xC1  \xC1 \xC0\xC4\xC4\xD9 \xC0\xC4\xC1\xC4\xD9 \xC0\xC4\xC4\xD9 \xC0\xC4\xC4\xD9 \xC1 \xC1  \xC1\xC4\xC4\xD9"};

constexpr int kEchoColumn = 14;

void ShowBanner() {
  SetForeground(14);
  for (int i = 0; i < 3; ++i) {
    MoveCursor(9, uint8_t(3 + i));
    WriteLn(kBanner[i]);
  }
  SetForeground(12);
}

const char* Prompt() {
  const int32_t lang = GetDoorConfig().Language;
  return lang == 1 ? "  Paswoord : " : lang == 2 ? "  Password : " : "";
}

const char* RetryText() {
  const int32_t lang = GetDoorConfig().Language;
  return lang == 1 ? "  Opnieuw ..." : lang == 2 ? "  Again ..." : "";
}

}  // namespace

void WipeText(std::string* s) {
  if (s->capacity() > 0) {
    volatile char* p = s->data();
    for (size_t i = 0; i < s->capacity(); ++i) p[i] = 0;
  }
  s->clear();
}

uint32_t PasswordCrc(std::string_view text) {
  std::string up = UpCaseStr(text);
  const uint32_t crc = Crc32Block(up.data(), up.size(), 0xFFFFFFFFu);
  WipeText(&up);
  return crc;
}

void PasswordAttempt() {
  DoorState& d = Door();
  std::string& pw = d.answers.Password;
  for (;;) {
    WriteLn();
    WriteLn();
    Write(Prompt());
    WipeText(&pw);
    // Room for every key up front, so the text never moves and leaves a
    // copy behind.
    pw.reserve(answerlen::Password + 1);
    int echo = kEchoColumn;
    if (d.passwordRow >= 25) {
      ClearScreen();
      d.passwordRow = 8;
      ShowBanner();
      WriteLn();
      WriteLn();
      Write(Prompt());
    }
    const uint8_t row = uint8_t(d.passwordRow);
    for (;;) {
      const char ch = GetKey();
      if (ch == 13) break;
      if (ch == 0) {
        // An extended key: a password the BBS took at logon cannot hold one,
        // so keeping it could only make the attempt fail. Nothing is stored
        // and no star shown.
        GetKey();
        continue;
      }
      if (ch == 8) {
        if (!pw.empty()) pw.pop_back();
        if (echo > kEchoColumn) --echo;
        MoveCursor(uint8_t(echo), row);
        Write(" ");
        continue;
      }
      if (pw.size() < answerlen::Password) {
        pw.push_back(ch);
        MoveCursor(uint8_t(kEchoColumn + int(pw.size()) - 1), row);
        Write("*");
        ++echo;
      }
    }
    WriteLn();
    d.PasswordTyped = !pw.empty();
    const bool match = PasswordCrc(pw) == ExitInfo().Get(ei::PasswordCrc32);
    WipeText(&pw);
    if (match) {
      d.PasswordVerified = true;
      return;
    }
    WriteLn();
    WriteLn(RetryText());
    WriteLn();
    d.passwordRow += 6;
    ++d.passwordAttempts;
    if (d.passwordAttempts >= GetDoorConfig().PasswordTries) {
      d.PasswordRefused = true;
      return;
    }
  }
}

void CheckLoginPassword() {
  if (!GetDoorConfig().AskPassword) return;
  ClearScreen();
  ShowBanner();
  PasswordAttempt();
}

}  // namespace kf
