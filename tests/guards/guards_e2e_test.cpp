// A real door waiting for a key, ended by the caller hanging up, by SIGHUP
// and by SIGTERM: each end logs what it should, ends with code 0 and hands
// a complete EXITINFO.BBS back, within a second.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>

#include "tests/support/node.h"
#include "tests/support/ra_files.h"

namespace kf::test {
namespace {

struct EndCase {
  const char* name;
  std::function<void(DoorProcess&)> end;
  bool carrierLost;
};

TEST(GuardsEndToEnd, CallEndsCleanlyAtAnyWait) {
  const EndCase cases[] = {
      {"caller hangs up", [](DoorProcess& p) { p.CloseCaller(); }, true},
      {"SIGHUP", [](DoorProcess& p) { p.Signal(SIGHUP); }, true},
      {"SIGTERM", [](DoorProcess& p) { p.Signal(SIGTERM); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    node.exitInfo.baudRate = 38400;
    node.exitInfo.securityLevel = 33;
    node.exitInfo.minutesAllowed = 50;
    node.config.logFileName = node.InSystem("RA.LOG");
    node.WriteFiles();
    RunOptions o;
    o.caller = true;
    o.env["KF_TESTDOOR"] = "waitkey";
    DoorProcess p = node.Run(o);
    ASSERT_TRUE(p.Send("a"));
    ASSERT_TRUE(p.ReadUntil("[KEY 97]", 5000)) << p.Stderr();
    auto start = std::chrono::steady_clock::now();
    c.end(p);
    int code = p.Wait(5000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(code, 0) << p.Stderr();
    EXPECT_LT(ms.count(), 1000);
    std::string log = ReadFileText(node.InSystem("RA.LOG"));
    EXPECT_EQ(log.find("Carrier lost.") != std::string::npos, c.carrierLost) << log;
    Bytes ei = ReadFileBytes(node.InNode("EXITINFO.BBS"));
    ASSERT_EQ(ei.size(), kExitInfoBytes);
    EXPECT_EQ(PStrAt(ei, off::kUserName), "John Doe");
    EXPECT_EQ(U16At(ei, off::kSecurityLevel), 33);
    EXPECT_EQ(U16At(ei, off::kMinutesAllowed), 50);
  }
}

}  // namespace
}  // namespace kf::test
