// The call record: the 2363-byte EXITINFO.BBS record that Remote Access
// writes before it starts a door and reads back when the door returns.
// Only the named fields are interpreted; every other byte is carried.
#pragma once

#include <string>

#include "core/record.h"

namespace kf {

constexpr size_t kExitInfoSize = 2363;
using ExitInfoRecord = Record<kExitInfoSize>;

// Field offsets of EXITINFO.BBS (Remote Access 2.x).
namespace ei {
constexpr U16Field BaudRate{0};
constexpr I32Field SystemCalls{2};
constexpr PStrField LastCallerName{6, 35};
constexpr PStrField UserName{241, 35};
constexpr PStrField UserCity{277, 25};
constexpr PStrField AddressLine1{354, 50};
constexpr PStrField AddressLine2{405, 50};
constexpr PStrField AddressLine3{456, 50};
constexpr PStrField UserHandle{507, 35};
constexpr PStrField UserComment{543, 80};
constexpr U32Field PasswordCrc32{624};
constexpr PStrField DataPhoneNumber{628, 15};
constexpr PStrField VoicePhoneNumber{644, 15};
constexpr PStrField LastCallTime{660, 5};
constexpr PStrField LastCallDate{666, 8};
constexpr U8Field UserAttributes{675};   // bit 3: ANSI
constexpr U8Field UserAttributes2{676};  // bit 1: AVATAR
constexpr BytesField AccessFlags{677, 4};  // groups A, B, C, D
constexpr I32Field NetmailCredit{681};
constexpr U16Field MessagesPosted{689};
constexpr U16Field SecurityLevel{691};
constexpr I32Field HighestRead{693};
constexpr I32Field TimesCalled{697};
constexpr I32Field UploadCount{701};
constexpr I32Field DownloadCount{705};
constexpr I32Field UploadKb{709};
constexpr I32Field DownloadKb{713};
constexpr I16Field MinutesUsed{721};
constexpr U16Field ScreenLines{723};
constexpr U16Field UserGroup{726};
constexpr PStrField FirstCallDate{1128, 8};
constexpr PStrField DateOfBirth{1137, 8};
constexpr PStrField SubscriptionDate{1146, 8};
constexpr U8Field UserLanguage{1156};
constexpr U8Field DateFormatCode{1157};
constexpr PStrField ForwardMailTo{1158, 35};
constexpr U16Field CurrentMsgArea{1194};
constexpr U16Field CurrentFileArea{1196};
constexpr U8Field ProtocolKey{1198};
constexpr U16Field CurrentFileGroup{1199};
constexpr U8Field UserSex{1202};
constexpr U16Field CurrentMsgGroup{1207};
constexpr U8Field EventStatus{1257};
constexpr PStrField EventTime{1258, 5};
constexpr U8Field EventErrorLevel{1264};
constexpr PStrField LoginTimeText{1278, 5};
constexpr PStrField LoginDateText{1284, 8};
constexpr U16Field MinutesAllowed{1293};
constexpr I16Field UserRecordNumber{1299};
constexpr U16Field PagesThisCall{1303};
constexpr U16Field DownloadLimitKb{1305};
constexpr PStrField CreatedAt{1307, 5};
constexpr BoolField WantsChat{1317};
constexpr BoolField ErrorFreeLink{1971};
constexpr BoolField SysopNextFlag{1972};
constexpr BoolField EmsiLink{1973};
constexpr PStrField EmsiRequests{2097, 40};
constexpr PStrField EmsiSoftware{2138, 40};
constexpr U8Field StatusLineMode{2263};  // 1-9 a page, 10 none
constexpr BoolField RipActive{2276};
}  // namespace ei

struct ExitInfoState {
  ExitInfoRecord rec;
  std::string path;     // ExitInfoPath: full path text of EXITINFO.BBS
  bool loaded = false;  // ExitInfoLoaded
  bool written = false; // ExitInfoWritten
};
ExitInfoState& ExitInfoModule();
// The live call record.
inline ExitInfoRecord& ExitInfo() { return ExitInfoModule().rec; }

// Reads the record from the file at path (read-only, deny write). False
// when the file cannot be opened; a failing read is a run-time error. A
// file shorter than the record fills only its length.
bool LoadExitInfoFile(const std::string& path, ExitInfoRecord* rec);
// Stamps CreatedAt with the time of day and writes the record to the file
// at path (read/write, deny write). False when the file cannot be opened;
// a failing write is a run-time error.
bool StoreExitInfoFile(const std::string& path, ExitInfoRecord* rec);

}  // namespace kf
