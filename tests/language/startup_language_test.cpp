// The door start-up as Remote Access runs it: the language table of the
// node directory comes before the system directory's, and a caller without
// a language goes back to the BBS with language 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/node.h"
#include "tests/support/ra_files.h"
#include "tests/support/ral_writer.h"

namespace kf::test {
namespace {

TEST(StartupLanguage, NodeDirectoryTableAndLanguageZero) {
  Node node;
  node.writeLanguage = false;
  node.exitInfo.userLanguage = 0;
  node.exitInfo.baudRate = 38400;  // a caller on the line, not a local call
  node.WriteFiles();
  WriteRalFile(node.InNode("node.ral"), std::vector<std::string>{"TEXT OF THE NODE DIRECTORY"});
  WriteRalFile(node.InSystem("system.ral"), std::vector<std::string>{"TEXT OF THE SYSTEM DIRECTORY"});
  WriteLanguageRa(node.InNode("LANGUAGE.RA"), {{"Node", node.InNode("node.ral"), ""}});
  WriteLanguageRa(node.InSystem("LANGUAGE.RA"), {{"System", node.InSystem("system.ral"), ""}});

  RunOptions o;
  o.caller = true;
  o.env["RA"] = node.SystemDir();
  o.env["KF_TESTDOOR"] = "write:[\x0b]001];end";
  DoorProcess p = node.Run(o);
  EXPECT_TRUE(p.ReadUntil("]", 5000)) << p.Stderr() << p.Stdout();
  int code = p.Wait(10000);
  EXPECT_EQ(code, 0) << p.Stderr();
  EXPECT_NE(p.Received().find("[TEXT OF THE NODE DIRECTORY]"), std::string::npos) << p.Received();
  EXPECT_EQ(p.Stderr().find("Unable"), std::string::npos) << p.Stderr();
  Bytes ei = ReadFileBytes(node.InNode("EXITINFO.BBS"));
  ASSERT_GT(ei.size(), off::kUserLanguage);
  EXPECT_EQ(U8At(ei, off::kUserLanguage), 1);
}

}  // namespace
}  // namespace kf::test
