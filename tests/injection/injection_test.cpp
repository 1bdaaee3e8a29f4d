// Codes in the caller's own data, through the real kerfal on a socket pair.
// The call record's texts are what a caller typed at the BBS's new-user
// logon; each field of the table gets each kind of code a Remote Access
// text may hold, and the caller must see the value as typed (a control byte
// as "?"), no file may be shown, no program run, the call must go on to the
// thank-you screen, and USERS.LST must keep its 16-line block. The caller's
// screen is rendered by libvterm.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/kerfal_cfg.h"
#include "tests/support/node.h"
#include "tests/support/ra_files.h"
#include "tests/support/vterm_screen.h"

namespace kf::test {
namespace {

constexpr int kWait = kPatienceMs;
// What the file named by the codes holds, and what the program leaves.
constexpr char kLeak[] = "LEAKED-HOST-FILE";
constexpr char kRanMarker[] = "PROGRAM-RAN";
const std::string kScreen2 = "KERFAL new user registration";

// The caller's text as a terminal must show it: control bytes as "?".
std::string AsShown(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return r;
}

// Bytes of code page 437 above 127 written as \xNN, for a readable line.
std::string Readable(const std::string& s) {
  std::string r;
  for (unsigned char c : s) {
    char buf[8];
    if (c >= 128) {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      r += buf;
    } else {
      r.push_back(char(c));
    }
  }
  return r;
}

// A field of the call record: how the door cuts it and where it stores it.
// The first six are the defaults of screen 1, the data phone that of the
// BBS telephone on screen 3; the caller's name also stands on the thank-you
// screen.
struct CallField {
  const char* name;
  std::string ExitInfoFixture::*member;
  size_t room;     // PStr room in EXITINFO.BBS
  size_t answer;   // the answer's length, as the door cuts it
  const char* label;  // its line in USERS.LST
  size_t datField;    // its field in KERFAL.DAT
};

const CallField kFields[] = {
    {"Name", &ExitInfoFixture::userName, 35, 35, "Name                   : ", 0},
    {"Address", &ExitInfoFixture::addressLine1, 50, 30, "Adress                 : ", 1},
    {"Postcode", &ExitInfoFixture::addressLine2, 50, 6, "Zipcode                : ", 2},
    {"City", &ExitInfoFixture::userCity, 25, 25, "City                   : ", 3},
    {"VoicePhone", &ExitInfoFixture::voicePhoneNumber, 15, 11, "Telephone number       : ", 4},
    {"Birthday", &ExitInfoFixture::dateOfBirth, 8, 8, "Birthday    (MM-DD-YY) : ", 6},
    {"DataPhone", &ExitInfoFixture::dataPhoneNumber, 15, 11, "Number of BBS          : ", 5},
};

// The codes. "S" names a text file that would be shown, "P" a program that
// would run, both in the node's directory (the current one), the door's and
// the test's root ({root}, a host path); CONFIG.RA allows text commands.
// The short ones fit the shortest field (a postcode of 6); a longer one is
// cut to its field like any text.
struct Payload {
  const char* name;
  std::string text;
};

const Payload kPayloads[] = {
    {"backquote_clear", "`S:"},
    {"ctrlF_name", "\x06" "A"},
    {"ctrlK_lastcaller", "\x0b" "B"},
    {"ctrlK_showfile", "\x0b!S|"},
    {"ctrlX_program", "\x18P|"},
    {"ctrlK_showfile_path", "\x0b!{root}/S|"},
    {"ctrlX_program_path", "\x18{root}/P|"},
    {"ctrlK_hangup", "\x0bX"},
    {"cr_lf", "A\r\nB"},
    {"esc_clear", "\x1b[2J"},
    {"avatar_ff_goto", "\x0c\x16\x08\x02\x02"},
    {"cp437_letters", "Jos\x82"},
};

// One case of the table: a field and the codes put into it.
struct Injection {
  const CallField* field;
  const Payload* payload;
};
void PrintTo(const Injection& c, std::ostream* os) { *os << c.field->name << " x " << c.payload->name; }

// A node whose call record is set in every field, with text commands on,
// and the file and program the codes would reach.
class NodeWithCodes : public ::testing::Test {
 protected:
  NodeWithCodes() : node_("kerfal") {
    ExitInfoFixture& e = node_.exitInfo;
    e.baudRate = 38400;
    e.userName = "John Doe";
    e.addressLine1 = "Main Street 1";
    e.addressLine2 = "1234AB";
    e.userCity = "Amsterdam";
    e.voicePhoneNumber = "020-7654321";
    e.dateOfBirth = "05-06-70";
    e.dataPhoneNumber = "020-1234567";
    e.lastCallerName = "Previous Caller";
    node_.config.textCommands = 1;
    node_.config.logFileName = node_.SystemDir() + "/RA.LOG";
    node_.CopyDoorScreens();
    WriteFileText(node_.DoorDir() + "/KERFAL.CFG", KerfalCfg{}.Text());
    marker_ = node_.Root() + "/" + kRanMarker;
  }

  // The text file and the program the codes name, where the door would
  // find them: the node directory (the current one) and the door's.
  void PlantFileAndProgram() {
    for (const std::string& dir : {node_.NodeDir(), node_.DoorDir(), node_.Root()}) {
      for (const char* ext : {".ANS", ".ASC", ".AVT", ".ZBU", ""})
        WriteFileText(dir + "/S" + ext, std::string(kLeak) + "\r\n");
      const std::string program = dir + "/P";
      WriteFileText(program, "#!/bin/sh\n: > '" + marker_ + "'\n");
      chmod(program.c_str(), 0755);
    }
  }

  std::string WithRoot(std::string text) const {
    if (size_t at = text.find("{root}"); at != std::string::npos) text.replace(at, 6, node_.Root());
    return text;
  }

  // Waits until the caller has received needle after what was waited for
  // before.
  bool ReadPast(DoorProcess& p, const std::string& needle) {
    size_t found = std::string::npos;
    const bool ok = p.ReadUntil(
        [&](const std::string& got) {
          found = got.find(needle, mark_);
          return found != std::string::npos;
        },
        kWait);
    if (ok) mark_ = found + needle.size();
    return ok;
  }

  // Waits until the caller's screen shows text at column col of row.
  static bool ReadUntilShown(DoorProcess& p, int col, int row, const std::string& text) {
    return p.ReadUntil(
        [&](const std::string& got) {
          VtermScreen screen;
          screen.Feed(got);
          return screen.RowText(row).compare(size_t(col - 1), text.size(), text) == 0;
        },
        kWait);
  }

  // The test's root as {root} again, for a line that reads the same on
  // every run.
  std::string MaskRoot(std::string text) const {
    const std::string& root = node_.Root();
    for (size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "{root}");
    return text;
  }

  static std::string ShownAt(const std::string& got, int col, int row, size_t n) {
    VtermScreen screen;
    screen.Feed(got);
    return screen.RowText(row).substr(size_t(col - 1), n);
  }

  Node node_;
  std::string marker_;
  size_t mark_ = 0;
};

class CallerData : public NodeWithCodes, public ::testing::WithParamInterface<Injection> {};

TEST_P(CallerData, CallerSeesTheValueAsTypedAndNothingActs) {
  const CallField& f = *GetParam().field;
  const Payload& pl = *GetParam().payload;
  const std::string value = (WithRoot(pl.text) + "Z").substr(0, f.room);
  node_.exitInfo.*f.member = value;
  PlantFileAndProgram();
  node_.WriteFiles();

  const std::string answer = value.substr(0, f.answer);
  const std::string shown = AsShown(answer);
  DoorProcess p = node_.Run(CallerAtFastTime());

  // Screen 1: every default at its field, the injected one as typed.
  struct Default {
    int col, row;
    std::string text;
  };
  const ExitInfoFixture& e = node_.exitInfo;
  const Default defaults[] = {{26, 3, AsShown(e.userName.substr(0, 35))},
                              {26, 4, AsShown(e.addressLine1.substr(0, 30))},
                              {26, 5, AsShown(e.addressLine2.substr(0, 6))},
                              {26, 6, AsShown(e.userCity)},
                              {26, 7, AsShown(e.voicePhoneNumber.substr(0, 11))},
                              {26, 8, AsShown(e.dateOfBirth)}};
  for (const Default& d : defaults)
    ASSERT_TRUE(ReadUntilShown(p, d.col, d.row, d.text))
        << "row " << d.row << " never showed '" << d.text << "' but '"
        << ShownAt(p.Received(), d.col, d.row, d.text.size()) << "'";
  p.Send("\r\r\r\r\r\rUSR\rA friend\rChess\rJ\r");

  // Screens 2 and 3: the caller runs a BBS, so the data phone is shown.
  ASSERT_TRUE(ReadPast(p, kScreen2)) << p.Received();
  p.Send("J\r");
  const std::string bbsPhone = AsShown(e.dataPhoneNumber.substr(0, 11));
  ASSERT_TRUE(ReadUntilShown(p, 20, 18, bbsPhone))
      << "screen 3 showed '" << ShownAt(p.Received(), 20, 18, bbsPhone.size()) << "'";
  p.Send("My BBS\r24 hours\r\r2:512/1\rJ\r");

  // The thank-you screen names the caller as the call record does.
  const std::string name = AsShown(e.userName);
  ASSERT_TRUE(ReadPast(p, "Thank's ")) << p.Received();
  ASSERT_TRUE(ReadUntilShown(p, 26, 6, name))
      << "thanks showed '" << ShownAt(p.Received(), 26, 6, name.size()) << "'";
  const int code = p.Wait(kWait);
  EXPECT_EQ(code, 0) << p.Stderr();

  const bool fileShown = p.Received().find(kLeak) != std::string::npos;
  const bool programRan = FileExists(marker_);
  EXPECT_FALSE(fileShown);
  EXPECT_FALSE(programRan);
  // The call went on: the upgrade reached the call record, nobody hung up.
  const Bytes ei = ReadFileBytes(node_.InNode("EXITINFO.BBS"));
  EXPECT_EQ(U16At(ei, off::kSecurityLevel), 50);
  const std::string log = ReadFileText(node_.SystemDir() + "/RA.LOG");
  EXPECT_EQ(log.find("Carrier lost"), std::string::npos) << log;

  // USERS.LST: one block of 16 CR LF lines, no other control byte, the
  // field's line with "?" for each control byte.
  const std::string lst = ReadFileText(node_.DoorDir() + "/USERS.LST");
  size_t lines = 0;
  for (size_t at = 0; (at = lst.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  std::string rest = lst;
  for (size_t at; (at = rest.find("\r\n")) != std::string::npos;) rest.erase(at, 2);
  EXPECT_EQ(lines, 16u) << lst;
  EXPECT_EQ(AsShown(rest), rest) << "a control byte in USERS.LST";
  const std::string lstLine = std::string(f.label) + shown + "\r\n";
  EXPECT_NE(lst.find("\r\n" + lstLine), std::string::npos) << lst;
  // KERFAL.DAT keeps the bytes as the caller typed them.
  const Bytes dat = ReadFileBytes(node_.DoorDir() + "/kerfal.dat");
  ASSERT_EQ(dat.size(), 720u);
  EXPECT_EQ(PStrAt(dat, 48 * f.datField), answer);

  std::printf("[injection] %-10s x %-16s | caller sees \"%s\" | file shown: %s | program ran: %s | exit %d | "
              "USERS.LST %zu lines: \"%s\"\n",
              f.name, pl.name, Readable(MaskRoot(shown)).c_str(), fileShown ? "YES" : "no", programRan ? "YES" : "no",
              code, lines, Readable(MaskRoot(lstLine.substr(0, lstLine.size() - 2))).c_str());
}

std::vector<Injection> AllInjections() {
  std::vector<Injection> all;
  for (const CallField& f : kFields)
    for (const Payload& p : kPayloads) all.push_back({&f, &p});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Table, CallerData, ::testing::ValuesIn(AllInjections()),
                         [](const auto& info) {
                           return std::string(info.param.field->name) + "_" + info.param.payload->name;
                         });

// A known caller's answers come back from KERFAL.DAT as the defaults of
// screens 1 and 3; they are the caller's text as much as the call record's.
TEST_F(NodeWithCodes, AnswersReadBackFromKerfalDatAreText) {
  struct Stored {
    size_t field;  // KERFAL.DAT field
    int col, row;  // where its answer stands
    std::string text;
  };
  const std::vector<Stored> stored = {
      {0, 26, 3, "John Doe"},
      {1, 26, 4, "Main Street 1"},
      {2, 26, 5, "1234AB"},
      {3, 26, 6, "\x0bXZ"},
      {4, 26, 7, "020-7654321"},
      {6, 26, 8, "05-06-70"},
      {8, 26, 10, "\x0b!S|Z"},
      {9, 26, 11, "\x18" + node_.Root() + "/P|Z"},
      {10, 26, 12, "`S:\x1b[2JZ"},
      {12, 20, 16, "\x06" "A\r\nZ"},
      {14, 20, 17, "\x16\x08\x02\x02Z"},
      {13, 20, 19, "\x0b" "BZ"},
  };
  Bytes dat(720, 0);
  for (const Stored& st : stored) PokePStr(dat, 48 * st.field, 47, st.text);
  WriteFileBytes(node_.DoorDir() + "/kerfal.dat", dat);
  PlantFileAndProgram();
  node_.WriteFiles();
  DoorProcess p = node_.Run(CallerAtFastTime());

  auto expectShown = [&](bool screen3) {
    for (const Stored& st : stored) {
      if ((st.row >= 16) != screen3) continue;
      const std::string want = AsShown(st.text);
      EXPECT_TRUE(ReadUntilShown(p, st.col, st.row, want))
          << "row " << st.row << " showed '" << ShownAt(p.Received(), st.col, st.row, want.size()) << "'";
    }
  };
  expectShown(false);
  p.Send("\r\r\r\r\r\r\r\r\rJ\r");
  ASSERT_TRUE(ReadPast(p, kScreen2)) << p.Received();
  p.Send("J\r");
  expectShown(true);
  p.Send("\r\r\r\rJ\r");
  ASSERT_TRUE(ReadPast(p, "Thank's ")) << p.Received();
  EXPECT_EQ(p.Wait(kWait), 0) << p.Stderr();

  EXPECT_EQ(p.Received().find(kLeak), std::string::npos);
  EXPECT_FALSE(FileExists(marker_));
  // The record is rewritten in place with its bytes as they were.
  const Bytes after = ReadFileBytes(node_.DoorDir() + "/kerfal.dat");
  ASSERT_EQ(after.size(), 720u);
  for (const Stored& st : stored) EXPECT_EQ(PStrAt(after, 48 * st.field), st.text) << "field " << st.field;
  const std::string lst = ReadFileText(node_.DoorDir() + "/USERS.LST");
  size_t lines = 0;
  for (size_t at = 0; (at = lst.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 16u) << lst;
  EXPECT_NE(lst.find("\r\nBBS name               : ?A??Z\r\n"), std::string::npos) << lst;
  EXPECT_NE(lst.find("\r\nHobby                  : `S:?[2JZ\r\n"), std::string::npos) << lst;
}

// The same file and program named by the sysop's own screen: those codes
// act, so the fixture above would have seen a file shown or a program run.
TEST_F(NodeWithCodes, SysopScreenKeepsItsCodes) {
  WriteFileText(node_.DoorDir() + "/kerfal-2.ans",
                ReadFileText(node_.DoorDir() + "/kerfal-2.ans") + "\x0b!S|\x18" + node_.Root() + "/P|");
  PlantFileAndProgram();
  node_.WriteFiles();
  DoorProcess p = node_.Run(CallerAtFastTime());
  ASSERT_TRUE(ReadUntilShown(p, 26, 8, "05-06-70"));
  p.Send("\r\r\r\r\r\rUSR\rA friend\rChess\rJ\r");
  ASSERT_TRUE(ReadPast(p, kLeak)) << p.Received();
  ASSERT_TRUE(ReadPast(p, kScreen2)) << p.Received();
  p.Send("N\r");
  ASSERT_TRUE(ReadPast(p, "Thank's "));
  EXPECT_EQ(p.Wait(kWait), 0) << p.Stderr();
  EXPECT_TRUE(FileExists(marker_));
}

}  // namespace
}  // namespace kf::test
