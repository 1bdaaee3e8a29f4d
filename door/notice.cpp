// The new-user notice to the sysop: a private message "NEW NEW NEW NEW"
// from "New User" on the sysop's board of the Hudson message base, naming
// the caller and the login date and time.
#include "door/notice.h"

#include <string>
#include <string_view>

#include "bbsfiles/log.h"
#include "bbsfiles/msgbase.h"
#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/text.h"
#include "platform/exit.h"
#include "runtime/faultnote.h"
#include "platform/files.h"

namespace kf {

namespace {

constexpr char kCr[] = "\r";

// Characters from..from+n-1 (0-based) of s, as far as s has them.
std::string Chars(std::string_view s, size_t from, size_t n) {
  return from < s.size() ? std::string(s.substr(from, n)) : std::string();
}

// MM-DD-YY as stored becomes DD-MM-YY.
std::string DayFirst(std::string_view mmddyy) {
  return Chars(mmddyy, 3, 2) + "-" + Chars(mmddyy, 0, 2) + "-" + Chars(mmddyy, 6, 2);
}

// A line for the BBS log when the notice could not be left, so that the
// sysop still learns of the caller. The call record's texts are the
// caller's: a control byte in them must not break the log's line.
void LogNotWritten(const std::string& user, const std::string& date, const std::string& time,
                   std::string_view why) {
  WriteLog("New-user notice for " + PrintableText(user) + " (logged in " + PrintableText(DayFirst(date)) + " " +
           PrintableText(time) + ") not written: " + std::string(why));
}

// Why the door stopped while it was writing the notice.
std::string StopReason(const ProgramEnd& end) {
  if (!end.runtimeError) return "the call ended (exit code " + LongToStr(end.code) + ") before it was written.";
  const std::string why = end.fault.reason.empty() ? DosErrorText(int(end.code)) : end.fault.reason;
  return "run-time error " + LongToStr(end.code) + ": " + why + ".";
}

}  // namespace

void SendNewUserNotice() {
  const auto& config = RaConfig().config;
  const auto& call = ExitInfoModule().rec;
  const std::string user = call.Get(ei::UserName);
  const std::string loginDate = call.Get(ei::LoginDateText);
  const std::string loginTime = call.Get(ei::LoginTimeText);

  const std::string basePath = config.Get(cfg::MsgBasePath);
  // Without a message base directory the files would land in the node's
  // directory, where no reader looks.
  if (basePath.empty()) {
    LogNotWritten(user, loginDate, loginTime, "no message base path in CONFIG.RA.");
    return;
  }

  // A file error in the message base (a full disk) or the end of the call
  // while waiting for the lock stops the door from in here; the log then
  // says whose notice was lost and why, beside the run-time error line of
  // the exit.
  try {
    OpenMsgBase(basePath);

    MsgHdrRecord hdr;
    ClearMsgHeader(hdr);
    hdr.Set(msghdr::Board, config.Get(cfg::SysopMsgBoard));
    hdr.Set(msghdr::WhoTo, config.Get(cfg::SysopName));
    hdr.Set(msghdr::WhoFrom, "New User");
    hdr.Set(msghdr::MsgAttr, kMsgAttrPrivate);
    hdr.Set(msghdr::Subject, "NEW NEW NEW NEW");

    MsgText text = NewMsgText("");
    AppendMsgText(text, kCr);
    AppendMsgText(text, "");
    AppendMsgText(text, kCr);
    AppendMsgText(text, kCr);
    AppendMsgText(text, kCr);
    // The name and the login stamp come from the call record: a CR or ESC in
    // them would break the message's lines or reach the reader's terminal.
    AppendMsgText(text, "   " + PrintableText(user) + "  has logged in as a NEW USER....." + kCr);
    AppendMsgText(text, kCr);
    AppendMsgText(text,
                  "   Op " + PrintableText(DayFirst(loginDate)) + " om " + PrintableText(loginTime) + " uur" + kCr);

    // Another program kept the base locked for the whole wait: its files are
    // left alone, and the log keeps the notice instead.
    if (!LockMsgBase()) {
      CloseMsgBase();
      LogNotWritten(user, loginDate, loginTime, "message base locked by another program.");
      return;
    }
    // The writer has logged why when the base cannot hold the message.
    if (!AddMessage(hdr, text)) LogNotWritten(user, loginDate, loginTime, "the message base cannot hold it.");
    UnlockMsgBase();
    CloseMsgBase();
  } catch (const ProgramEnd& end) {
    LogNotWritten(user, loginDate, loginTime, StopReason(end));
    throw;
  }
}

}  // namespace kf
