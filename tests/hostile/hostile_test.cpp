// Outside input that could act on the caller's line, end to end: an
// inter-node message (NODEn.RA) with codes in it, left by another line, and
// a telnet caller's subnegotiation that never ends. The real kerfal in a
// node: what the caller saw, the exit code, the BBS log and the files
// afterwards, and what the next call on the same node did.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/kerfal_cfg.h"
#include "tests/support/node.h"
#include "tests/support/ra_files.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr int kWait = kPatienceMs;
const std::string kScreen1 = "05-06-70";                      // last default of screen 1
const std::string kScreen2 = "KERFAL new user registration";  // the door's title

class Hostile : public ::testing::Test {
 protected:
  Hostile() : node_("kerfal") {
    SetNewCaller(node_.exitInfo);
    node_.config.logFileName = node_.InSystem("RA.LOG");
    node_.CopyDoorScreens();
    WriteFileText(node_.DoorDir() + "/KERFAL.CFG", KerfalCfg{}.Text());
  }
  std::string Log() const {
    const std::string path = node_.InSystem("RA.LOG");
    return fs::exists(path) ? ReadFileText(path) : "";
  }
  Bytes Dat() const { return ReadFileBytes(node_.DoorDir() + "/kerfal.dat"); }
  static RunOptions Caller() {
    RunOptions o = CallerAtFastTime();
    o.env["DOOR_CHARSET"] = "cp437";
    return o;
  }
  // The next call on the node: it reaches screen 1 and the caller hangs up
  // there. Returns what the caller saw.
  std::string NextCall(const RunOptions& o = Caller()) {
    DoorProcess p = node_.Run(o);
    EXPECT_TRUE(p.ReadUntil(kScreen1, kWait)) << "the next call was not let in:\n" << p.Received();
    p.CloseCaller();
    EXPECT_EQ(p.Wait(kWait), 0);
    return p.Received();
  }
  Node node_;
};

// --- NODEn.RA ---------------------------------------------------------------

struct NodeMessageCase {
  const char* name;
  std::string text;   // NODE1.RA
  std::string shown;  // what the caller gets of it
};
void PrintTo(const NodeMessageCase& c, std::ostream* os) { *os << c.name; }

class NodeMessageCodes : public Hostile, public ::testing::WithParamInterface<NodeMessageCase> {};

// Each code in the message shows as text and does nothing: no file is sent,
// no program runs (text commands are on), the caller is not hung up, and
// the call goes through to its normal end with exit code 0. The file is
// gone, nothing was logged, and the next call on the node starts as always.
TEST_P(NodeMessageCodes, AreShownAsTextAndTheCallGoesOn) {
  const NodeMessageCase& c = GetParam();
  const std::string ran = node_.Root() + "/ran";
  node_.config.textCommands = 1;
  node_.WriteFiles();
  std::string text = c.text;
  for (size_t at; (at = text.find("RAN")) != std::string::npos;) text.replace(at, 3, ran);
  WriteFileText(node_.SystemDir() + "/NODE1.RA", "Message from line 2:\r\n" + text + "\r\nEnd\r\n");

  DoorProcess p = node_.Run(Caller());
  ASSERT_TRUE(p.ReadUntil(kScreen1, kWait)) << p.Received();
  const std::string seen = p.Received();
  std::string shown = c.shown;
  for (size_t at; (at = shown.find("RAN")) != std::string::npos;) shown.replace(at, 3, ran);
  EXPECT_NE(seen.find("Message from line 2:\r\n" + shown + "\r\nEnd\r\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("root:"), std::string::npos);  // /etc/passwd was not sent
  p.ClearReceived();
  p.Send("\r\r\r\r\r\rUSR\rA friend\rChess\rJ\r");
  ASSERT_TRUE(p.ReadUntil(kScreen2, kWait)) << p.Received();
  p.ClearReceived();
  p.Send("N\r");
  EXPECT_EQ(p.Wait(kWait), 0) << p.Stderr();

  EXPECT_FALSE(fs::exists(ran));
  EXPECT_FALSE(fs::exists(node_.SystemDir() + "/NODE1.RA"));
  EXPECT_FALSE(fs::exists(node_.SystemDir() + "/node1.old"));
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Dat().size(), 720u);  // the caller's answers were stored
  EXPECT_EQ(U16At(ReadFileBytes(node_.InNode("EXITINFO.BBS")), off::kSecurityLevel), 20);

  EXPECT_EQ(NextCall().find("Message from"), std::string::npos);
  EXPECT_EQ(Log().find("Carrier lost."), Log().rfind("Carrier lost."));  // the next call's hang-up
}

INSTANTIATE_TEST_SUITE_P(
    , NodeMessageCodes,
    ::testing::Values(NodeMessageCase{"SendAFile", "\x0b!/etc/passwd|", "?!/etc/passwd|"},
                      NodeMessageCase{"RunAProgram", "\x18/usr/bin/touch RAN|", "?/usr/bin/touch RAN|"},
                      NodeMessageCase{"HangUp", "Bye\x0bX", "Bye?X"},
                      NodeMessageCase{"CallerValues", "\x06" "A \x06" "W \x0b" "W", "?A ?W ?W"},
                      NodeMessageCase{"BackquoteCodes", "`S:`G1,1:`A12:red", "`S:`G1,1:`A12:red"},
                      NodeMessageCase{"EscapeSequences", "\x1b[2J\x1b[5;1H\x1b[1;31mred", "?[2J?[5;1H?[1;31mred"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the endless subnegotiation -------------------------------------------------

// A telnet caller at a field sends IAC SB TERMINAL-TYPE IS and then 20 000
// bytes that would be letters and refused keys at the field: none of them
// becomes a key (no bell, no echo). The IAC SE that ends it lets the next
// key through; the caller hangs up, the door ends with "Carrier lost." and
// has stored nothing, and the next call on the node starts as always.
TEST_F(Hostile, EndlessSubnegotiationGivesNoKeys) {
  node_.WriteFiles();
  RunOptions o = Caller();
  o.telnet = true;
  {
    DoorProcess p = node_.Run(o);
    ASSERT_TRUE(p.ReadUntil(kScreen1, kWait)) << p.Received();
    p.ReadFor(100);
    p.ClearReceived();
    std::string junk;
    while (junk.size() < 20000) junk += "~abc\a\x1b[A\r";
    ASSERT_TRUE(p.Send("\xFF\xFA\x18\x00"s + junk));
    p.ReadFor(300);
    EXPECT_EQ(p.Received(), "");
    ASSERT_TRUE(p.Send("\xFF\xF0" "Q"));
    ASSERT_TRUE(p.ReadUntil("Q", kWait));
    p.ReadFor(100);
    EXPECT_EQ(p.Received().find('\a'), std::string::npos);
    p.CloseCaller();
    EXPECT_EQ(p.Wait(kWait), 0);
  }
  EXPECT_NE(Log().find("Carrier lost."), std::string::npos) << Log();
  EXPECT_TRUE(Dat().empty());
  EXPECT_EQ(U16At(ReadFileBytes(node_.InNode("EXITINFO.BBS")), off::kSecurityLevel), 10);
  NextCall(o);
}

}  // namespace
}  // namespace kf::test
