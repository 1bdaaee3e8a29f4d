// The exit path: the handler chain runs once, newest first.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "platform/exit.h"

namespace kf {
namespace {

// Runs small programs inside RunProgram and checks the exit code it returns and the order in which
// exit handlers ran. Ending a program, by a call, a run-time error, a foreign exception or a
// signal, leads back to RunProgram, and handlers read the current code and location through
// CurrentExit. The chain is global state, so the fixture empties it before and after a test.
class ExitChainTest : public ::testing::Test {
 protected:
  void SetUp() override { ExitChain() = ExitChainState{}; }
  void TearDown() override { ExitChain() = ExitChainState{}; }
};

TEST_F(ExitChainTest, NewestFirstOnceWithTheCode) {
  std::string order;
  int code = RunProgram([&] {
    InstallExitHandler("old", [&] { order += "old;"; });
    InstallExitHandler("new", [&] {
      order += "new(" + std::to_string(CurrentExit().code) + ");";
    });
    EndProgram(3);
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(order, "new(3);old;");
}

TEST_F(ExitChainTest, RunErrorCarriesLocation) {
  CodeLoc seen{};
  bool rte = false;
  int code = RunProgram([&] {
    InstallExitHandler("h", [&] {
      seen = CurrentExit().where;
      rte = CurrentExit().runtimeError;
    });
    // The location given here must reach the handlers unchanged, alongside the code.
    RunError(101, CodeLoc{0x1234, 0x00AB});
  });
  EXPECT_EQ(code, 101);
  EXPECT_TRUE(rte);
  EXPECT_EQ(seen.seg, 0x1234);
  EXPECT_EQ(seen.ofs, 0x00AB);
}

// The program itself returns normally and the error arises in the newest handler. The older
// handler still runs, once, and already sees code 100.
TEST_F(ExitChainTest, EndInsideAHandlerReplacesCodeAndGoesOn) {
  std::string order;
  int code = RunProgram([&] {
    InstallExitHandler("old", [&] { order += "old(" + std::to_string(CurrentExit().code) + ");"; });
    InstallExitHandler("new", [&] {
      order += "new;";
      RunError(100, KF_HERE);
    });
  });
  EXPECT_EQ(code, 100);
  EXPECT_EQ(order, "new;old(100);");
}

// The code given in the handler replaces the 4, but unlike an ordinary end it also stops the
// chain, so "old" does not run.
TEST_F(ExitChainTest, AtOnceSkipsTheRest) {
  std::string order;
  int code = RunProgram([&] {
    InstallExitHandler("old", [&] { order += "old;"; });
    InstallExitHandler("new", [&] {
      order += "new;";
      EndProgramAtOnce(0);
    });
    EndProgram(4);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(order, "new;");
}

// Exceptions foreign to the exit path are turned into codes: 203 for failed memory allocation, 255
// for a type it does not know.
TEST_F(ExitChainTest, OtherExceptionsAreRunTimeErrors) {
  EXPECT_EQ(RunProgram([] { throw std::bad_alloc(); }), 203);
  EXPECT_EQ(RunProgram([] { throw 42; }), 255);
}

TEST_F(ExitChainTest, TerminatingSignalEndsAtTheNextCheckWithCodeZero) {
  int code = RunProgram([] {
    // The signal does not end the program by itself; the check that follows does, so the program
    // ends at a point of its own choosing.
    raise(SIGTERM);
    CheckTerminateSignal();
    FAIL() << "not ended";
  });
  EXPECT_EQ(code, 0);
  raise(SIGHUP);
  EXPECT_TRUE(HangupSignalled());
}

// The segment depends on the file name without its directories and the offset is the line, so
// building in another directory gives the same location.
TEST(CodeLocation, StableForTheSameFileAndLine) {
  constexpr CodeLoc a = MakeLoc("/x/y/exitinfo.cpp", 40);
  constexpr CodeLoc b = MakeLoc("/other/tree/exitinfo.cpp", 40);
  EXPECT_EQ(a.seg, b.seg);
  EXPECT_EQ(a.ofs, 40);
}

}  // namespace
}  // namespace kf
