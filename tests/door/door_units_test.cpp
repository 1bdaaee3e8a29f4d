// The door's own pieces without a caller: KERFAL.DAT bytes, the USERS.LST
// block, the flag texts, the password checksum and the completeness rules.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/exitinfo.h"
#include "core/frame.h"
#include "door/answerlog.h"
#include "door/answers.h"
#include "door/completeness.h"
#include "door/flow.h"
#include "door/password.h"
#include "door/upgrade.h"
#include "doorcfg/doorcfg.h"
#include "bbsfiles/raconfig.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fault_plan.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

using test::Bytes;

// A fresh door in a temporary home directory, the call record naming the
// caller.
class DoorFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorState();
    ExitInfoModule() = ExitInfoState{};
    Frame().homeDir = dir_.path() + "/";
    ExitInfo().Set(ei::UserName, "Jan Jansen");
    DoorConfig cfg;
    cfg.Language = 2;
    cfg.ExtraQuestions = {"Modem", "Where did you hear of us?", ""};
    SetDoorConfig(cfg);
  }
  void Fill() {
    CallerAnswers& a = Answers();
    a.Name = "Jan Jansen";
    a.Address = "Kerkstraat 1";
    a.Postcode = "1234 AB";
    a.City = "Utrecht";
    a.Phone = "030-1234567";
    a.Birthday = "07-31-70";
    a.Extra1 = "USR";
    a.Extra2 = "A friend";
    a.Extra3 = "";
    a.IsSysop = "J";
    a.BbsName = "The Other Board";
    a.OnlineHours = "24 hours";
    a.BbsPhone = "030-7654321";
    a.NodeAddress = "2:512/1.0";
  }
  std::string Dat() const { return dir_ / "kerfal.dat"; }
  std::string Lst() const { return dir_ / "USERS.LST"; }
  // The exit code of a call that ends the program, or -1 when it returns.
  template <typename F>
  static int EndCode(F f) {
    try {
      f();
    } catch (const ProgramEnd& e) {
      return e.code;
    }
    return -1;
  }

  test::TempDir dir_;
};

// The 48-byte field k of record r of the file, by the test's own reading.
std::string FieldAt(const Bytes& b, size_t r, size_t k) { return test::PStrAt(b, r * 720 + 48 * k); }

TEST_F(DoorFiles, RecordBytesStandAtTheirOffsets) {
  Fill();
  FindCallerRecord();  // creates the empty file
  EXPECT_FALSE(Door().KnownCaller);
  EXPECT_TRUE(test::FileExists(Dat()));
  SaveCallerRecord();
  Bytes b = test::ReadFileBytes(Dat());
  ASSERT_EQ(b.size(), 720u);
  const char* expect[15] = {"Jan Jansen", "Kerkstraat 1", "1234 AB", "Utrecht", "030-1234567",
                            "030-7654321", "07-31-70", "", "USR", "A friend", "", "J",
                            "The Other Board", "2:512/1.0", "24 hours"};
  for (size_t k = 0; k < 15; ++k) {
    EXPECT_EQ(FieldAt(b, 0, k), expect[k]) << "field " << k;
    const size_t len = b[48 * k];
    for (size_t i = 1 + len; i < 48; ++i) ASSERT_EQ(b[48 * k + i], 0) << "filler of field " << k;
  }
}

// The file is read in blocks of many records: the first record with the
// caller's name wins wherever it lies against a block's edge, a twin after
// it is never taken, and a caller who is not there is not found.
TEST_F(DoorFiles, FirstMatchWinsWhereverItLies) {
  struct Case {
    size_t records;
    std::vector<size_t> ours;  // the records that carry the caller's name
    int32_t found;             // -1: not found
  } cases[] = {
      {1, {0}, 0},
      {300, {89}, 89},          // inside the first block
      {300, {90, 91}, 90},      // the first block's last record, its twin just behind
      {300, {91, 92}, 91},      // the second block's first record
      {300, {181, 182}, 181},   // the second block's last, the third's first
      {300, {299}, 299},        // the last record of a short last block
      {273, {272}, 272},        // a file of exactly three blocks
      {300, {}, -1},
      {0, {}, -1},
  };
  for (const Case& c : cases) {
    Bytes file(c.records * 720, 0);
    for (size_t r = 0; r < c.records; ++r) test::PokePStr(file, r * 720, 47, "Caller " + std::to_string(r));
    for (size_t r : c.ours) {
      test::PokePStr(file, r * 720, 47, "Jan Jansen");
      test::PokePStr(file, r * 720 + 48 * 3, 47, "City " + std::to_string(r));
    }
    test::WriteFileBytes(Dat(), file);
    ResetDoorState();
    FindCallerRecord();
    const std::string what = std::to_string(c.records) + " records, expected " + std::to_string(c.found);
    EXPECT_EQ(Door().KnownCaller, c.found >= 0) << what;
    if (c.found < 0) continue;
    EXPECT_EQ(Door().KnownRecordIndex, c.found) << what;
    EXPECT_EQ(Answers().City, "City " + std::to_string(c.found)) << what;
  }
}

TEST_F(DoorFiles, LongValuesAreCutTo47) {
  Fill();
  Answers().NodeAddress = std::string(45, '1');
  Answers().Name = std::string(50, 'N');
  SaveCallerRecord();
  Bytes b = test::ReadFileBytes(Dat());
  EXPECT_EQ(FieldAt(b, 0, 0), std::string(47, 'N'));
  EXPECT_EQ(FieldAt(b, 0, 13), std::string(45, '1'));
}

TEST_F(DoorFiles, KnownCallerIsOverwrittenInPlaceOthersAppended) {
  // Two records written by the test: someone else, then our caller.
  Bytes file(1440, 0);
  test::PokePStr(file, 0, 47, "Piet Pietersen");
  test::PokePStr(file, 720, 47, "Jan Jansen");
  test::PokePStr(file, 720 + 48 * 1, 47, std::string(40, 'a'));  // address, cut to 30
  test::PokePStr(file, 720 + 48 * 2, 47, "9999 ZZ");
  test::PokePStr(file, 720 + 48 * 5, 47, "055-1");
  test::PokePStr(file, 720 + 48 * 11, 47, "Y");
  test::PokePStr(file, 720 + 48 * 12, 47, std::string(40, 'b'));  // BBS name, cut to 35
  test::WriteFileBytes(Dat(), file);
  ExitInfo().Set(ei::AddressLine1, "Old street 5");

  FindCallerRecord();
  EXPECT_TRUE(Door().KnownCaller);
  EXPECT_EQ(Door().KnownRecordIndex, 1);
  EXPECT_EQ(Answers().Address, std::string(30, 'a'));
  EXPECT_EQ(Answers().Postcode, "9999 ZZ");
  EXPECT_EQ(Answers().BbsPhone, "055-1");
  EXPECT_EQ(Answers().BbsName, std::string(35, 'b'));
  EXPECT_EQ(Answers().IsSysop, "");  // asked anew every time
  // The call record keeps its address until the questionnaire is through.
  EXPECT_EQ(ExitInfo().Get(ei::AddressLine1), "Old street 5");

  Answers().City = "Zwolle";
  SaveCallerRecord();
  Bytes b = test::ReadFileBytes(Dat());
  ASSERT_EQ(b.size(), 1440u);
  EXPECT_EQ(FieldAt(b, 0, 0), "Piet Pietersen");
  EXPECT_EQ(FieldAt(b, 1, 3), "Zwolle");

  // Under another BBS name the caller is new: a third record.
  ResetDoorState();
  ExitInfo().Set(ei::UserName, "jan jansen");  // case counts
  FindCallerRecord();
  EXPECT_FALSE(Door().KnownCaller);
  Fill();
  SaveCallerRecord();
  EXPECT_EQ(test::ReadFileBytes(Dat()).size(), 2160u);
}

// The save finds the record again under its exclusive lock: a caller not
// there at the look-up whom another line saved meanwhile (the same caller
// on two lines) keeps one record, the newer answers in it; other callers
// appended meanwhile are left alone, and the record goes after them when
// the caller is still new.
TEST_F(DoorFiles, TheSaveLooksAgainAtWhatOtherLinesAppended) {
  struct Case {
    const char* what;
    std::vector<std::string> appended;  // by other lines after the look-up
    size_t records;                     // afterwards
    size_t ours;                        // the record that holds our answers
  } cases[] = {
      {"another caller appended", {"Piet Pietersen"}, 4, 3},
      {"the same caller appended on another line", {"Piet Pietersen", "Jan Jansen"}, 4, 3},
      {"the same caller, then another", {"Jan Jansen", "Piet Pietersen"}, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetDoorState();
    Bytes file(2 * 720, 0);
    test::PokePStr(file, 0, 47, "Caller 0");
    test::PokePStr(file, 720, 47, "Caller 1");
    test::WriteFileBytes(Dat(), file);
    FindCallerRecord();
    ASSERT_FALSE(Door().KnownCaller);
    for (const std::string& name : c.appended) {
      Bytes rec(720, 0);
      test::PokePStr(rec, 0, 47, name);
      file.insert(file.end(), rec.begin(), rec.end());
    }
    test::WriteFileBytes(Dat(), file);
    Fill();
    Answers().City = "Zwolle";
    SaveCallerRecord();
    const Bytes after = test::ReadFileBytes(Dat());
    ASSERT_EQ(after.size(), c.records * 720);
    EXPECT_EQ(FieldAt(after, c.ours, 0), "Jan Jansen");
    EXPECT_EQ(FieldAt(after, c.ours, 3), "Zwolle");
    size_t named = 0;
    for (size_t r = 0; r < c.records; ++r) named += FieldAt(after, r, 0) == "Jan Jansen" ? 1 : 0;
    EXPECT_EQ(named, 1u);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 1440, file.begin())) << "the records before";
  }
}

TEST_F(DoorFiles, BlockedCallerFileIsNeverRewritten) {
  // A directory in the file's place is not replaced by a new file.
  ASSERT_EQ(mkdir(Dat().c_str(), 0755), 0);
  EXPECT_EQ(EndCode([] { FindCallerRecord(); }), 5);
  rmdir(Dat().c_str());

  if (geteuid() != 0) {
    Bytes one(720, 0);
    test::WriteFileBytes(Dat(), one);
    chmod(Dat().c_str(), 0444);
    EXPECT_EQ(EndCode([] { FindCallerRecord(); }), 5);
    EXPECT_EQ(test::ReadFileBytes(Dat()), one);
    chmod(Dat().c_str(), 0644);
    unlink(Dat().c_str());
  }
}

// ---- faults that heal: a torn end a crash left is set aside (KERFAL.DAT)
// or ended (USERS.LST) and the door goes on; a write that fails part-way
// is undone before the door stops.

// n records, record r named "Caller r" (record 1 is the caller's when
// ours), followed by tail bytes that are no whole record.
Bytes CallerFile(size_t n, const Bytes& tail = {}, bool ours = false) {
  Bytes b(n * 720, 0);
  for (size_t r = 0; r < n; ++r) test::PokePStr(b, r * 720, 47, "Caller " + std::to_string(r));
  if (ours && n > 1) {
    test::PokePStr(b, 720, 47, "Jan Jansen");
    test::PokePStr(b, 720 + 48 * 3, 47, "Old City");
  }
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Bytes that no record starts with: 1, 2, 3, ...
Bytes Pattern(size_t n, uint8_t first = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
  return b;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The door's log, ZOBU.LOG in the home directory until CONFIG.RA is read.
class HealingFiles : public DoorFiles {
 protected:
  void SetUp() override {
    DoorFiles::SetUp();
    RaConfig() = RaConfigState{};
    oldMask_ = umask(022);
  }
  void TearDown() override { umask(oldMask_); }
  std::string Log() const { return test::ReadFileText(dir_ / "ZOBU.LOG"); }
  void ClearLog() const { unlink(test::CaselessPath(dir_ / "ZOBU.LOG").c_str()); }
  mode_t oldMask_ = 0;
};

TEST_F(HealingFiles, TornEndOfTheCallerFileIsMovedAsideAndTheDoorGoesOn) {
  struct Case {
    const char* what;
    const char* name;  // KERFAL.DAT as it is spelt on disk
    size_t records;
    size_t torn;
    size_t tornBefore;  // bytes a .torn file already holds (mode 0600); 0: none
    bool save;          // SaveCallerRecord finds it, else FindCallerRecord
  } cases[] = {
      {"one byte behind a record, look-up", "kerfal.dat", 1, 1, 0, false},
      {"no whole record at all, save", "kerfal.dat", 0, 719, 0, true},
      {"upper-case name, an earlier .torn file, save", "KERFAL.DAT", 3, 300, 50, true},
      {"the caller's record before the tear, look-up", "kerfal.dat", 2, 100, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetDoorState();
    ClearLog();
    const std::string path = dir_ / c.name, aside = path + ".torn";
    const Bytes whole = CallerFile(c.records, {}, true), tail = Pattern(c.torn, 0x80);
    Bytes file = whole;
    file.insert(file.end(), tail.begin(), tail.end());
    test::WriteFileBytes(path, file);
    const Bytes earlier = Pattern(c.tornBefore, 0x10);
    if (c.tornBefore) {
      test::WriteFileBytes(aside, earlier);
      chmod(aside.c_str(), 0600);
    }
    Fill();
    EXPECT_EQ(EndCode([&] { c.save ? SaveCallerRecord() : FindCallerRecord(); }), -1);

    // The records before the tear stay where they are; the tail follows
    // what the .torn file held.
    Bytes expectAside = earlier;
    expectAside.insert(expectAside.end(), tail.begin(), tail.end());
    EXPECT_EQ(test::ReadFileBytes(aside), expectAside);
    EXPECT_EQ(ModeOf(aside), c.tornBefore ? 0600u : 0640u) << "0660 less the umask 022; an old file keeps its mode";
    const Bytes after = test::ReadFileBytes(path);
    ASSERT_GE(after.size(), whole.size());
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), after.begin()));
    EXPECT_EQ(after.size(), whole.size() + (c.save ? 720 : 0));
    if (!c.save) {
      EXPECT_EQ(Door().KnownCaller, c.records >= 2);
      if (c.records >= 2) {
        EXPECT_EQ(Answers().City, "Old City");
      }
    }
    const std::string line = std::string(c.name) + " ended in a torn record (" + std::to_string(c.torn) +
                             " bytes); they were moved to " + c.name + ".torn.";
    const std::string log = Log();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

    // Whole now: the next look-up moves nothing and logs nothing.
    ClearLog();
    ResetDoorState();
    EXPECT_EQ(EndCode([] { FindCallerRecord(); }), -1);
    EXPECT_EQ(test::ReadFileBytes(aside), expectAside);
    EXPECT_EQ(Log(), "");
    unlink(path.c_str());
    unlink(aside.c_str());
  }
}

// The torn bytes are never lost: when the .torn file cannot be made or
// written, KERFAL.DAT stays as it is and the door stops; a link or a FIFO
// planted at the name is neither followed nor waited on. Once the obstacle
// is gone the next look-up moves the bytes.
TEST_F(HealingFiles, TornRecordStaysWhereItIsWhenTheTornFileCannotBeWritten) {
  const std::string aside = Dat() + ".torn", victim = dir_ / "victim", nowhere = dir_ / "made-by-link";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::vector<test::Fault> faults;
    int code;
  } cases[] = {
      {"a link to another file", [&] {
         test::WriteFileText(victim, "keep");
         ASSERT_EQ(symlink(victim.c_str(), aside.c_str()), 0);
       }, {}, 5},
      {"a link to no file", [&] { ASSERT_EQ(symlink(nowhere.c_str(), aside.c_str()), 0); }, {}, 5},
      {"a directory", [&] { ASSERT_EQ(mkdir(aside.c_str(), 0755), 0); }, {}, 5},
      {"a FIFO nobody reads", [&] { ASSERT_EQ(mkfifo(aside.c_str(), 0600), 0); }, {}, 5},
      {"a full disk", [] {}, {{.call = test::SysCall::Write, .path = "kerfal.dat.torn", .error = ENOSPC}}, 101},
      {"a flush that fails", [] {}, {{.call = test::SysCall::Fsync, .path = "kerfal.dat.torn", .error = EIO}}, 101},
  };
  const Bytes torn = CallerFile(2, Pattern(100, 0x80));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetDoorState();
    ClearLog();
    test::WriteFileBytes(Dat(), torn);
    c.plant();
    {
      test::FaultPlan plan(c.faults);
      EXPECT_EQ(EndCode([] { FindCallerRecord(); }), c.code);
      if (!c.faults.empty()) {
        EXPECT_EQ(plan.Fired(), 1);
      }
    }
    EXPECT_EQ(test::ReadFileBytes(Dat()), torn);
    EXPECT_NE(Log().find("kerfal.dat ended in a torn record (100 bytes); they could not be moved to "
                         "kerfal.dat.torn and were left in place."),
              std::string::npos)
        << Log();
    if (test::FileExists(victim)) {
      EXPECT_EQ(test::ReadFileText(victim), "keep");
    }
    EXPECT_FALSE(test::FileExists(nowhere));

    // The obstacle gone, the next call heals the file.
    std::filesystem::remove_all(aside);
    ResetDoorState();
    EXPECT_EQ(EndCode([] { FindCallerRecord(); }), -1);
    EXPECT_EQ(test::ReadFileBytes(Dat()), CallerFile(2));
    EXPECT_EQ(test::ReadFileBytes(aside), Pattern(100, 0x80));
    unlink(Dat().c_str());
    unlink(aside.c_str());
    unlink(victim.c_str());
  }
}

TEST_F(HealingFiles, UserListEndingInATornLineGetsItsLineEndFirst) {
  struct Case {
    const char* what;
    std::string before;
    std::string kept;  // what stands before the block afterwards
    int torn;          // the length logged; -1: nothing logged
  } cases[] = {
      {"empty", "", "", -1},
      {"whole blocks", "old\r\n", "old\r\n", -1},
      {"cut in a line", "old\r\nhalf a li", "old\r\nhalf a li\r\n", 9},
      {"cut between CR and LF", "old\r\nhalf\r", "old\r\nhalf\r\n", 5},
      {"cut, then a Ctrl-Z", "old\r\nhalf\x1A", "old\r\nhalf\r\n", 4},
      {"lines of an editor ending in LF", "unix\n", "unix\n", -1},
      {"no line end at all", "no line end at all", "no line end at all\r\n", 18},
      {"a torn line longer than a read", "a\r\n" + std::string(5000, 'x'), "a\r\n" + std::string(5000, 'x') + "\r\n",
       5000},
      {"a Ctrl-Z in the middle", "mid\x1A" "dle\r\n", "mid\x1A" "dle\r\n", -1},
  };
  Fill();
  const std::string block = UserListBlock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLog();
    test::WriteFileText(Lst(), c.before);
    EXPECT_EQ(EndCode([] { AppendUserList(); }), -1);
    EXPECT_EQ(test::ReadFileText(Lst()), c.kept + block);
    if (c.torn < 0) {
      EXPECT_EQ(Log(), "");
    } else {
      EXPECT_NE(Log().find("USERS.LST ended in a torn line (" + std::to_string(c.torn) +
                           " bytes); it was ended with CR LF before the next block."),
                std::string::npos)
          << Log();
    }
  }
}

// A write of KERFAL.DAT or USERS.LST that fails part-way, or whose flush
// fails, leaves the file byte for byte as it was, and the door stops with
// a write error; the next call writes the file whole.
TEST_F(HealingFiles, AFailedWriteLeavesTheFileAsItWas) {
  using test::Fault;
  using test::SysCall;
  auto part = [](const char* path, int error, size_t atMost = 300) {
    return std::vector<Fault>{{.call = SysCall::Write, .path = path, .atMost = atMost},
                              {.call = SysCall::Write, .path = path, .nth = 2, .error = error}};
  };
  struct Case {
    const char* what;
    bool list;           // USERS.LST, else KERFAL.DAT
    std::string before;  // the file's bytes
    std::vector<Fault> faults;
  } cases[] = {
      {"record: a full disk", false, "", {{.call = SysCall::Write, .path = "kerfal.dat", .error = ENOSPC}}},
      {"record: 300 bytes, then a full disk", false, "", part("kerfal.dat", ENOSPC)},
      {"record: 300 bytes, then the quota", false, "2", part("kerfal.dat", EDQUOT)},
      {"record: 5 bytes short, then an I/O error", false, "2",
       {{.call = SysCall::Write, .path = "kerfal.dat", .shortBy = 5},
        {.call = SysCall::Write, .path = "kerfal.dat", .nth = 2, .error = EIO}}},
      {"record: the flush fails", false, "2", {{.call = SysCall::Fsync, .path = "kerfal.dat", .error = EIO}}},
      {"record in place: 300 bytes, then an I/O error", false, "3 ours", part("kerfal.dat", EIO)},
      {"record in place: the flush fails", false, "3 ours",
       {{.call = SysCall::Fsync, .path = "kerfal.dat", .error = EIO}}},
      {"block: 400 bytes, then a full disk", true, "old\r\n", part("users.lst", ENOSPC, 400)},
      {"block over a Ctrl-Z: 400 bytes, then a full disk", true, "old\r\n\x1A", part("users.lst", ENOSPC, 400)},
      {"block behind a torn line: 1 byte, then a full disk", true, "old\r\nha", part("users.lst", ENOSPC, 1)},
      {"block: the flush fails", true, "old\r\n", {{.call = SysCall::Fsync, .path = "users.lst", .error = EIO}}},
  };
  Fill();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetDoorState();
    Fill();
    const std::string path = c.list ? Lst() : Dat();
    Bytes before;
    if (c.list) {
      before.assign(c.before.begin(), c.before.end());
    } else if (!c.before.empty()) {
      before = CallerFile(size_t(c.before[0] - '0'), {}, c.before.find("ours") != std::string::npos);
    }
    test::WriteFileBytes(path, before);
    if (!c.list) FindCallerRecord();
    Fill();  // answers other than the stored ones
    const auto op = [&c] { c.list ? AppendUserList() : SaveCallerRecord(); };
    {
      test::FaultPlan plan(c.faults);
      EXPECT_EQ(EndCode(op), 101);
      for (size_t k = 0; k < c.faults.size(); ++k) EXPECT_EQ(plan.Fired(k), 1) << "rule " << k;
    }
    EXPECT_EQ(test::ReadFileBytes(path), before);

    // The next call: the record or block, whole, on the file as it was.
    EXPECT_EQ(EndCode(op), -1);
    const Bytes after = test::ReadFileBytes(path);
    if (c.list) {
      std::string text = c.before;
      if (!text.empty() && text.back() == '\x1A') text.pop_back();
      if (!text.empty() && text.back() != '\n') text += "\r\n";
      EXPECT_EQ(std::string(after.begin(), after.end()), text + UserListBlock());
    } else {
      const bool inPlace = Door().KnownCaller;
      ASSERT_EQ(after.size(), before.size() + (inPlace ? 0 : 720));
      const size_t at = inPlace ? 720 : before.size();
      EXPECT_TRUE(std::equal(after.begin(), after.begin() + at, before.begin()));
      const CallerRecord rec = MakeCallerRecord();
      EXPECT_TRUE(std::equal(after.begin() + at, after.begin() + at + 720, rec.data()));
      if (inPlace) {
        EXPECT_TRUE(std::equal(after.begin() + at + 720, after.end(), before.begin() + at + 720));
      }
    }
    unlink(path.c_str());
  }
}

// Another line (or program) holding KERFAL.DAT or USERS.LST locked: the
// door waits for the lock up to 15 seconds (of the test's clock) and takes
// it when it is let go; held all that time, the door stops with a lock
// violation and the log names the file, which is left as it was. Other
// lines' look-ups read under a shared lock: a look-up goes on beside them,
// a save waits for them.
TEST_F(DoorFiles, AnswerFilesWaitForAnotherLinesLock) {
  FakeClock clock;
  SetClock(&clock);
  RaConfig() = RaConfigState{};  // the log is ZOBU.LOG in the home directory
  Fill();
  struct Case {
    const char* what;
    std::string file;
    short held;  // the other line's lock
    std::function<void()> op;
    bool waits;
  } cases[] = {
      {"look-up beside a save", Dat(), F_WRLCK, [] { FindCallerRecord(); }, true},
      {"save beside a save", Dat(), F_WRLCK, [] { SaveCallerRecord(); }, true},
      {"user list beside an append", Lst(), F_WRLCK, [] { AppendUserList(); }, true},
      {"look-up beside a look-up", Dat(), F_RDLCK, [] { FindCallerRecord(); }, false},
      {"save beside a look-up", Dat(), F_RDLCK, [] { SaveCallerRecord(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes one(720, 0);
    test::WriteFileBytes(c.file, one);
    int fd = open(c.file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lk {};
    lk.l_type = c.held;
    lk.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lk), 0);
    const int64_t start = clock.MonotonicNs();
    EXPECT_EQ(EndCode(c.op), c.waits ? 33 : -1);
    EXPECT_EQ(clock.MonotonicNs() - start >= int64_t(15'000'000'000), c.waits);
    EXPECT_EQ(test::ReadFileBytes(c.file), one);
    EXPECT_EQ(test::ReadFileText(dir_ / "ZOBU.LOG").find(c.file + " stayed locked by another program") !=
                  std::string::npos,
              c.waits);
    close(fd);
    unlink(c.file.c_str());
    unlink(test::CaselessPath(dir_ / "ZOBU.LOG").c_str());
  }

  // Let go while the door waits: the door goes on and writes its record.
  struct ReleasingClock : FakeClock {
    int fd = -1;
    int64_t releaseAfter = 2'000'000'000;
    void SleepFor(int64_t ns) override {
      FakeClock::SleepFor(ns);
      Passed(ns);
    }
    // The pauses between two tries are waits that a signal or the line's
    // end would cut short.
    int PollFor(struct pollfd* fds, nfds_t n, int64_t timeoutNs) override {
      const int r = FakeClock::PollFor(fds, n, timeoutNs);
      if (r == 0 && timeoutNs > 0) Passed(timeoutNs);
      return r;
    }
    void Passed(int64_t ns) {
      releaseAfter -= ns;
      if (releaseAfter <= 0 && fd >= 0) {
        close(fd);
        fd = -1;
      }
    }
  } releasing;
  SetClock(&releasing);
  test::WriteFileBytes(Dat(), Bytes());
  releasing.fd = open(Dat().c_str(), O_RDWR);
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(releasing.fd, F_OFD_SETLK, &lk), 0);
  EXPECT_EQ(EndCode([] { SaveCallerRecord(); }), -1);
  EXPECT_EQ(releasing.fd, -1);
  EXPECT_EQ(test::ReadFileBytes(Dat()).size(), 720u);
  SetClock(nullptr);
}

// The look-up, the save and the user list each flush their file to the
// disk before letting it go.
TEST_F(DoorFiles, AnswerFilesAreFlushedBeforeTheLockGoes) {
  Fill();
  test::FaultPlan plan;
  FindCallerRecord();
  SaveCallerRecord();
  EnsureUserList();
  AppendUserList();
  EXPECT_EQ(plan.Calls(test::SysCall::Fsync), 2);
  // A flush that fails is a write error, not a record silently at risk.
  plan.Add({.call = test::SysCall::Fsync, .error = EIO});
  EXPECT_EQ(EndCode([] { SaveCallerRecord(); }), 101);
}

TEST_F(DoorFiles, UserListBlockInEnglish) {
  Fill();
  EnsureUserList();
  EXPECT_TRUE(test::FileExists(Lst()));
  EXPECT_EQ(test::ReadFileText(Lst()), "");
  AppendUserList();
  AppendUserList();
  const std::string block = std::string(70, '-') + "\r\n" + "\r\n" +
                            "Name                   : Jan Jansen\r\n"
                            "Adress                 : Kerkstraat 1\r\n"
                            "Zipcode                : 1234 AB\r\n"
                            "City                   : Utrecht\r\n"
                            "Telephone number       : 030-1234567\r\n"
                            "Birthday    (MM-DD-YY) : 07-31-70\r\n"
                            "Modem                  : USR\r\n"
                            "Where did you hear of us?: A friend\r\n"
                            "                       : \r\n"
                            "Are you a SysOp        : J\r\n"
                            "BBS name               : The Other Board\r\n"
                            "Online Hrs             : 24 hours\r\n"
                            "Number of BBS          : 030-7654321\r\n"
                            "Node/point             : 2:512/1.0\r\n";
  EXPECT_EQ(test::ReadFileText(Lst()), block + block);
}

TEST_F(DoorFiles, UserListLabelsByLanguage) {
  Fill();
  DoorConfig cfg = GetDoorConfig();
  cfg.Language = 1;
  SetDoorConfig(cfg);
  std::string nl = UserListBlock();
  EXPECT_NE(nl.find("\r\nNaam                   : Jan Jansen\r\n"), std::string::npos);
  EXPECT_NE(nl.find("\r\nGeb. datum  (MM-DD-YY) : 07-31-70\r\n"), std::string::npos);
  EXPECT_NE(nl.find("\r\nBent u een SysOp       : J\r\n"), std::string::npos);
  EXPECT_NE(nl.find("\r\nNodenummers            : 2:512/1.0\r\n"), std::string::npos);
  cfg.Language = 3;
  SetDoorConfig(cfg);
  std::string none = UserListBlock();
  EXPECT_NE(none.find("\r\n\r\n: Jan Jansen\r\n: Kerkstraat 1\r\n"), std::string::npos);
  EXPECT_NE(none.find("\r\n: 2:512/1.0\r\n"), std::string::npos);
  // Sixteen lines either way.
  size_t lines = 0;
  for (size_t p = 0; (p = none.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
  EXPECT_EQ(lines, 16u);
}

// Answers taken from the call record may hold any byte. USERS.LST is read
// by people (and terminals): there a control byte becomes "?", so the block
// keeps its 16 lines and no escape sequence reaches the viewer. KERFAL.DAT
// is read back by position: there every byte stays.
TEST_F(DoorFiles, ControlBytesOfAnswersAreQuestionMarksInTheListOnly) {
  Fill();
  CallerAnswers& a = Answers();
  a.Name = "Jan\r\nCity                   : Forged";
  a.City = "\x1b[2J\x1b]0;x\x07Z\x7f";
  a.Extra1 = std::string("\0\x1a\x0c", 3) + "\x82t\xE9";
  a.NodeAddress = "2:512/1\r";
  const std::string block = UserListBlock();
  size_t lines = 0;
  for (size_t p = 0; (p = block.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
  EXPECT_EQ(lines, 16u);
  EXPECT_EQ(block.find_first_of(std::string("\0\x07\x0c\x1a\x1b\x7f", 6)), std::string::npos);
  EXPECT_EQ(std::count(block.begin(), block.end(), '\r'), 16);
  EXPECT_NE(block.find("\r\nName                   : Jan??City                   : Forged\r\n"), std::string::npos);
  EXPECT_NE(block.find("\r\nCity                   : ?[2J?]0;x?Z?\r\n"), std::string::npos);
  EXPECT_NE(block.find("\r\nModem                  : ???\x82t\xE9\r\n"), std::string::npos);
  EXPECT_NE(block.find("\r\nNode/point             : 2:512/1?\r\n"), std::string::npos);

  SaveCallerRecord();
  Bytes b = test::ReadFileBytes(Dat());
  ASSERT_EQ(b.size(), 720u);
  EXPECT_EQ(FieldAt(b, 0, 0), a.Name);
  EXPECT_EQ(FieldAt(b, 0, 3), a.City);
  EXPECT_EQ(FieldAt(b, 0, 8), a.Extra1);
  EXPECT_EQ(FieldAt(b, 0, 13), a.NodeAddress);
}

TEST_F(DoorFiles, UserListAppendReplacesATrailingCtrlZ) {
  test::WriteFileText(Lst(), "old\r\n\x1A");
  Fill();
  EnsureUserList();
  AppendUserList();
  std::string text = test::ReadFileText(Lst());
  EXPECT_EQ(text.substr(0, 5 + 70), "old\r\n" + std::string(70, '-'));
  EXPECT_EQ(text.find('\x1A'), std::string::npos);
}

TEST(Flags, ParseFlagsPairs) {
  struct Case {
    const char* text;
    FlagMask mask;
  } cases[] = {
      {"A1A3A5", {0x15, 0, 0, 0}}, {"a1", {0x01, 0, 0, 0}},   {"AB2", {0, 0x02, 0, 0}},
      {"A12", {0x01, 0, 0, 0}},    {"A 1", {0, 0, 0, 0}},     {"E1A9A0", {0, 0, 0, 0}},
      {"D1D2D3D4", {0, 0, 0, 0x0F}}, {" c8 ", {0, 0, 0x80, 0}}, {"", {0, 0, 0, 0}},
      {"A1B2C3D4 junk A8", {0x81, 0x02, 0x04, 0x08}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFlags(c.text), c.mask) << c.text;
}

TEST(Flags, SetThenResetLeavesSharedFlagsCleared) {
  uint8_t f[4] = {0x00, 0xF0, 0x01, 0xFF};
  SetFlags(f, "A1A3B3");
  EXPECT_EQ(f[0], 0x05);
  EXPECT_EQ(f[1], 0xF4);
  ResetFlags(f, "B3D8c1");
  EXPECT_EQ(f[1], 0xF0);
  EXPECT_EQ(f[2], 0x00);
  EXPECT_EQ(f[3], 0x7F);
}

TEST_F(DoorFiles, UpgradeByKindOfCaller) {
  DoorConfig cfg;
  cfg.NormalLevel = 70000;
  cfg.SysopLevel = 50;
  cfg.UserSetFlags = {"A1A3A5", "", "", ""};
  cfg.UserResetFlags = {"A3", "", "", ""};
  cfg.SysopSetFlags = {"", "B3", "", "D1"};
  cfg.SysopResetFlags = {"", "B3", "", ""};
  SetDoorConfig(cfg);
  struct Case {
    const char* isSysop;
    uint16_t level;
    uint8_t flags[4];
  } cases[] = {
      {"", 4464, {0x11, 0x80, 0, 0}},
      {"n", 4464, {0x11, 0x80, 0, 0}},
      {"j", 50, {0x04, 0x80, 0, 0x01}},
      {"Y", 50, {0x04, 0x80, 0, 0x01}},
  };
  for (const Case& c : cases) {
    ExitInfo().Set(ei::SecurityLevel, 100);
    uint8_t* fl = ExitInfo().Ptr(ei::AccessFlags);
    fl[0] = 0x04;  // A3 already set
    fl[1] = 0x80;
    fl[2] = fl[3] = 0;
    Answers().IsSysop = c.isSysop;
    UpgradeAccess();
    EXPECT_EQ(ExitInfo().Get(ei::SecurityLevel), c.level) << c.isSysop;
    for (int g = 0; g < 4; ++g) EXPECT_EQ(fl[g], c.flags[g]) << c.isSysop << " group " << g;
  }
}

TEST(Password, CrcOverUpperCasedText) {
  EXPECT_EQ(PasswordCrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(PasswordCrc("SECRET"), 0x53A5D09Cu);
  EXPECT_EQ(PasswordCrc("secret"), 0x53A5D09Cu);
  EXPECT_EQ(PasswordCrc("SeCrEt"), 0x53A5D09Cu);
  EXPECT_EQ(PasswordCrc("geheim\x81"), 0x52A5B673u);  // u-umlaut counts as its capital
}

TEST(Password, WipeClearsTheStorage) {
  std::string s;
  s.reserve(16);
  s = "hunter2";
  const char* p = s.data();
  WipeText(&s);
  EXPECT_TRUE(s.empty());
  for (int i = 0; i < 7; ++i) EXPECT_EQ(p[i], 0);
}

TEST_F(DoorFiles, CompletenessRules) {
  DoorConfig cfg;
  cfg.AdmitMode = 2;
  cfg.Language = 2;
  SetDoorConfig(cfg);
  Fill();
  Answers().NodeAddress.clear();
  Answers().Extra1.clear();
  EXPECT_FALSE(QuestionnaireIncomplete());
  Answers().OnlineHours.clear();
  EXPECT_TRUE(QuestionnaireIncomplete());
  Answers().IsSysop = "N";
  EXPECT_FALSE(QuestionnaireIncomplete());
  Answers().Birthday.clear();
  EXPECT_TRUE(QuestionnaireIncomplete());
  Answers().Birthday = "01-01-80";
  cfg.AskPassword = true;
  SetDoorConfig(cfg);
  EXPECT_TRUE(QuestionnaireIncomplete());  // no password typed
  Door().PasswordTyped = true;
  EXPECT_FALSE(QuestionnaireIncomplete());
  Door().PasswordRefused = true;
  EXPECT_TRUE(QuestionnaireIncomplete());
}

}  // namespace
}  // namespace kf
