// Every file the door writes, written while the system calls under it are
// interrupted or come back short: EINTR is tried again, a short count is
// completed, and the files hold exactly the bytes of an undisturbed write.
// A full disk or an I/O error stops the door with its DOS error and leaves
// the shared files as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bbsfiles/log.h"
#include "bbsfiles/msgbase.h"
#include "bbsfiles/nodefiles.h"
#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "door/answerlog.h"
#include "door/answers.h"
#include "doorcfg/doorcfg.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fault_plan.h"
#include "tests/support/hudson.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

using namespace std::string_literals;

namespace kf::test {
namespace {

using Snapshot = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

Bytes Pattern(size_t n, int mul) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * size_t(mul) + 1);
  return b;
}

void SetAnswers() {
  Door() = DoorState{};
  CallerAnswers& a = Answers();
  a.Name = "John Doe";
  a.Address = "Main Street 1";
  a.Postcode = "1234AB";
  a.City = "Amsterdam";
  a.Phone = "020-7654321";
  a.Birthday = "05-06-70";
  a.Extra1 = "USR";
  a.IsSysop = "J";
  a.BbsName = "My BBS";
  a.NodeAddress = "2:512/1";
}

DoorConfig Config() {
  DoorConfig cfg;
  cfg.Language = 2;
  cfg.NormalLevel = 20;
  cfg.SysopLevel = 50;
  cfg.UserSetFlags = {"A1A3", "", "", ""};
  cfg.ExtraQuestions = {"Modem", "Heard of us", "Hobby"};
  cfg.AdmitMode = 1;
  return cfg;
}

// A writer of one file: what lies in its directory before, and the write.
struct Writer {
  const char* name;
  const char* file;  // the end of the path the faults aim at
  std::function<void(const std::string& dir)> prepare;
  std::function<void(const std::string& dir)> write;
};

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"EXITINFO.BBS written back", "exitinfo.bbs",
       [](const std::string& dir) { WriteFileBytes(dir + "/EXITINFO.BBS", Pattern(kExitInfoBytes, 13)); },
       [](const std::string& dir) {
         ExitInfoRecord rec;
         Bytes b = Pattern(kExitInfoBytes, 7);
         std::copy(b.begin(), b.end(), rec.data());
         EXPECT_TRUE(StoreExitInfoFile(dir + "/EXITINFO.BBS", &rec));
       }},
      {"KERFAL.DAT appended", "kerfal.dat",
       [](const std::string& dir) {
         Frame().homeDir = dir + "/";
         SetAnswers();
         WriteFileBytes(dir + "/kerfal.dat", Pattern(2 * 720, 3));
       },
       [](const std::string&) { SaveCallerRecord(); }},
      {"KERFAL.DAT rewritten in place", "kerfal.dat",
       [](const std::string& dir) {
         Frame().homeDir = dir + "/";
         SetAnswers();
         Door().KnownCaller = true;
         Door().KnownRecordIndex = 1;
         WriteFileBytes(dir + "/kerfal.dat", Pattern(3 * 720, 3));
       },
       [](const std::string&) { SaveCallerRecord(); }},
      {"USERS.LST appended", "users.lst",
       [](const std::string& dir) {
         Frame().homeDir = dir + "/";
         SetAnswers();
         SetDoorConfig(Config());
         WriteFileText(dir + "/USERS.LST", "an earlier block\r\n\x1A");
       },
       [](const std::string&) {
         EnsureUserList();
         AppendUserList();
       }},
      {"a message in the message base", ".bbs",
       [](const std::string& dir) {
         MsgBase() = MsgBaseState{};
         ExitChain() = ExitChainState{};
         std::vector<FixtureMessage> msgs(1);
         msgs[0].msgNum = 7;
         msgs[0].text = "before\r";
         WriteHudson(dir, InfoFor(msgs), msgs);
       },
       [](const std::string& dir) {
         OpenMsgBase(dir);
         MsgHdrRecord hdr;
         ClearMsgHeader(hdr);
         hdr.Set(msghdr::Board, uint8_t(1));
         hdr.Set(msghdr::MsgAttr, uint8_t(kMsgAttrNetExport | kMsgAttrNetmail | kMsgAttrPrivate));
         hdr.Set(msghdr::WhoTo, "Sysop");
         hdr.Set(msghdr::WhoFrom, "New User");
         hdr.Set(msghdr::Subject, "NEW NEW NEW NEW");
         MsgText text = NewMsgText(std::string(200, 'a'));
         AppendMsgText(text, std::string(200, 'b'));
         AppendMsgText(text, "end\r");
         EXPECT_TRUE(LockMsgBase());
         EXPECT_TRUE(AddMessage(hdr, text));
         UnlockMsgBase();
         CloseMsgBase();
       }},
      {"KERFAL.CFG replaced", "kerfal.cfg.new",
       [](const std::string& dir) { WriteFileText(dir + "/KERFAL.CFG", "KERFAL CFG FILE\r\nold\r\n"); },
       [](const std::string& dir) {
         EXPECT_EQ(WriteCfgLines(dir + "/KERFAL.CFG", DoorConfigLines(Config())), 0);
       }},
      {"a line in the log", "zobu.log",
       [](const std::string& dir) {
         Frame().homeDir = dir + "/";
         RaConfig() = RaConfigState{};
         // End marks longer than the new line: the rest is cut off.
         WriteFileText(dir + "/ZOBU.LOG", "> an earlier line\r\n" + std::string(100, '\x1A'));
       },
       [](const std::string&) { WriteLog("A line for the log."); }},
      {"this line's record of USERON.BBS", "useron.bbs",
       [](const std::string& dir) {
         RaConfig() = RaConfigState{};
         RaConfig().systemDir = dir + "/";
         Frame().nodeNumber = 2;
         ExitInfo().Clear();
         ExitInfo().Set(ei::UserName, "John Doe");
         ExitInfo().Set(ei::UserHandle, "Johnny");
         ExitInfo().Set(ei::UserCity, "Utrecht");
         UserOnRecord other, mine;
         other.name = "Alice";
         other.line = 1;
         mine.name = "John Doe";
         mine.line = 2;
         mine.city = "Amsterdam";
         Bytes file = UserOnFile({other, mine, other});
         WriteFileBytes(dir + "/UserOn.BBS", file);
         NodeFiles() = NodeFilesState{};
         std::copy(file.begin() + 214, file.begin() + 428, NodeFiles().userOn.data());
         NodeFiles().userOnFound = true;
         NodeFiles().userOnIndex = 1;
       },
       [](const std::string&) { UpdateUserOn(); }},
  };
  return writers;
}

class FileWriterFaults : public ::testing::Test {
 protected:
  void SetUp() override { SetClock(&clock_); }
  void TearDown() override {
    MsgBase() = MsgBaseState{};
    ExitChain() = ExitChainState{};
    SetClock(nullptr);
  }

  // Prepares a fresh directory, writes with the rules in force, and gives
  // what the directory then holds. A run-time error fails the test.
  Snapshot Run(const Writer& w, FaultPlan* plan, const std::vector<Fault>& rules) {
    TempDir dir;
    SetSystemCalls(nullptr);  // the set-up is not counted
    w.prepare(dir.path());
    for (const Fault& f : rules) plan->Add(f);
    SetSystemCalls(plan);
    try {
      w.write(dir.path());
    } catch (const ProgramEnd& e) {
      ADD_FAILURE() << "stopped with code " << e.code;
    }
    SetSystemCalls(nullptr);
    return SnapshotDir(dir.path());
  }

  FakeClock clock_{WallTime{1996, 7, 31, 9, 5, 0, 0, 3}};
};

TEST_F(FileWriterFaults, InterruptedAndShortCallsLeaveTheSameBytes) {
  const Fault faults[] = {
      {.call = SysCall::Write, .error = EINTR},
      {.call = SysCall::Write, .times = 10, .error = EINTR},
      {.call = SysCall::Write, .shortBy = 5},
      {.call = SysCall::Write, .nth = 2, .shortBy = 3},
      {.call = SysCall::Write, .times = 0, .atMost = 1},
      {.call = SysCall::Read, .error = EINTR},
      {.call = SysCall::Read, .times = 0, .atMost = 1},
      {.call = SysCall::Open, .error = EINTR},
      {.call = SysCall::Lock, .error = EINTR},
      {.call = SysCall::Stat, .error = EINTR},
      {.call = SysCall::Truncate, .error = EINTR},
      {.call = SysCall::Rename, .error = EINTR},
  };
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    // Undisturbed, with every rule only counting the calls it would hit.
    FaultPlan counting;
    std::vector<Fault> never;
    for (Fault f : faults) {
      f.path = w.file;
      f.nth = INT_MAX;
      never.push_back(f);
    }
    const Snapshot want = Run(w, &counting, never);
    ASSERT_FALSE(want.empty());
    EXPECT_GT(counting.Seen(0), 0) << "the writer wrote nothing to " << w.file;
    for (size_t k = 0; k < std::size(faults); ++k) {
      Fault f = faults[k];
      f.path = w.file;
      if (counting.Seen(k) < f.nth) continue;  // a call this writer does not make
      FaultPlan plan;
      Snapshot got = Run(w, &plan, {f});
      SCOPED_TRACE(plan.Report());
      // An interrupted call is tried again until it goes through.
      if (f.error == EINTR)
        EXPECT_EQ(plan.Fired(0), f.times);
      else
        EXPECT_GT(plan.Fired(0), 0);
      EXPECT_TRUE(got == want) << "the files differ from an undisturbed write";
    }
  }
}

TEST_F(FileWriterFaults, DiskFullAndIoErrorsStopWithTheirDosError) {
  auto writer = [](const char* name) -> const Writer& {
    for (const Writer& w : Writers())
      if (std::string(w.name) == name) return w;
    throw std::runtime_error(name);
  };
  struct Case {
    const char* writer;
    Fault fault;
    int code;  // 0: the writer goes on
    bool unchanged = true;  // the files are as they were before
  };
  const Case cases[] = {
      {"KERFAL.DAT appended", {.call = SysCall::Write, .error = ENOSPC}, 101},
      {"KERFAL.DAT appended", {.call = SysCall::Write, .error = EDQUOT}, 101},
      {"KERFAL.DAT appended", {.call = SysCall::Write, .error = EIO}, 101},
      {"USERS.LST appended", {.call = SysCall::Read, .error = EIO}, 100},
      {"EXITINFO.BBS written back", {.call = SysCall::Write, .error = ENOSPC}, 101},
      {"this line's record of USERON.BBS", {.call = SysCall::Write, .error = EIO}, 101},
      // The third write of a message fails: the base goes back to what it
      // held, its parallel files in step.
      {"a message in the message base", {.call = SysCall::Write, .nth = 3, .error = ENOSPC}, 101},
      // The log is kept as well as can be: a full disk does not stop the door
      // (the end marks the line was to replace are gone, the text stays).
      {"a line in the log", {.call = SysCall::Write, .error = ENOSPC}, 0, false},
  };
  for (const Case& c : cases) {
    const Writer& w = writer(c.writer);
    TempDir dir;
    w.prepare(dir.path());
    const Snapshot before = SnapshotDir(dir.path());
    Fault f = c.fault;
    f.path = w.file;
    FaultPlan plan({f});
    SCOPED_TRACE(std::string(w.name) + ": " + plan.Report());
    int code = 0;
    try {
      w.write(dir.path());
    } catch (const ProgramEnd& e) {
      code = e.code;
      EXPECT_TRUE(e.runtimeError);
    }
    SetSystemCalls(nullptr);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(plan.Fired(0), 1);
    if (c.unchanged) {
      EXPECT_TRUE(BaseSnapshot(dir.path()) == before) << "the files changed";
    }
    for (const auto& [name, bytes] : before) {
      Bytes now = ReadFileBytes(dir.path() + "/" + name);
      size_t text = std::find(bytes.begin(), bytes.end(), 0x1A) - bytes.begin();
      bool kept = now.size() >= text && std::equal(bytes.begin(), bytes.begin() + long(text), now.begin());
      EXPECT_TRUE(kept) << "the text of " << name << " was damaged";
    }
    MsgBase() = MsgBaseState{};
  }
}

}  // namespace
}  // namespace kf::test
