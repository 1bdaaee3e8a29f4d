// The real kerfal in a Remote Access node with an ANSI caller on a socket
// pair: keys typed, then EXITINFO.BBS, KERFAL.DAT, USERS.LST, the exit code
// and the caller's screen checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/hudson.h"
#include "tests/support/kerfal_cfg.h"
#include "tests/support/node.h"
#include "tests/support/ra_files.h"
#include "tests/support/vterm_screen.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

constexpr int kWait = kPatienceMs;
const std::string kScreen1 = "05-06-70";                      // last default of screen 1
const std::string kScreen2 = "KERFAL new user registration";  // the door's title
const std::string kScreen3 = "020-1234567";                   // the caller's data phone

using CfgFile = KerfalCfg;

// The door's node: a remote ANSI caller, the test screens in the door's
// directory.
class DoorFlow : public ::testing::Test {
 protected:
  DoorFlow() : node_("kerfal") {
    SetNewCaller(node_.exitInfo);
    node_.exitInfo.accessFlags = {0x00, 0x04, 0x00, 0x00};  // B3 held
    node_.exitInfo.passwordCrc32 = 0x53A5D09Cu;             // "SECRET"
  }

  // The test screens and, when given, KERFAL.CFG in node's door directory.
  static void InstallIn(Node& node, const CfgFile* cfg) {
    node.CopyDoorScreens();
    if (cfg) WriteFileText(node.DoorDir() + "/KERFAL.CFG", cfg->Text());
  }
  void Install(const CfgFile* cfg) { InstallIn(node_, cfg); }

  static DoorProcess StartIn(Node& node) {
    node.WriteFiles();
    return node.Run(CallerAtFastTime());
  }
  DoorProcess Start() { return StartIn(node_); }

  // Sends keys once the caller has seen marker, and forgets what came so
  // far. A screen file's display drops the keys typed while it runs, so the
  // markers are texts the door writes after the file: the defaults of
  // screen 1, the title over screen 2, the BBS telephone on screen 3.
  static void At(DoorProcess& p, const std::string& marker, const std::string& keys) {
    ASSERT_TRUE(p.ReadUntil(marker, kWait)) << "never saw: " << marker << "\n" << p.Received();
    p.ClearReceived();
    p.Send(keys);
  }

  // Screen 1 with the defaults kept and the extra questions answered.
  static void FillScreen1(DoorProcess& p) {
    At(p, kScreen1, "\r\r\r\r\r\rUSR\rA friend\rChess\rJ\r");
  }
  // Screens 2 and 3 as a visiting sysop.
  static void FillSysop(DoorProcess& p) {
    At(p, kScreen2, "J\r");
    At(p, kScreen3, "My BBS\r24 hours\r\r2:512/1\rJ\r");
  }

  Bytes ExitInfoBytes() const { return ReadFileBytes(node_.InNode("EXITINFO.BBS")); }
  Bytes Dat() const { return ReadFileBytes(node_.DoorDir() + "/kerfal.dat"); }
  std::string Lst() const { return ReadFileText(node_.DoorDir() + "/USERS.LST"); }

  Node node_;
};

std::string Field(const Bytes& b, size_t rec, size_t k) { return PStrAt(b, rec * 720 + 48 * k); }

std::string ExpectedBlock(const std::string& isSysop, const std::string& bbs, const std::string& hours,
                          const std::string& bbsPhone, const std::string& nodes) {
  return std::string(70, '-') + "\r\n\r\n" +
         "Name                   : John Doe\r\n"
         "Adress                 : Main Street 1\r\n"
         "Zipcode                : 1234AB\r\n"
         "City                   : Amsterdam\r\n"
         "Telephone number       : 020-7654321\r\n"
         "Birthday    (MM-DD-YY) : 05-06-70\r\n"
         "Modem                  : USR\r\n"
         "Heard of us            : A friend\r\n"
         "Hobby                  : Chess\r\n"
         "Are you a SysOp        : " + isSysop + "\r\n"
         "BBS name               : " + bbs + "\r\n"
         "Online Hrs             : " + hours + "\r\n"
         "Number of BBS          : " + bbsPhone + "\r\n"
         "Node/point             : " + nodes + "\r\n";
}

TEST_F(DoorFlow, VisitingSysopIsStoredAndUpgraded) {
  CfgFile cfg;
  Install(&cfg);
  DoorProcess p = Start();
  FillScreen1(p);
  FillSysop(p);
  ASSERT_TRUE(p.ReadUntil("Thank's ", kWait)) << p.Received();
  EXPECT_EQ(p.Wait(kWait), 0) << p.Stderr();

  Bytes ei = ExitInfoBytes();
  EXPECT_EQ(U16At(ei, off::kSecurityLevel), 50);
  // A1 A2 set; B3 set and cleared again; D8 set.
  EXPECT_EQ(U8At(ei, off::kAccessFlags + 0), 0x03);
  EXPECT_EQ(U8At(ei, off::kAccessFlags + 1), 0x00);
  EXPECT_EQ(U8At(ei, off::kAccessFlags + 2), 0x00);
  EXPECT_EQ(U8At(ei, off::kAccessFlags + 3), 0x80);
  EXPECT_EQ(PStrAt(ei, off::kAddressLine1), "Main Street 1");
  EXPECT_EQ(PStrAt(ei, off::kAddressLine2), "1234AB");
  EXPECT_EQ(PStrAt(ei, off::kAddressLine3), "Amsterdam");

  Bytes dat = Dat();
  ASSERT_EQ(dat.size(), 720u);
  Bytes expect(720, 0);
  const char* fields[15] = {"John Doe", "Main Street 1", "1234AB", "Amsterdam", "020-7654321",
                            "020-1234567", "05-06-70", "", "USR", "A friend", "Chess", "J",
                            "My BBS", "2:512/1", "24 hours"};
  for (size_t k = 0; k < 15; ++k) PokePStr(expect, 48 * k, 47, fields[k]);
  EXPECT_EQ(dat, expect);

  EXPECT_EQ(Lst(), ExpectedBlock("J", "My BBS", "24 hours", "020-1234567", "2:512/1"));
}

TEST_F(DoorFlow, SecondPassUsesStoredAnswersAndOverwritesInPlace) {
  CfgFile cfg;
  Install(&cfg);
  {
    DoorProcess p = Start();
    FillScreen1(p);
    FillSysop(p);
    ASSERT_EQ(p.Wait(kWait), 0);
  }
  // The BBS's record changed meanwhile; the door's stored answers win.
  node_.exitInfo.userCity = "Rotterdam";
  node_.exitInfo.securityLevel = 10;
  DoorProcess p = Start();
  ASSERT_TRUE(p.ReadUntil(kScreen1, kWait));
  p.ReadFor(100);
  VtermScreen screen;
  screen.Feed(p.Received());
  EXPECT_EQ(screen.RowText(6).substr(25, 9), "Amsterdam");
  EXPECT_EQ(screen.RowText(10).substr(25, 3), "USR");
  // Keep everything on screen 1, answer N to the sysop question this time.
  p.Send("\r\r\r\r\r\r\r\r\rJ\r");
  At(p, kScreen2, "N\r");
  EXPECT_EQ(p.Wait(kWait), 0);
  EXPECT_EQ(Dat().size(), 720u);
  EXPECT_EQ(Field(Dat(), 0, 3), "Amsterdam");
  EXPECT_EQ(Field(Dat(), 0, 11), "N");
  const std::string first = ExpectedBlock("J", "My BBS", "24 hours", "020-1234567", "2:512/1");
  EXPECT_EQ(Lst(), first + ExpectedBlock("N", "My BBS", "24 hours", "020-1234567", "2:512/1"));
  Bytes ei = ExitInfoBytes();
  EXPECT_EQ(U16At(ei, off::kSecurityLevel), 20);
  EXPECT_EQ(U8At(ei, off::kAccessFlags + 0), 0x05);  // A1 A3 for a normal caller
  EXPECT_EQ(U8At(ei, off::kAccessFlags + 1), 0x04);  // B3 kept
}

TEST_F(DoorFlow, AnotherBbsNameGivesASecondRecord) {
  CfgFile cfg;
  Install(&cfg);
  {
    DoorProcess p = Start();
    FillScreen1(p);
    At(p, kScreen2, "N\r");
    ASSERT_EQ(p.Wait(kWait), 0);
  }
  node_.exitInfo.userName = "Jane Roe";
  DoorProcess p = Start();
  FillScreen1(p);
  At(p, kScreen2, "N\r");
  ASSERT_EQ(p.Wait(kWait), 0);
  Bytes dat = Dat();
  ASSERT_EQ(dat.size(), 1440u);
  EXPECT_EQ(Field(dat, 0, 0), "John Doe");
  EXPECT_EQ(Field(dat, 1, 0), "Jane Roe");
}

TEST_F(DoorFlow, IncompleteQuestionnaireIsRefused) {
  CfgFile cfg;
  cfg.admit = "2";
  Install(&cfg);
  DoorProcess p = Start();
  ASSERT_TRUE(p.ReadUntil("Attention", kWait)) << p.Received();
  // Erase the postcode with ^Y, keep the rest.
  At(p, kScreen1, "\r\r\x19\r\r\r\r\r\r\rJ\r");
  At(p, kScreen2, "N\r");
  ASSERT_TRUE(p.ReadUntil("not allowed to get entry", kWait)) << p.Received();
  EXPECT_EQ(p.Wait(kWait), 4);
  // The line was closed by the door: nothing more arrives, the peer sees EOF.
  EXPECT_FALSE(fs::exists(node_.DoorDir() + "/USERS.LST"));
  EXPECT_TRUE(Dat().empty());
  Bytes ei = ExitInfoBytes();
  EXPECT_EQ(U16At(ei, off::kSecurityLevel), 10);
  EXPECT_EQ(U8At(ei, off::kAccessFlags + 0), 0x00);
  EXPECT_EQ(U8At(ei, off::kAccessFlags + 1), 0x04);
}

// Types the passwords one prompt after the other.
void TypePasswords(DoorProcess& p, const std::vector<std::string>& tries) {
  for (const std::string& pw : tries) {
    ASSERT_TRUE(p.ReadUntil("Password : ", kWait)) << p.Received();
    p.ClearReceived();
    p.Send(pw + "\r");
    if (&pw != &tries.back()) {
      ASSERT_TRUE(p.ReadUntil("Again ...", kWait)) << p.Received();
    }
  }
}

TEST_F(DoorFlow, PasswordInOtherCaseAfterTwoWrongOnes) {
  CfgFile cfg;
  cfg.askPassword = "Y";
  cfg.admit = "2";
  Install(&cfg);
  DoorProcess p = Start();
  FillScreen1(p);
  At(p, kScreen2, "N\r");
  TypePasswords(p, {"wrong", "nope", "sEcReT"});
  ASSERT_TRUE(p.ReadUntil("Thank's ", kWait)) << p.Received();
  EXPECT_EQ(p.Wait(kWait), 0);
  EXPECT_EQ(U16At(ExitInfoBytes(), off::kSecurityLevel), 20);
  // Neither the typed text nor the checksum lands in the door's files.
  EXPECT_EQ(Lst().find("ecReT"), std::string::npos);
  const Bytes dat = Dat();
  ASSERT_EQ(dat.size(), 720u);
  EXPECT_EQ(std::string(dat.begin(), dat.end()).find("ecReT"), std::string::npos);
}

// Keys that a password given at logon cannot hold: an extended key (a
// cursor or editing key, a NUL pair) stores nothing and shows no star, and
// Backspace as a Unix terminal sends it (DEL) corrects a typo. One attempt
// only: a key that stayed in the password would be refused.
TEST_F(DoorFlow, ExtendedKeysStayOutOfThePasswordAndBackspaceCorrectsIt) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string typed;
  };
  const Case cases[] = {
      {"cursor and delete keys of an ANSI terminal", {}, "SE\x1b[ACR\x1b[3~E\x1b[DT"},
      {"a NUL pair and the Delete key of a DOS terminal (DEL)", {}, std::string("SEC\0\x48RE\x7fT", sizeof "SEC\0\x48RE\x7fT" - 1)},
      {"a UTF-8 caller corrects with Backspace (DEL)", {{"DOOR_CHARSET", "utf8"}}, "SECRW\x7f\x7fRET"},
      {"DEL set to Backspace for a code page 437 caller", {{"DOOR_DEL", "backspace"}}, "SECX\x7fRET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node("kerfal");
    node.exitInfo = node_.exitInfo;
    CfgFile cfg;
    cfg.askPassword = "Y";
    cfg.admit = "2";
    cfg.tries = "1";
    InstallIn(node, &cfg);
    node.WriteFiles();
    RunOptions o = CallerAtFastTime();
    o.env = c.env;
    DoorProcess p = node.Run(o);
    FillScreen1(p);
    At(p, kScreen2, "N\r");
    ASSERT_TRUE(p.ReadUntil("Password : ", kWait)) << p.Received();
    p.Send(c.typed);
    ASSERT_TRUE(p.ReadUntilCount("*", 6, kWait)) << p.Received();
    p.ReadFor(100);
    VtermScreen s;
    if (c.env.count("DOOR_CHARSET"))
      s.FeedUtf8(p.Received());
    else
      s.Feed(p.Received());
    EXPECT_EQ(s.RowText(8).substr(0, 21), "  Password : ******  ");
    p.Send("\r");
    ASSERT_TRUE(p.ReadUntil("Thank's ", kWait)) << p.Received();
    EXPECT_EQ(p.Wait(kWait), 0);
    EXPECT_EQ(U16At(ReadFileBytes(node.InNode("EXITINFO.BBS")), off::kSecurityLevel), 20);
  }
}

// A BBS terminal program (code page 437) whose name decides nothing: the
// door asks the terminal itself, and the terminal answers as an 8-bit
// terminal does, its cursor two columns on for the test's two bytes. After
// the test and its erasure the caller gets exactly the bytes of a call with
// DOOR_CHARSET=cp437, which are those the door always sent; so does a
// terminal that does not answer at all.
TEST_F(DoorFlow, CodePage437TerminalGetsTheBytesOfACodePage437CallAfterTheTest) {
  struct Case {
    const char* name;
    bool telnet;
    const char* terminalType;  // the telnet answer; nullptr: none
    std::string answers;       // to the test's two requests
    std::string erase;         // what the door then sends
  };
  const std::string probe = "\x1b[6n\xC3\xA9\x1b[6n";
  const Case cases[] = {
      {"telnet, ANSI, answering as an 8-bit terminal", true, "ANSI", "\x1b[1;1R\x1b[1;3R", "\x1b[1;1H  \x1b[1;1H"},
      {"telnet refusing its type, answering", true, nullptr, "\x1b[12;40R\x1b[12;42R", "\x1b[12;40H  \x1b[12;40H"},
      {"a socket without telnet, answering", false, nullptr, "\x1b[24;1R\x1b[24;3R", "\x1b[24;1H  \x1b[24;1H"},
      {"a socket without telnet, silent", false, nullptr, "", "\b\b  \b\b"},
  };
  auto call = [this, &probe](const Case* c) {
    Node node("kerfal");
    node.exitInfo = node_.exitInfo;
    CfgFile cfg;
    InstallIn(node, &cfg);
    node.WriteFiles();
    RunOptions o = CallerAtFastTime();
    o.telnet = c && c->telnet;
    if (!c) o.env["DOOR_CHARSET"] = "cp437";
    DoorProcess p = node.Run(o);
    if (c && c->telnet) {
      EXPECT_TRUE(p.ReadUntil("\xFF\xFD\x18", kWait)) << p.Received();  // DO TERMINAL-TYPE
      if (c->terminalType) {
        p.Send("\xFF\xFB\x18");
        EXPECT_TRUE(p.ReadUntil("\xFF\xFA\x18\x01\xFF\xF0", kWait)) << p.Received();  // SEND
        p.Send(std::string("\xFF\xFA\x18\x00", 4) + c->terminalType + "\xFF\xF0");
      } else {
        p.Send("\xFF\xFC\x18");  // WONT
      }
    }
    if (c) {
      EXPECT_TRUE(p.ReadUntil(probe, kWait)) << p.Received();
      p.Send(c->answers);
    }
    EXPECT_TRUE(p.ReadUntil(kScreen1, kWait)) << p.Received();
    p.Send("\r\r\r\r\r\rUSR\rA friend\rChess\rJ\r");
    EXPECT_TRUE(p.ReadUntil(kScreen2, kWait)) << p.Received();
    p.Send("N\r");
    EXPECT_EQ(p.Wait(kWait), 0);
    return WithoutTelnet(p.Received());
  };
  const std::string cp437 = call(nullptr);
  EXPECT_NE(cp437.find("Thank"), std::string::npos) << cp437;
  // The fills and boxes are code page 437 bytes, no UTF-8; nothing was asked.
  EXPECT_NE(cp437.find_first_of("\xB0\xB1\xB2\xC4\xCD\xFA"), std::string::npos);
  EXPECT_EQ(cp437.find("\xE2\x96"), std::string::npos);
  EXPECT_EQ(cp437.find("\x1b[6n"), std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = call(&c);
    ASSERT_EQ(got.substr(0, probe.size() + c.erase.size()), probe + c.erase);
    EXPECT_EQ(got.substr(probe.size() + c.erase.size()), cp437);
  }
}

// An AVATAR caller's fields are drawn with the AVATAR repeat (^Y ░ n). A
// code page 437 caller gets the command; a UTF-8 caller gets that many ░
// instead, since its terminal could not read the character's three bytes
// inside the command: the same shades in all, and no ^Y of anything but
// ASCII.
TEST_F(DoorFlow, AvatarFieldFillsPerCharacterSet) {
  const std::string kLight = "\xE2\x96\x91";  // ░ in UTF-8
  auto call = [this](const char* charset) {
    Node node("kerfal");
    node.exitInfo = node_.exitInfo;
    node.exitInfo.userAttributes = 0;
    node.exitInfo.userAttributes2 = 2;  // AVATAR
    CfgFile cfg;
    InstallIn(node, &cfg);
    node.WriteFiles();
    RunOptions o = CallerAtFastTime();
    o.env["DOOR_CHARSET"] = charset;
    DoorProcess p = node.Run(o);
    EXPECT_TRUE(p.ReadUntil(kScreen1, kWait)) << p.Received();
    p.Send("\r\r\r\r\r\rUSR\rA friend\rChess\rJ\r");
    EXPECT_TRUE(p.ReadUntil(kScreen2, kWait)) << p.Received();
    p.Send("N\r");
    EXPECT_EQ(p.Wait(kWait), 0);
    return p.Received();
  };
  const std::string cp437 = call("cp437"), utf8 = call("utf8");
  // The shades the code page 437 caller's terminal draws: ░ bytes, and n
  // for each ^Y ░ n.
  size_t shades = 0, repeats = 0;
  for (size_t i = 0; i < cp437.size(); ++i) {
    if (cp437[i] == '\x19' && i + 2 < cp437.size()) {
      if (cp437[i + 1] == '\xB0') shades += uint8_t(cp437[i + 2]), ++repeats;
      i += 2;
    } else if (cp437[i] == '\xB0') {
      ++shades;
    }
  }
  EXPECT_GT(repeats, 0u) << "no field was drawn with the repeat";
  EXPECT_EQ(cp437.find("\xE2\x96"), std::string::npos);
  size_t lights = 0;
  for (size_t at = utf8.find(kLight); at != std::string::npos; at = utf8.find(kLight, at + 1)) ++lights;
  EXPECT_EQ(lights, shades);
  for (size_t at = utf8.find('\x19'); at != std::string::npos; at = utf8.find('\x19', at + 1))
    EXPECT_LT(uint8_t(utf8[at + 1]), 0x80) << "a repeat of " << int(uint8_t(utf8[at + 1]));
}

// A setting the door does not know is named in the BBS log, and the call
// goes on with the default.
TEST_F(DoorFlow, UnknownTerminalSettingsAreLoggedAndTheDefaultsUsed) {
  Install(nullptr);
  node_.config.logFileName = node_.SystemDir() + "/RA.LOG";
  node_.WriteFiles();
  RunOptions o = CallerAtFastTime();
  o.env = {{"DOOR_CHARSET", "latin1"}, {"DOOR_DEL", "bs"}};
  DoorProcess p = node_.Run(o);
  EXPECT_EQ(p.Wait(kWait), 3);  // no KERFAL.CFG: the door ends after its start-up
  const std::string log = ReadFileText(node_.SystemDir() + "/" + FindCaseless(node_.SystemDir(), "RA.LOG"));
  EXPECT_NE(log.find("DOOR_CHARSET is \"latin1\", which is none of cp437, utf8 and auto: auto is used."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("DOOR_DEL is \"bs\", which is neither delete nor backspace: the default is used."),
            std::string::npos)
      << log;
  // Without a sysop's terminal the same lines go to standard error.
  EXPECT_NE(p.Stderr().find("DOOR_CHARSET is \"latin1\""), std::string::npos) << p.Stderr();
}

TEST_F(DoorFlow, ThreeWrongPasswordsAreRefused) {
  CfgFile cfg;
  cfg.askPassword = "J";
  cfg.admit = "2";
  Install(&cfg);
  DoorProcess p = Start();
  FillScreen1(p);
  At(p, kScreen2, "N\r");
  TypePasswords(p, {"wrong", "nope", "secrets"});
  ASSERT_TRUE(p.ReadUntil("not allowed to get entry", kWait)) << p.Received();
  EXPECT_EQ(p.Wait(kWait), 4);
  EXPECT_EQ(U16At(ExitInfoBytes(), off::kSecurityLevel), 10);
}

TEST_F(DoorFlow, ScreenOneShowsFillsAndDefaultsAtTheirPlaces) {
  CfgFile cfg;
  cfg.col[2] = 40;  // postcode elsewhere, to see that positions are read
  cfg.row[2] = 20;
  Install(&cfg);
  DoorProcess p = Start();
  ASSERT_TRUE(p.ReadUntil(kScreen1, kWait));
  p.ReadFor(150);
  VtermScreen s;
  s.Feed(p.Received());
  const std::string fill = "\xB0";
  auto cells = [&s](int col, int row, int n) { return s.RowText(row).substr(size_t(col - 1), size_t(n)); };
  auto fills = [&fill](int n) {
    std::string f;
    for (int i = 0; i < n; ++i) f += fill;
    return f;
  };
  EXPECT_EQ(cells(2, 3, 4), "Name");
  EXPECT_EQ(cells(26, 3, 35), "John Doe" + fills(27));
  EXPECT_EQ(cells(26, 4, 36), "Main Street 1" + fills(22) + " ");  // 35 cells for 30 characters
  EXPECT_EQ(cells(40, 20, 8), "1234AB" + fills(1) + " ");
  EXPECT_EQ(cells(26, 5, 7), "       ");
  EXPECT_EQ(cells(26, 6, 31), "Amsterdam" + fills(21) + " ");
  EXPECT_EQ(cells(26, 7, 12), "020-7654321 ");
  EXPECT_EQ(cells(26, 8, 9), "05-06-70 ");
  for (int row : {10, 11, 12}) EXPECT_EQ(cells(26, row, 45), fills(44) + " ") << row;
  EXPECT_EQ(cells(26, 14, 2), "  ");  // the confirmation has no fill
  // The cursor waits just after the name.
  EXPECT_EQ(s.CursorX(), 34);
  EXPECT_EQ(s.CursorY(), 3);
}

TEST_F(DoorFlow, LanguageThreeShowsNoTextsAndAdmitsEveryone) {
  CfgFile cfg;
  cfg.language = "3";
  cfg.admit = "2";
  Install(&cfg);
  DoorProcess p = Start();
  std::string seen;
  // The telephone erased: incomplete, but with no text to refuse with the
  // door lets the caller in.
  ASSERT_TRUE(p.ReadUntil(kScreen1, kWait));
  seen += p.Received();
  At(p, kScreen1, "\r\r\r\r\x19\r\r\r\r\rJ\r");
  At(p, kScreen2, "N\r");
  EXPECT_EQ(p.Wait(kWait), 0);
  seen += p.Received();
  for (const char* text : {"Attention", "Mededeling", "Sorry", "Thank", "Bedankt", "Password", "Paswoord"})
    EXPECT_EQ(seen.find(text), std::string::npos) << text;
  const std::string lst = Lst();
  EXPECT_NE(lst.find("\r\n\r\n: John Doe\r\n: Main Street 1\r\n"), std::string::npos) << lst;
  EXPECT_NE(lst.find("\r\n: \r\n"), std::string::npos);  // the erased telephone
  EXPECT_EQ(U16At(ExitInfoBytes(), off::kSecurityLevel), 20);
}

TEST_F(DoorFlow, LanguageTextsOfACompletePass) {
  struct Case {
    const char* language;
    const char* notice;
    const char* thanks;
    const char* level;
    const char* nameLine;
  } cases[] = {
      {"1", "  .... Mededeling ....", "Bedankt ", "Je hebt nu level 20", "Naam                   : John Doe\r\n"},
      {"2", "    .... Attention ....", "Thank's ", "Your level  =    20 ", "Name                   : John Doe\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    Node node("kerfal");
    node.exitInfo = node_.exitInfo;
    CfgFile cfg;
    cfg.language = c.language;
    cfg.admit = "2";
    InstallIn(node, &cfg);
    DoorProcess p = StartIn(node);
    ASSERT_TRUE(p.ReadUntil(c.notice, kWait)) << p.Received();
    At(p, kScreen1, "\r\r\r\r\r\r\r\r\rJ\r");
    At(p, kScreen2, "N\r");
    ASSERT_TRUE(p.ReadUntil(c.thanks, kWait)) << p.Received();
    ASSERT_TRUE(p.ReadUntil(c.level, kWait)) << p.Received();
    EXPECT_EQ(p.Wait(kWait), 0);
    const std::string lst = ReadFileText(node.DoorDir() + "/USERS.LST");
    EXPECT_NE(lst.find(c.nameLine), std::string::npos) << lst;
  }
}

// The rows of a double-line box from column 12 of row 4: inner cells wide,
// inner rows high, each text placed at its column and row.
struct BoxText {
  int col, row;
  std::string text;
};
std::vector<std::string> BoxRows(int inner, int rows, const std::vector<BoxText>& texts) {
  std::vector<std::string> out;
  out.push_back(std::string(11, ' ') + "\xC9" + std::string(size_t(inner), '\xCD') + "\xBB");
  for (int r = 0; r < rows; ++r)
    out.push_back(std::string(11, ' ') + "\xBA" + std::string(size_t(inner), ' ') + "\xBA");
  out.push_back(std::string(11, ' ') + "\xC8" + std::string(size_t(inner), '\xCD') + "\xBC");
  for (const BoxText& t : texts) out[size_t(t.row - 4)].replace(size_t(t.col - 1), t.text.size(), t.text);
  for (std::string& l : out) l.resize(80, ' ');
  return out;
}

void ExpectBox(const VtermScreen& s, const std::vector<std::string>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(s.RowText(int(4 + i)), rows[i]) << "row " << 4 + i;
  const int last = int(rows.back().find_last_not_of(' ')) + 1;
  EXPECT_EQ(s.Foreground(12, 4), 9);                             // top left corner
  EXPECT_EQ(s.Foreground(last, 4 + int(rows.size()) - 1), 9);  // bottom right corner
}

TEST_F(DoorFlow, NoticeRefusalAndThanksBoxesCellForCell) {
  const std::vector<BoxText> dutchNotice = {
      {15, 5, "  .... Mededeling ....   .... Mededeling ....  "},
      {15, 6, "  Als u niet alle vragen heeft beantwoord, zal "},
      {15, 7, "  u niet worden toegelaten op het BBS.         "},
      {15, 8, "  U zult dan weer opnieuw moeten inloggen.     "},
      {45, 10, "De SysOp"}};
  const std::vector<BoxText> englishNotice = {
      {15, 5, "    .... Attention ....   .... Attention ....    "},
      {15, 6, " When you not answered all the questions, you    "},
      {15, 7, " will not allowed to this BBS.                   "},
      {15, 8, " You should loggon again.                        "},
      {45, 10, "The SysOp"}};
  const std::vector<BoxText> dutchThanks = {{18, 6, "Bedankt John Doe"},
                                            {18, 8, "voor het invullen van de vragen"},
                                            {18, 10, "Je hebt nu level 20"},
                                            {45, 13, "De SysOp"}};
  const std::vector<BoxText> englishRefusal = {
      {15, 5, "Sorry, but you hav noy answered all the questions"},
      {15, 6, "So, you are not allowed to get entry to the BBS."},
      {15, 7, "Please when you come here next time please"},
      {15, 8, "answer all the questions..."},
      {45, 10, "De SysOp"}};
  struct Case {
    const char* language;
    const char* screen1Keys;  // the second keeps the postcode erased
    std::vector<std::string> notice, end;
    const char* noticeMarker;  // the signature of the notice
    const char* endMarker;     // the last text of the end box
    int exitCode;
  } cases[] = {
      {"1", "\r\r\r\r\r\r\r\r\rJ\r", BoxRows(53, 6, dutchNotice), BoxRows(50, 10, dutchThanks),
       "De SysOp", "level 20\r\n", 0},
      {"2", "\r\r\x19\r\r\r\r\r\r\rJ\r", BoxRows(53, 6, englishNotice), BoxRows(53, 6, englishRefusal),
       "The SysOp", "the questions...", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    Node node("kerfal");
    node.exitInfo = node_.exitInfo;
    CfgFile cfg;
    cfg.language = c.language;
    cfg.admit = "2";
    InstallIn(node, &cfg);
    DoorProcess p = StartIn(node);
    ASSERT_TRUE(p.ReadUntil(c.noticeMarker, kWait)) << p.Received();
    {
      VtermScreen s;
      s.Feed(p.Received());
      ExpectBox(s, c.notice);
      EXPECT_EQ(s.Foreground(15, 5), 12);
    }
    p.ClearReceived();
    At(p, kScreen1, c.screen1Keys);
    At(p, kScreen2, "N\r");
    ASSERT_TRUE(p.ReadUntil(c.endMarker, kWait)) << p.Received();
    {
      VtermScreen s;
      s.Feed(p.Received());
      ExpectBox(s, c.end);
      if (c.exitCode == 0) {
        EXPECT_EQ(s.Foreground(26, 6), 15);  // the caller's name
      }
    }
    EXPECT_EQ(p.Wait(kWait), c.exitCode);
  }
}

TEST_F(DoorFlow, MissingConfigurationEndsWithCodeThree) {
  Install(nullptr);
  node_.WriteFiles();
  // An old time on EXITINFO.BBS shows that the door wrote it back.
  fs::last_write_time(node_.InNode("EXITINFO.BBS"), fs::file_time_type::clock::now() - std::chrono::hours(48));
  const auto before = fs::last_write_time(node_.InNode("EXITINFO.BBS"));
  DoorProcess p = Start();
  ASSERT_TRUE(p.ReadUntil("There is no KERFAL.CFG", kWait)) << p.Received();
  EXPECT_EQ(p.Wait(kWait), 3);
  EXPECT_NE(fs::last_write_time(node_.InNode("EXITINFO.BBS")), before);
  EXPECT_EQ(U16At(ExitInfoBytes(), off::kSecurityLevel), 10);
}

TEST_F(DoorFlow, LetterOnANumberLineIsError106) {
  CfgFile cfg;
  cfg.admit = "X";
  Install(&cfg);
  DoorProcess p = Start();
  EXPECT_EQ(p.Wait(kWait), 106);
  EXPECT_EQ(U16At(ExitInfoBytes(), off::kSecurityLevel), 10);
}

// What a crash left at the ends of KERFAL.DAT and USERS.LST (a part of a
// record, a line without its end) stops no caller: the torn bytes go to
// KERFAL.DAT.torn beside the file, the list's last line is ended, each is
// logged, and the call goes on as usual.
TEST_F(DoorFlow, TornEndsOfTheAnswerFilesAreSetAsideAndTheCallGoesOn) {
  CfgFile cfg;
  Install(&cfg);
  node_.config.logFileName = node_.InSystem("RA.LOG");
  Bytes other(720, 0);
  PokePStr(other, 0, 47, "Piet Pietersen");
  Bytes torn = other;
  for (int i = 0; i < 100; ++i) torn.push_back(uint8_t(0x80 + i));
  WriteFileBytes(node_.DoorDir() + "/KERFAL.DAT", torn);
  const std::string cut = std::string(70, '-') + "\r\n\r\nName                   : Piet Pi";
  WriteFileText(node_.DoorDir() + "/USERS.LST", cut);
  const mode_t mask = umask(022);
  DoorProcess p = Start();
  umask(mask);
  FillScreen1(p);
  FillSysop(p);
  EXPECT_EQ(p.Wait(kWait), 0) << p.Stderr();
  EXPECT_EQ(U16At(ExitInfoBytes(), off::kSecurityLevel), 50);

  const Bytes dat = ReadFileBytes(node_.DoorDir() + "/KERFAL.DAT");
  ASSERT_EQ(dat.size(), 1440u);
  EXPECT_TRUE(std::equal(other.begin(), other.end(), dat.begin()));
  EXPECT_EQ(Field(dat, 1, 0), "John Doe");
  const std::string aside = node_.DoorDir() + "/KERFAL.DAT.torn";
  EXPECT_EQ(ReadFileBytes(aside), Bytes(torn.begin() + 720, torn.end()));
  EXPECT_EQ(fs::status(aside).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Lst(), cut + "\r\n" + ExpectedBlock("J", "My BBS", "24 hours", "020-1234567", "2:512/1"));
  const std::string log = ReadFileText(node_.InSystem("RA.LOG"));
  EXPECT_NE(log.find(" KERFAL.DAT ended in a torn record (100 bytes); they were moved to KERFAL.DAT.torn.\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" USERS.LST ended in a torn line (" + std::to_string(cut.size() - 74) +
                     " bytes); it was ended with CR LF before the next block.\r\n"),
            std::string::npos)
      << log;
}

TEST_F(DoorFlow, HangingUpOnScreenTwoStoresNothing) {
  CfgFile cfg;
  Install(&cfg);
  node_.config.logFileName = node_.InSystem("RA.LOG");
  DoorProcess p = Start();
  FillScreen1(p);
  ASSERT_TRUE(p.ReadUntil(kScreen2, kWait));
  p.CloseCaller();
  EXPECT_EQ(p.Wait(kWait), 0);
  EXPECT_NE(ReadFileText(node_.InSystem("RA.LOG")).find("Carrier lost."), std::string::npos)
      << ReadFileText(node_.InSystem("RA.LOG"));
  EXPECT_TRUE(Dat().empty());
  EXPECT_FALSE(fs::exists(node_.DoorDir() + "/USERS.LST"));
  Bytes ei = ExitInfoBytes();
  EXPECT_EQ(U16At(ei, off::kSecurityLevel), 10);
  EXPECT_EQ(U8At(ei, off::kAccessFlags + 1), 0x04);
  EXPECT_EQ(PStrAt(ei, off::kAddressLine1), "Main Street 1");
}

TEST_F(DoorFlow, CursorKeysEscAndNoOnTheSysopScreens) {
  CfgFile cfg;
  Install(&cfg);
  DoorProcess p = Start();
  // Up from the name wraps to the confirmation; N and Enter go back to the
  // name; Esc stays in it; the new name replaces the default; up twice
  // from the address wraps again to the confirmation.
  At(p, kScreen1, "\x1b[AN\r\x1bJane\r\x1b[A\x1b[AJ\r");
  At(p, kScreen2, "J\r");
  // No on screen 3: the BBS fields are blanked and screen 2 comes back.
  At(p, kScreen3, "Board\r\r\r\rN\r");
  ASSERT_TRUE(p.ReadUntil(kScreen2, kWait)) << p.Received();
  p.ReadFor(100);
  VtermScreen s;
  s.Feed(p.Received());
  EXPECT_EQ(s.RowText(7).substr(53, 15), std::string(15, ' '));  // "erase-me-please" gone
  EXPECT_EQ(s.RowText(14).substr(21, 28), kScreen2);
  EXPECT_EQ(s.RowText(16).substr(19, 36), std::string(36, ' '));
  p.Send("N\r");
  EXPECT_EQ(p.Wait(kWait), 0);
  Bytes dat = Dat();
  ASSERT_EQ(dat.size(), 720u);
  EXPECT_EQ(Field(dat, 0, 0), "Jane");
  EXPECT_EQ(Field(dat, 0, 11), "N");
  EXPECT_EQ(Field(dat, 0, 12), "Board");  // typed answers are kept
  EXPECT_EQ(U16At(ExitInfoBytes(), off::kSecurityLevel), 20);
}

TEST_F(DoorFlow, EmptiedSysopAnswerOnScreenThreeComesBackToTheQuestion) {
  CfgFile cfg;
  Install(&cfg);
  DoorProcess p = Start();
  FillScreen1(p);
  At(p, kScreen2, "J\r");
  // Up from the BBS name to the sysop question, the J taken back, Enter:
  // the door returns to the question and waits there for the answer.
  At(p, kScreen3, "\x1b[A\b\rN\r");
  EXPECT_EQ(p.Wait(kWait), 0) << p.Received();
  Bytes dat = Dat();
  ASSERT_EQ(dat.size(), 720u);
  EXPECT_EQ(Field(dat, 0, 11), "N");
  EXPECT_EQ(U16At(ExitInfoBytes(), off::kSecurityLevel), 20);
}

TEST_F(DoorFlow, NewUserNoticeOnlyWhenConfigured) {
  for (const char* notify : {"Y", "N"}) {
    SCOPED_TRACE(notify);
    Node node("kerfal");
    node.exitInfo = node_.exitInfo;
    node.config.sysopName = "Sysop Name";
    node.config.sysopMsgBoard = 3;
    WriteHudson(node.MsgBaseDir(), HudsonInfo{}, {});
    const auto before = SnapshotDir(node.MsgBaseDir());
    CfgFile cfg;
    cfg.notify = notify;
    InstallIn(node, &cfg);
    DoorProcess p = StartIn(node);
    FillScreen1(p);
    At(p, kScreen2, "N\r");
    ASSERT_EQ(p.Wait(kWait), 0);
    HudsonBase base = ReadHudson(node.MsgBaseDir());
    if (std::string(notify) == "Y") {
      ASSERT_EQ(base.hdr.size(), 1u);
      EXPECT_EQ(base.hdr[0].subject, "NEW NEW NEW NEW");
      EXPECT_EQ(base.hdr[0].whoFrom, "New User");
      EXPECT_EQ(base.hdr[0].board, 3);
      EXPECT_NE(base.Text(base.hdr[0]).find("John Doe  has logged in"), std::string::npos);
    } else {
      EXPECT_EQ(SnapshotDir(node.MsgBaseDir()), before);
    }
  }
}

TEST_F(DoorFlow, PasswordPromptsMoveDownAndStartAgainAtRowEight) {
  CfgFile cfg;
  cfg.askPassword = "Y";
  cfg.tries = "10";
  Install(&cfg);
  DoorProcess p = Start();
  FillScreen1(p);
  At(p, kScreen2, "N\r");
  const char* tries[3] = {"one", "two", "three"};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(p.ReadUntilCount("Password : ", i + 1, kWait)) << p.Received();
    p.Send(std::string(tries[i]) + "\r");
  }
  ASSERT_TRUE(p.ReadUntilCount("Again ...", 3, kWait)) << p.Received();
  ASSERT_TRUE(p.ReadUntilCount("Password : ", 5, kWait)) << p.Received();  // 4th, after the clear
  p.ReadFor(100);
  const std::string all = p.Received();
  {
    // The screen as it stood after the third retry text.
    const size_t third = all.rfind("Again ...") + 9;
    VtermScreen s;
    s.Feed(all.substr(0, third));
    for (int row : {8, 14, 20}) {
      EXPECT_EQ(s.RowText(row).substr(0, 13), "  Password : ") << row;
      EXPECT_EQ(s.RowText(row + 2).substr(0, 11), "  Again ...") << row;
    }
    EXPECT_EQ(s.RowText(8).substr(13, 4), "*** ");
    EXPECT_EQ(s.RowText(20).substr(13, 6), "***** ");  // five stars for "three"
    EXPECT_EQ(s.Cp437At(9, 3), 0xC2);                   // the banner
  }
  VtermScreen s;
  s.Feed(all);
  EXPECT_EQ(s.RowText(8).substr(0, 16), "  Password :    ");
  EXPECT_EQ(s.RowText(14), std::string(80, ' '));
  EXPECT_EQ(s.Cp437At(9, 3), 0xC2);
  EXPECT_EQ(s.CursorY(), 8);
  EXPECT_EQ(s.CursorX(), 14);
  p.Send("secret\r");
  ASSERT_TRUE(p.ReadUntil("Thank's ", kWait)) << p.Received();
  EXPECT_EQ(p.Wait(kWait), 0);
  EXPECT_EQ(all.find("three"), std::string::npos);
}

// The status line page goes back in EXITINFO.BBS (byte 2263) as the call
// came with it whenever the door ends before the thank-you; the door's own
// pages (10 for the questionnaire, 1 for the password) are its business.
// After the thank-you the caller page the door shows stays, as ever. (The
// sysop's quit key: tests/startup, at a terminal.)
TEST_F(DoorFlow, AnEarlyEndHandsBackTheStatusLinePageTheCallCameWith) {
  struct Case {
    const char* end;
    uint8_t arrived;
    uint8_t handedBack;
  };
  const Case cases[] = {
      {"a hang-up", 3, 3},      {"a hang-up, no page", 0, 0}, {"a refusal", 5, 5},
      {"the time limit", 3, 3}, {"a terminating signal", 9, 9}, {"through the thank-you", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    const std::string end = c.end;
    Node node("kerfal");
    SetNewCaller(node.exitInfo);
    node.exitInfo.statusLineMode = c.arrived;
    CfgFile cfg;
    if (end == "a refusal") cfg.admit = "2";
    InstallIn(node, &cfg);
    RunOptions o = CallerAtFastTime();
    if (end == "the time limit") {
      node.exitInfo.minutesAllowed = 1;
      o.fakeTime = FakeTime("2024-03-02 12:34:00", "x120");
    }
    node.WriteFiles();
    DoorProcess p = node.Run(o);
    ASSERT_TRUE(p.ReadUntil(kScreen1, kWait)) << p.Received() << p.Stderr();
    int code = 0;
    if (end.starts_with("a hang-up")) {
      p.CloseCaller();
    } else if (end == "a refusal") {
      At(p, kScreen1, "\r\r\x19\r\r\r\r\r\r\rJ\r");
      At(p, kScreen2, "N\r");
      code = 4;
    } else if (end == "a terminating signal") {
      p.Signal(SIGTERM);
    } else if (end == "through the thank-you") {
      FillScreen1(p);
      At(p, kScreen2, "N\r");
      ASSERT_TRUE(p.ReadUntil("Thank's ", kWait)) << p.Received();
    }
    EXPECT_EQ(p.Wait(kWait), code) << p.Stderr();
    EXPECT_EQ(int(U8At(ReadFileBytes(node.InNode("EXITINFO.BBS")), off::kStatusLineMode)), int(c.handedBack));
  }
}

}  // namespace
}  // namespace kf::test
