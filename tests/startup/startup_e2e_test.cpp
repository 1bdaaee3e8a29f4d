// The door start-up and exit run as Remote Access runs a door: kf_testdoor
// copied into a door directory, started in a node directory with the BBS's
// files, its exit code, output and files checked afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "tests/support/node.h"
#include "tests/support/ra_files.h"
#include "tests/support/ral_writer.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

// U+25A0 BLACK SQUARE: code 254 of code page 437 as the sysop sees it.
const std::string kSquare = "\xE2\x96\xA0";
// The shortest script, used where only start-up and exit matter. Tests that need more settings
// copy it first, because the object is const and shared by the tests.
const RunOptions kEnd = [] {
  RunOptions o;
  o.env["KF_TESTDOOR"] = "end";
  return o;
}();

// The script reaches the door in the environment variable KF_TESTDOOR. Steps are separated by
// semicolons and take an argument after a colon, as in "writeln:READY;waitkey".
RunOptions Actions(const std::string& actions) {
  RunOptions o;
  o.env["KF_TESTDOOR"] = actions;
  return o;
}

// All bytes of a written call record except CreatedAt (1307-1312).
Bytes WithoutCreatedAt(Bytes b) {
  // The end iterator is exclusive, so this clears six bytes, 1307 to 1312: the length byte and
  // five characters such as "09:41". A record too short to hold the field is returned unchanged,
  // since filling it would run past its end.
  if (b.size() >= 1313) std::fill(b.begin() + 1307, b.begin() + 1313, 0);
  return b;
}

// Gives a test one node of its own. Tests that loop over cases build a local Node per case
// instead, so that files left by one run cannot influence the next.
class StartupTest : public ::testing::Test {
 protected:
  // Its fields describe the files, so they have to be set before the files are written. Tests that
  // read, lock or replace a file before the run call WriteFiles themselves first; the others go
  // straight to Run.
  Node node_;
};

// The record is compared in full, CreatedAt included. A write-back that changed just the time
// stamp would therefore show up too.
TEST_F(StartupTest, NoConfigRaHaltsAndLeavesTheCallRecordAlone) {
  node_.writeConfig = false;
  node_.WriteFiles();
  Bytes before = ReadFileBytes(node_.InNode("EXITINFO.BBS"));
  DoorProcess p = node_.Run(kEnd);
  // A halt ends with 0, like an orderly end. The exit code cannot tell the two apart, which is why
  // the message on standard error is checked.
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_NE(p.Stderr().find(" " + kSquare + " No BBS system detected, halting !"),
            std::string::npos)
      << p.Stderr();
  EXPECT_EQ(ReadFileBytes(node_.InNode("EXITINFO.BBS")), before);
}

// The single CONFIG.RA lies in the system directory under a lower-case name, so the door has to
// follow the RA variable and find the file whatever its case.
TEST_F(StartupTest, ConfigRaFoundThroughTheRaVariable) {
  node_.writeConfig = false;
  node_.WriteFiles();
  node_.config.WriteTo(node_.InSystem("config.ra"));
  RunOptions o = kEnd;
  o.env["RA"] = node_.SystemDir();
  DoorProcess p = node_.Run(o);
  EXPECT_EQ(p.Wait(), 0) << p.Stderr();
  EXPECT_EQ(p.Stderr().find("No BBS system detected"), std::string::npos) << p.Stderr();
  // The record went through the door and came back.
  Bytes after = ReadFileBytes(node_.InNode("EXITINFO.BBS"));
  // This run uses the real time, and the door stamps CreatedAt when it writes the record back, so
  // that field is masked on both sides.
  EXPECT_EQ(WithoutCreatedAt(after), WithoutCreatedAt(node_.exitInfo.Bytes()));
}

TEST_F(StartupTest, OldRemoteAccessVersionIsIncompatible) {
  // 511 is 0x01FF, high byte 1 and low byte 255, and is refused as too old. The refusal comes
  // before the record is touched, hence the unmasked comparison at the end.
  node_.config.version = 511;
  node_.WriteFiles();
  Bytes before = ReadFileBytes(node_.InNode("EXITINFO.BBS"));
  DoorProcess p = node_.Run(kEnd);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_NE(p.Stderr().find(" " + kSquare + " Incompatible Remote Access version"),
            std::string::npos)
      << p.Stderr();
  EXPECT_EQ(ReadFileBytes(node_.InNode("EXITINFO.BBS")), before);
}

// Separates two failures: a CONFIG.RA that opens but is too short to hold a usable version counts
// as incompatible, while one that cannot be opened counts as no BBS at all and is reported with an
// extra line.
TEST_F(StartupTest, BadConfigRaFiles) {
  struct Case {
    const char* what;
    size_t length;  // bytes of CONFIG.RA kept
    // When true, a directory takes the place of the file and length is not used.
    bool unreadable;
    const char* message;
  } cases[] = {
      {"empty", 0, false, "Incompatible Remote Access version"},
      {"one byte", 1, false, "Incompatible Remote Access version"},
      {"a directory", 0, true, "No BBS system detected, halting !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    // Keeps the name CONFIG.RA free in the node directory, so that the case can put its own file
    // or directory there.
    node.writeConfig = false;
    node.WriteFiles();
    if (c.unreadable) {
      // A directory cannot be read as a file whoever runs the test, whereas permission bits would
      // not stop root.
      fs::create_directory(node.InNode("CONFIG.RA"));
    } else {
      node.config.length = c.length;
      node.config.WriteTo(node.InNode("CONFIG.RA"));
    }
    DoorProcess p = node.Run(kEnd);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_NE(p.Stderr().find(c.message), std::string::npos) << p.Stderr();
    if (c.unreadable) {
      EXPECT_NE(p.Stderr().find(kSquare + " Error opening CONFIG.RA!"), std::string::npos);
    }
  }
}

// A CONFIG.RA locked by another program is treated like a missing one: the open error is reported,
// then the door halts with exit code 0.
TEST_F(StartupTest, LockedConfigRaIsNotOpened) {
  node_.WriteFiles();
  // A write lock needs a descriptor that is open for writing, so O_RDONLY would make the fcntl
  // call below fail.
  int fd = open(node_.InNode("CONFIG.RA").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The zeroed fields matter: start 0 and length 0 cover the whole file however long it grows, and
  // l_pid must be 0 for F_OFD_SETLK.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  // The lock belongs to this open file description, so closing another descriptor of the same file
  // in this process does not drop it, as it would a classic fcntl lock. The call does not wait; a
  // conflict makes it return -1.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  DoorProcess p = node_.Run(kEnd);
  EXPECT_EQ(p.Wait(), 0);
  // Closed after Wait, so that the lock is held for the whole run of the door.
  close(fd);
  EXPECT_NE(p.Stderr().find(kSquare + " Error opening CONFIG.RA!"), std::string::npos);
  EXPECT_NE(p.Stderr().find("No BBS system detected, halting !"), std::string::npos);
}

// Both directories are checked afterwards, because an open that creates missing files would leave
// an empty record in one of them for the BBS to read.
TEST_F(StartupTest, MissingExitInfoStopsWithoutCreatingIt) {
  node_.writeExitInfo = false;
  DoorProcess p = node_.Run(kEnd);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_NE(p.Stderr().find(kSquare + " Error opening EXITINFO.BBS! (READ)"), std::string::npos)
      << p.Stderr();
  EXPECT_FALSE(FileExists(node_.InNode("EXITINFO.BBS")));
  EXPECT_FALSE(FileExists(node_.InSystem("EXITINFO.BBS")));
}

// With an exclusive lock even the first read fails, so the door has no record to give back. The
// full comparison shows that it did not write an empty or stamped one over the original.
TEST_F(StartupTest, LockedExitInfoAtStartIsNotReadNorWritten) {
  node_.WriteFiles();
  Bytes before = ReadFileBytes(node_.InNode("EXITINFO.BBS"));
  int fd = open(node_.InNode("EXITINFO.BBS").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  DoorProcess p = node_.Run(kEnd);
  EXPECT_EQ(p.Wait(), 0);
  close(fd);
  EXPECT_NE(p.Stderr().find("Error opening EXITINFO.BBS! (READ)"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(node_.InNode("EXITINFO.BBS")), before);
}

TEST_F(StartupTest, ExitInfoThatCannotBeWrittenBackAtTheEnd) {
  // Another program reads the file and keeps a shared lock: reading works,
  // writing (deny-write) does not.
  node_.WriteFiles();
  Bytes before = ReadFileBytes(node_.InNode("EXITINFO.BBS"));
  int fd = open(node_.InNode("EXITINFO.BBS").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A shared lock can be taken on a descriptor opened for reading. It lets other readers in and
  // conflicts with an exclusive lock, which is what splits the door's read from its write.
  struct flock fl {};
  fl.l_type = F_RDLCK;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  // The script asks for 4, so the 0 expected next cannot come from the script; it shows that the
  // failed write-back replaces the requested code.
  DoorProcess p = node_.Run(Actions("exit:4"));
  EXPECT_EQ(p.Wait(), 0);  // the failed write-back ends with 0
  close(fd);
  EXPECT_EQ(ReadFileBytes(node_.InNode("EXITINFO.BBS")), before);
  // Without a sysop's terminal the reason goes to standard error, where
  // the BBS keeps what its doors print.
  EXPECT_NE(p.Stderr().find("EXITINFO.BBS (Write)\nPlease check this out and run again.\n"), std::string::npos)
      << p.Stderr();
}

TEST_F(StartupTest, RecordComesBackChangedOnlyInCreatedAt) {
  // Language 1 and status line mode 10 are the values start-up would settle on from 0. Setting
  // them beforehand leaves CreatedAt as the one field that changes, and "00:00" makes its new
  // value visible.
  node_.exitInfo.patternOpaque = true;
  node_.exitInfo.userLanguage = 1;
  node_.exitInfo.statusLineMode = 10;
  node_.exitInfo.createdAt = "00:00";
  node_.WriteFiles();
  WriteFileBytes(node_.InSystem("USERON.BBS"), UserOnFile({{{}, "John Doe", "Johnny", 4, "Town"}}));
  // Contents by path, taken before the run and after USERON.BBS is written, so that a change made
  // by the door shows in the comparison at the end.
  std::map<std::string, Bytes> readOnly;
  for (std::string f : {node_.InNode("CONFIG.RA"), node_.InNode("MODEM.RA"),
                        node_.InNode("DORINFO1.DEF"), node_.InSystem("USERON.BBS")})
    readOnly[f] = ReadFileBytes(f);

  RunOptions o = kEnd;
  // Fixes the stamp to 09:41. Starting at second 00 leaves a full minute for the run before the
  // expected text would become 09:42.
  o.fakeTime = FakeTime("2024-03-01 09:41:00");
  DoorProcess p = node_.Run(o);
  EXPECT_EQ(p.Wait(), 0) << p.Stderr();
  Bytes after = ReadFileBytes(node_.InNode("EXITINFO.BBS"));
  Bytes expected = node_.exitInfo.Bytes();
  PokePStr(expected, off::kCreatedAt, 5, "09:41");
  // The size is asserted first because the loop below indexes both buffers. That loop stops at the
  // first difference, which names one byte instead of printing two whole records.
  ASSERT_EQ(after.size(), kExitInfoBytes);
  for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], expected[i]) << "byte " << i;
  // The files that are only read stay as they were.
  for (const auto& [f, bytes] : readOnly) EXPECT_EQ(ReadFileBytes(f), bytes) << f;
}

// Start-up raises an allowance of 0 to 1, and the raised value, not the original, goes back to the
// BBS.
TEST_F(StartupTest, ZeroMinutesAllowedComesBackAsOne) {
  node_.exitInfo.minutesAllowed = 0;
  DoorProcess p = node_.Run(kEnd);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(U16At(ReadFileBytes(node_.InNode("EXITINFO.BBS")), off::kMinutesAllowed), 1);
}

TEST_F(StartupTest, ShortRecordGrowsToItsFullLength) {
  // Cuts the record to its first 1000 bytes, which places CreatedAt at 1307 wholly in the missing
  // part.
  node_.exitInfo.length = 1000;
  node_.WriteFiles();
  Bytes in = ReadFileBytes(node_.InNode("EXITINFO.BBS"));
  ASSERT_EQ(in.size(), 1000u);
  DoorProcess p = node_.Run(kEnd);
  EXPECT_EQ(p.Wait(), 0) << p.Stderr();
  Bytes out = ReadFileBytes(node_.InNode("EXITINFO.BBS"));
  ASSERT_EQ(out.size(), kExitInfoBytes);
  // This form of std::equal reads as many bytes from out as in holds, so it relies on the size
  // asserted just before.
  EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
  // The missing part is zero, but for CreatedAt and what the start-up
  // settles (at least 1 minute, language 1, no status line page).
  for (size_t i = 1000; i < out.size(); ++i) {
    if (i >= 1307 && i < 1313) continue;
    // The minutes take 16 bits, low byte first, so 1 is stored as 01 00. Just the low byte is
    // excused; the high byte still has to be zero.
    if (i == off::kMinutesAllowed || i == off::kUserLanguage) continue;  // 0 becomes 1
    if (i == off::kStatusLineMode) continue;  // page 0 is stored as 10, no page
    ASSERT_EQ(out[i], 0) << "byte " << i;
  }
}

TEST_F(StartupTest, SingleLineKeepsDropFilesInTheSystemDirectory) {
  node_.config.multiLine = 0;
  // No drop files go into the node directory, so the door can only succeed with those written to
  // the system directory below. The check after the run makes sure it did not create one here.
  node_.writeExitInfo = node_.writeDorInfo = false;
  node_.WriteFiles();
  node_.exitInfo.WriteTo(node_.InSystem("EXITINFO.BBS"));
  node_.dorInfo.WriteTo(node_.InSystem("DORINFO1.DEF"));
  DoorProcess p = node_.Run(kEnd);
  EXPECT_EQ(p.Wait(), 0) << p.Stderr();
  EXPECT_FALSE(FileExists(node_.InNode("EXITINFO.BBS")));
  Bytes after = ReadFileBytes(node_.InSystem("EXITINFO.BBS"));
  EXPECT_EQ(WithoutCreatedAt(after), WithoutCreatedAt(node_.exitInfo.Bytes()));
  EXPECT_NE(PStrAt(after, off::kCreatedAt), node_.exitInfo.createdAt == "" ? "x" : "");
}

TEST_F(StartupTest, DosSystemPathThroughItsDriveInAnyCase) {
  // C:\RA\ is <root>/drive_c/ra on disk, its files in lower case.
  std::string drive = node_.Root() + "/drive_c";
  fs::create_directories(drive + "/ra");
  // The door gets the DOS form of the path, and DOOR_DRIVE_C, set below, says which directory
  // stands for the drive.
  node_.config.systemPath = "C:\\RA\\";
  node_.config.multiLine = 0;
  // The *N in the name becomes the line number, which is 1 in this run, so the log is RA1.LOG.
  node_.config.logFileName = "C:\\RA\\RA*N.LOG";
  node_.writeExitInfo = node_.writeDorInfo = false;
  node_.WriteFiles();
  node_.exitInfo.WriteTo(drive + "/ra/exitinfo.bbs");
  WriteLanguageRa(drive + "/ra/language.ra", {{"English", "C:\\RA\\ENGLISH.RAL", ""}});
  WriteRalFileSparse(drive + "/ra/english.ral", {{1, RalText{}}});
  node_.dorInfo.WriteTo(drive + "/ra/dorinfo1.def");
  // A run-time error ends the door with 100 and writes a log line, so one run exercises the drive
  // mapping for the drop files and for the log.
  RunOptions o = Actions("ioerror");
  o.env["DOOR_DRIVE_C"] = drive;
  DoorProcess p = node_.Run(o);
  EXPECT_EQ(p.Wait(), 100) << p.Stderr();
  Bytes after = ReadFileBytes(drive + "/ra/exitinfo.bbs");
  EXPECT_EQ(WithoutCreatedAt(after), WithoutCreatedAt(node_.exitInfo.Bytes()));
  // Compares the name with its case. An upper-case file next to exitinfo.bbs would mean that the
  // write-back made a second record instead of replacing the one it had read.
  EXPECT_FALSE(ExactFileExists(drive + "/ra/EXITINFO.BBS"));
  // The log went to C:\RA\RA1.LOG.
  EXPECT_NE(ReadFileText(drive + "/ra/RA1.LOG").find("Runtime error 100"), std::string::npos);
}

TEST_F(StartupTest, RunTimeErrorIsLoggedInBothFormatsAndTheRecordWrittenBack) {
  for (uint8_t shortFormat : {0, 1}) {
    SCOPED_TRACE(int(shortFormat));
    Node node;
    node.config.logFileName = node.SystemDir() + "/RA*N.LOG";
    node.config.shortLogFormat = shortFormat;
    node.exitInfo.securityLevel = 20;
    node.WriteFiles();
    // This caller is on line 5 (the last matching record wins).
    WriteFileBytes(node.InSystem("USERON.BBS"),
                   UserOnFile({{{}, "John Doe", "", 3, ""},
                               {{}, "Someone Else", "", 9, ""},
                               {{}, "John Doe", "", 5, ""},
                               {{}, "john doe", "", 7, ""}}));
    RunOptions o = Actions("ioerror");
    // The clock runs on from second 07 while the door starts, so the patterns below accept seconds
    // 07 to 09.
    o.fakeTime = FakeTime("2024-03-01 09:41:07");
    DoorProcess p = node.Run(o);
    EXPECT_EQ(p.Wait(), 100) << p.Stderr();
    std::string log = ReadFileText(node.InSystem("RA5.LOG"));
    // The short format drops the date and the RA05 tag. In the long one the line number is padded
    // to two digits, although the file name has a plain 5. The address may be any hexadecimal
    // digits.
    std::regex line(shortFormat
                        ? "> 09:41:0[7-9]  Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4} within "
                          "door, back to the BBS\\.\r\n"
                        : "> 01-Mar 09:41:0[7-9] RA05 Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4} "
                          "within door, back to the BBS\\.\r\n");
    EXPECT_TRUE(std::regex_search(log, line)) << log;
    // A run-time error must not cost the caller the record: it is still written back, with the
    // time of the end stamped in.
    Bytes after = ReadFileBytes(node.InNode("EXITINFO.BBS"));
    EXPECT_EQ(U16At(after, off::kSecurityLevel), 20);
    EXPECT_EQ(PStrAt(after, off::kCreatedAt), "09:41");
  }
}

// When the write-back succeeds the script's code reaches the BBS unchanged, unlike the locked case
// above, where 4 turns into 0.
TEST_F(StartupTest, ExitCodesOfOrderlyEnds) {
  for (int code : {0, 3, 4}) {
    SCOPED_TRACE(code);
    Node node;
    node.exitInfo.securityLevel = 33;
    DoorProcess p = node.Run(Actions("exit:" + std::to_string(code)));
    EXPECT_EQ(p.Wait(), code) << p.Stderr();
    // The record goes back before the BBS sees the exit code.
    Bytes after = ReadFileBytes(node.InNode("EXITINFO.BBS"));
    EXPECT_EQ(WithoutCreatedAt(after), WithoutCreatedAt(node.exitInfo.Bytes()));
  }
}

// Unlike CONFIG.RA and EXITINFO.BBS, this file is optional. The door reports the failed open,
// carries on, and must not leave a new MODEM.RA in either directory.
TEST_F(StartupTest, MissingModemRaIsReportedAndTheRunGoesOn) {
  node_.writeModem = false;
  DoorProcess p = node_.Run(kEnd);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_NE(p.Stderr().find(kSquare + " Error opening MODEM.RA"), std::string::npos) << p.Stderr();
  EXPECT_FALSE(FileExists(node_.InNode("MODEM.RA")));
  EXPECT_FALSE(FileExists(node_.InSystem("MODEM.RA")));
}

TEST_F(StartupTest, TerminateSignalEndsWithZeroAndWritesTheRecordBack) {
  // Starts with an empty stamp, so that the five characters found at the end prove the record was
  // written after the signal. The time itself is not fixed here, hence the check of its length.
  node_.exitInfo.createdAt = "";
  node_.WriteFiles();
  DoorProcess p = node_.Run(Actions("writeln:READY;waitkey"));
  // A signal before the key wait is seen at the wait's first poll.
  p.ReadFor(100);
  ASSERT_TRUE(p.Signal(SIGTERM));
  // No key is sent, so the signal has to end the key wait; the limit keeps a door that ignores it
  // from hanging the test.
  EXPECT_EQ(p.Wait(5000), 0);
  Bytes after = ReadFileBytes(node_.InNode("EXITINFO.BBS"));
  EXPECT_EQ(PStrAt(after, off::kCreatedAt).size(), 5u);
}

TEST_F(StartupTest, ASecondStartupChecksForTheBbsAgain) {
  struct Case {
    const char* what;
    bool removeConfig;
  } cases[] = {{"CONFIG.RA still there", false}, {"CONFIG.RA gone", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    node.exitInfo.baudRate = 38400;
    node.exitInfo.securityLevel = 44;
    // The key wait holds the door between its first start-up and the second, which gives the test
    // time to remove CONFIG.RA.
    RunOptions o = Actions("writeln:READY;waitkey;startup;writeln:AFTER");
    o.caller = true;
    DoorProcess p = node.Run(o);
    ASSERT_TRUE(p.ReadUntil("READY", 5000)) << p.Received();
    if (c.removeConfig) {
      // Removed after READY has arrived, since the first start-up still needs the file.
      ASSERT_EQ(unlink(node.InNode("CONFIG.RA").c_str()), 0);
    }
    ASSERT_TRUE(p.Send("q"));
    // The caller's line carries code page 437, so the square arrives as the single byte FE, not as
    // the three UTF-8 bytes seen on standard error.
    if (c.removeConfig) {
      // No CONFIG.RA at all: not an old version.
      EXPECT_TRUE(p.ReadUntil(" \xFE No BBS system detected, halting !", 5000)) << p.Received();
      EXPECT_EQ(p.Received().find("Incompatible"), std::string::npos) << p.Received();
    } else {
      EXPECT_TRUE(p.ReadUntil("AFTER", 5000)) << p.Received();
    }
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    // AFTER follows the second start-up in the script, so it appears when that start-up returns
    // and is absent when it halts the door.
    EXPECT_EQ(p.Received().find("AFTER") != std::string::npos, !c.removeConfig) << p.Received();
    // The door had started: the record goes back either way.
    Bytes after = ReadFileBytes(node.InNode("EXITINFO.BBS"));
    EXPECT_EQ(WithoutCreatedAt(after), WithoutCreatedAt(node.exitInfo.Bytes()));
  }
}

TEST_F(StartupTest, TheNodeActivityFileLastsAsLongAsTheDoor) {
  for (uint8_t multiLine : {1, 0}) {
    SCOPED_TRACE(int(multiLine));
    Node node;
    node.config.multiLine = multiLine;
    node.exitInfo.baudRate = 38400;
    node.WriteFiles();
    if (multiLine == 0) {  // one line: the drop files are in the system directory
      node.exitInfo.WriteTo(node.InSystem("EXITINFO.BBS"));
      node.dorInfo.WriteTo(node.InSystem("DORINFO1.DEF"));
    }
    // This caller is on line 2.
    WriteFileBytes(node.InSystem("USERON.BBS"), UserOnFile({{{}, "John Doe", "", 2, ""}}));
    RunOptions o = Actions("writeln:READY;waitkey");
    o.caller = true;
    DoorProcess p = node.Run(o);
    ASSERT_TRUE(p.ReadUntil("READY", 5000)) << p.Received();
    // Read while the door waits for a key, as the file is gone once it ends. Its extension is the
    // line number from USERON.BBS, here 2.
    std::string doing = ReadFileText(node.InSystem("UserDoes.2"));
    EXPECT_EQ(doing, multiLine ? "Using a door created with Zobu v3.00\r\n" : "");
    // Ending by signal checks that the file is removed on that way out as well.
    ASSERT_TRUE(p.Signal(SIGTERM));
    EXPECT_EQ(p.Wait(5000), 0) << p.Stderr();
    EXPECT_FALSE(FileExists(node.InSystem("UserDoes.2")));
  }
}

// ---- the caller's line ----------------------------------------------------

struct PortCase {
  const char* what;
  // 0 marks a local call.
  uint16_t baud;
  std::string userName;
  const char* comLine;  // fourth line of DORINFO1.DEF; nullptr: no file
  const char* variable; // where the caller is put
  bool reached;         // the caller gets the door's text
};

// COMn gives port n-1 in 16 bits: COM2 is 1, while COM0 wraps from 0 to 65535, the same port as
// without DORINFO1.DEF. The variable is named after port + 1, so 65535 leads back to DOOR_COM0.
TEST_F(StartupTest, ThePortComesFromDorInfoAndOnlyRemoteCallsOpenIt) {
  const PortCase cases[] = {
      {"COM2 is port 1", 38400, "John Doe", "COM2", "DOOR_COM2", true},
      {"COM1 is port 0", 38400, "John Doe", "COM1", "DOOR_COM1", true},
      {"COM0 is port 65535", 38400, "John Doe", "COM0", "DOOR_COM0", true},
      {"no DORINFO1.DEF is port 65535", 38400, "John Doe", nullptr, "DOOR_COM0", true},
      {"a local call opens no port", 0, "John Doe", "COM1", "DOOR_COM1", false},
      {"no caller name opens no port", 38400, "", "COM1", "DOOR_COM1", false},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    node.exitInfo.baudRate = c.baud;
    node.exitInfo.userName = c.userName;
    if (c.comLine)
      node.dorInfo.comPort = c.comLine;
    else
      node.writeDorInfo = false;
    RunOptions o = Actions("write:HELLO-CALLER");
    o.caller = true;
    o.comVariable = c.variable;
    DoorProcess p = node.Run(o);
    // The wait ends as soon as the text arrives, so the long limit costs nothing when it is
    // expected. Where silence is expected the limit runs out in full and is kept short.
    EXPECT_EQ(p.ReadUntil("HELLO-CALLER", c.reached ? 5000 : 300), c.reached) << p.Received();
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    Bytes after = ReadFileBytes(node.InNode("EXITINFO.BBS"));
    EXPECT_EQ(WithoutCreatedAt(after), WithoutCreatedAt(node.exitInfo.Bytes()));
  }
}

TEST_F(StartupTest, KeysFromTheCallerReachTheDoor) {
  node_.exitInfo.baudRate = 38400;
  RunOptions o = Actions("waitkey");
  o.caller = true;
  DoorProcess p = node_.Run(o);
  // Sent without waiting for the door to be ready, so a key that arrives during start-up must
  // still be there at the key wait.
  ASSERT_TRUE(p.Send("a"));
  EXPECT_TRUE(p.ReadUntil("[KEY 97]", 5000)) << p.Received();
  // The key wait reports a key by its code and goes on after "a" (97); "q" (113) ends it, and with
  // it the script.
  ASSERT_TRUE(p.Send("q"));
  EXPECT_TRUE(p.ReadUntil("[KEY 113]", 5000)) << p.Received();
  EXPECT_EQ(p.Wait(), 0) << p.Stderr();
}

}  // namespace
}  // namespace kf::test
