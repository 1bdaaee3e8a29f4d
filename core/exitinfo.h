// The call record: the 2363-byte EXITINFO.BBS record that Remote Access
// writes before it starts a door and reads back when the door returns.
// Only the named fields are interpreted; every other byte is carried.
#pragma once

#include <string>

#include "core/record.h"

namespace kf {

constexpr size_t kExitInfoSize = 2363;
struct ExitInfoLayout {
  static constexpr size_t kSize = kExitInfoSize;
};
using ExitInfoRecord = Record<ExitInfoLayout>;

// The fields of EXITINFO.BBS (Remote Access 2.x) that the programs read or
// write; docs/formats.md lists the same table.
namespace ei {
using Layout = ExitInfoLayout;

constexpr U16Field<Layout> BaudRate{0};
constexpr I32Field<Layout> SystemCalls{2};
constexpr PStrField<Layout> LastCallerName{6, 35};
constexpr PStrField<Layout> UserName{241, 35};
constexpr PStrField<Layout> UserCity{277, 25};
constexpr PStrField<Layout> AddressLine1{354, 50};
constexpr PStrField<Layout> AddressLine2{405, 50};
constexpr PStrField<Layout> AddressLine3{456, 50};
constexpr PStrField<Layout> UserHandle{507, 35};
constexpr PStrField<Layout> UserComment{543, 80};
constexpr U32Field<Layout> PasswordCrc32{624};
constexpr PStrField<Layout> DataPhoneNumber{628, 15};
constexpr PStrField<Layout> VoicePhoneNumber{644, 15};
constexpr PStrField<Layout> LastCallTime{660, 5};
constexpr PStrField<Layout> LastCallDate{666, 8};
constexpr U8Field<Layout> UserAttributes{675};   // bit 3: ANSI
constexpr U8Field<Layout> UserAttributes2{676};  // bit 1: AVATAR
constexpr BytesField<Layout> AccessFlags{677, 4};  // groups A, B, C, D
constexpr I32Field<Layout> NetmailCredit{681};
constexpr U16Field<Layout> MessagesPosted{689};
constexpr U16Field<Layout> SecurityLevel{691};
constexpr I32Field<Layout> HighestRead{693};
constexpr I32Field<Layout> TimesCalled{697};
constexpr I32Field<Layout> UploadCount{701};
constexpr I32Field<Layout> DownloadCount{705};
constexpr I32Field<Layout> UploadKb{709};
constexpr I32Field<Layout> DownloadKb{713};
constexpr I16Field<Layout> MinutesUsed{721};
constexpr U16Field<Layout> ScreenLines{723};
constexpr U16Field<Layout> UserGroup{726};
constexpr PStrField<Layout> FirstCallDate{1128, 8};
constexpr PStrField<Layout> DateOfBirth{1137, 8};
constexpr PStrField<Layout> SubscriptionDate{1146, 8};
constexpr U8Field<Layout> UserLanguage{1156};
constexpr U8Field<Layout> DateFormatCode{1157};
constexpr PStrField<Layout> ForwardMailTo{1158, 35};
constexpr U16Field<Layout> CurrentMsgArea{1194};
constexpr U16Field<Layout> CurrentFileArea{1196};
constexpr U8Field<Layout> ProtocolKey{1198};
constexpr U16Field<Layout> CurrentFileGroup{1199};
constexpr U8Field<Layout> UserSex{1202};
constexpr U16Field<Layout> CurrentMsgGroup{1207};
constexpr U8Field<Layout> EventStatus{1257};
constexpr PStrField<Layout> EventTime{1258, 5};
constexpr U8Field<Layout> EventErrorLevel{1264};
constexpr PStrField<Layout> LoginTimeText{1278, 5};
constexpr PStrField<Layout> LoginDateText{1284, 8};
constexpr U16Field<Layout> MinutesAllowed{1293};
constexpr I16Field<Layout> UserRecordNumber{1299};
constexpr U16Field<Layout> PagesThisCall{1303};
constexpr U16Field<Layout> DownloadLimitKb{1305};
constexpr PStrField<Layout> CreatedAt{1307, 5};
constexpr BoolField<Layout> WantsChat{1317};
constexpr BoolField<Layout> ErrorFreeLink{1971};
constexpr BoolField<Layout> SysopNextFlag{1972};
constexpr BoolField<Layout> EmsiLink{1973};
constexpr PStrField<Layout> EmsiRequests{2097, 40};
constexpr PStrField<Layout> EmsiSoftware{2138, 40};
constexpr U8Field<Layout> StatusLineMode{2263};  // 1-9 a page, 10 none
constexpr BoolField<Layout> RipActive{2276};

inline constexpr auto kFields = MakeFieldTable<Layout>(
    KF_FIELD(BaudRate), KF_FIELD(SystemCalls), KF_FIELD(LastCallerName), KF_FIELD(UserName),
    KF_FIELD(UserCity), KF_FIELD(AddressLine1), KF_FIELD(AddressLine2), KF_FIELD(AddressLine3),
    KF_FIELD(UserHandle), KF_FIELD(UserComment), KF_FIELD(PasswordCrc32),
    KF_FIELD(DataPhoneNumber), KF_FIELD(VoicePhoneNumber), KF_FIELD(LastCallTime),
    KF_FIELD(LastCallDate), KF_FIELD(UserAttributes), KF_FIELD(UserAttributes2),
    KF_FIELD(AccessFlags), KF_FIELD(NetmailCredit), KF_FIELD(MessagesPosted),
    KF_FIELD(SecurityLevel), KF_FIELD(HighestRead), KF_FIELD(TimesCalled), KF_FIELD(UploadCount),
    KF_FIELD(DownloadCount), KF_FIELD(UploadKb), KF_FIELD(DownloadKb), KF_FIELD(MinutesUsed),
    KF_FIELD(ScreenLines), KF_FIELD(UserGroup), KF_FIELD(FirstCallDate), KF_FIELD(DateOfBirth),
    KF_FIELD(SubscriptionDate), KF_FIELD(UserLanguage), KF_FIELD(DateFormatCode),
    KF_FIELD(ForwardMailTo), KF_FIELD(CurrentMsgArea), KF_FIELD(CurrentFileArea),
    KF_FIELD(ProtocolKey), KF_FIELD(CurrentFileGroup), KF_FIELD(UserSex),
    KF_FIELD(CurrentMsgGroup), KF_FIELD(EventStatus), KF_FIELD(EventTime),
    KF_FIELD(EventErrorLevel), KF_FIELD(LoginTimeText), KF_FIELD(LoginDateText),
    KF_FIELD(MinutesAllowed), KF_FIELD(UserRecordNumber), KF_FIELD(PagesThisCall),
    KF_FIELD(DownloadLimitKb), KF_FIELD(CreatedAt), KF_FIELD(WantsChat), KF_FIELD(ErrorFreeLink),
    KF_FIELD(SysopNextFlag), KF_FIELD(EmsiLink), KF_FIELD(EmsiRequests), KF_FIELD(EmsiSoftware),
    KF_FIELD(StatusLineMode), KF_FIELD(RipActive));
}  // namespace ei

struct ExitInfoState {
  ExitInfoRecord rec;
  std::string path;     // ExitInfoPath: full path text of EXITINFO.BBS
  bool loaded = false;  // ExitInfoLoaded
  bool written = false; // ExitInfoWritten
  // StatusLineMode as the BBS wrote it, before the door's start-up showed
  // its page: what a door that ends early hands back.
  uint8_t arrivedStatusPage = 10;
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
