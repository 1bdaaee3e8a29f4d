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
// sysop still learns of the caller.
void LogNotWritten(const std::string& user, const std::string& date, const std::string& time,
                   std::string_view why) {
  WriteLog("New-user notice for " + user + " (logged in " + DayFirst(date) + " " + time + ") not written: " +
           std::string(why));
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
  AppendMsgText(text, "   " + user + "  has logged in as a NEW USER....." + kCr);
  AppendMsgText(text, kCr);
  AppendMsgText(text, "   Op " + DayFirst(loginDate) + " om " + loginTime + " uur" + kCr);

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
}

}  // namespace kf
