// KERFAL.DAT and USERS.LST as the door finds them (damaged, foreign, edited
// by hand) through one pass of the door's storage: the caller is looked up
// by name (a torn end of KERFAL.DAT moved aside first), the answers are
// stored and the caller's block is added to the list.
//
// Input: a mode byte (bit 0 Dutch labels, else English), the caller's name
// (up to a NUL), KERFAL.DAT's bytes up to the mark "\xfeUL\xfe", USERS.LST's
// bytes up to the next mark, then the answers, NUL between them.
// Dictionary: dict/answerlog.dict
#include <unistd.h>

#include <string>

#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/text.h"
#include "door/answerlog.h"
#include "door/answers.h"
#include "doorcfg/doorcfg.h"
#include "fuzz/support/harness.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

using namespace kf;
using namespace kf::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 40000) return -1;
  static test::TempDir dir;
  ResetRuntime();
  Frame().homeDir = dir.path() + "/";
  Input in(data, size);
  uint8_t mode = in.Byte();
  DoorConfig cfg;
  cfg.Language = (mode & 1) ? 1 : 2;
  cfg.ExtraQuestions = {"Your age?", "", std::string(50, 'Q')};
  SetDoorConfig(cfg);
  const std::string user = in.Until(std::string(1, '\0'));
  const std::string dat = in.Until("\xfeUL\xfe");
  const std::string list = in.Until("\xfeUL\xfe");
  const std::string datPath = dir / "kerfal.dat", listPath = dir / "USERS.LST", tornPath = datPath + ".torn";
  for (const std::string& old : {tornPath, dir / "zobu.log"}) ::unlink(old.c_str());
  test::WriteFileText(datPath, dat);
  test::WriteFileText(listPath, list);
  ExitInfo().Set(ei::UserName, user);

  // Look the caller up.
  int code = RunCaught([] {
    EnsureUserList();
    FindCallerRecord();
  });
  FUZZ_CHECK(code == -1, "ended with " + std::to_string(code));
  // A torn end is moved to kerfal.dat.torn, every whole record stays.
  const size_t whole = dat.size() - dat.size() % kCallerRecordSize;
  FUZZ_CHECK(test::ReadFileText(datPath) == dat.substr(0, whole), "the whole records changed");
  FUZZ_CHECK(test::ReadFileText(tornPath) == dat.substr(whole), "kerfal.dat.torn is not the torn end");
  if (whole < dat.size())
    FUZZ_CHECK(test::ReadFileText(dir / "zobu.log").find("kerfal.dat ended in a torn record (" +
                                                         std::to_string(dat.size() - whole) + " bytes)") !=
                   std::string::npos,
               "the torn end is not logged");
  const std::string wholeDat = dat.substr(0, whole);
  const uint64_t count = whole / kCallerRecordSize;
  const bool known = Door().KnownCaller;
  const uint64_t index = uint64_t(Door().KnownRecordIndex);
  if (known) FUZZ_CHECK(index < count);

  // The answers of this pass.
  CallerAnswers& a = Answers();
  a.Name = Cut(ExitInfo().Get(ei::UserName), answerlen::Name);
  std::string* fields[] = {&a.Address, &a.Postcode, &a.City,    &a.Phone,       &a.Birthday,
                           &a.Extra1,  &a.Extra2,   &a.Extra3,  &a.IsSysop,     &a.BbsName,
                           &a.OnlineHours, &a.BbsPhone, &a.NodeAddress};
  const size_t lengths[] = {answerlen::Address, answerlen::Postcode, answerlen::City,
                            answerlen::Phone, answerlen::Birthday, answerlen::Extra,
                            answerlen::Extra, answerlen::Extra, answerlen::IsSysop,
                            answerlen::BbsName, answerlen::OnlineHours, answerlen::BbsPhone,
                            answerlen::NodeAddress};
  for (size_t i = 0; i < std::size(fields); ++i) {
    std::string s = in.Until(std::string(1, '\0'));
    if (!s.empty()) *fields[i] = Cut(s, lengths[i]);
  }
  const CallerAnswers stored = a;
  const std::string block = UserListBlock();
  // The block is 16 lines whatever the answers hold: a control byte in an
  // answer never makes or breaks a line of the sysop's list.
  size_t lineEnds = 0;
  for (size_t i = 0; i < block.size(); ++i) {
    const uint8_t c = uint8_t(block[i]);
    if (c == '\r') {
      FUZZ_CHECK(i + 1 < block.size() && block[i + 1] == '\n');
      ++lineEnds;
      ++i;
      continue;
    }
    FUZZ_CHECK(c >= 32 && c != 127, "byte " + std::to_string(c) + " in the USERS.LST block");
  }
  FUZZ_CHECK(lineEnds == 16, std::to_string(lineEnds) + " lines in the USERS.LST block");
  code = RunCaught([] {
    SaveCallerRecord();
    AppendUserList();
  });
  FUZZ_CHECK(code == -1, "storing ended with " + std::to_string(code));

  // KERFAL.DAT: the caller's record in place or appended, every other byte
  // as it was.
  const std::string after = test::ReadFileText(datPath);
  const uint64_t at = known ? index : count;
  FUZZ_CHECK(after.size() == (known ? whole : whole + kCallerRecordSize));
  const CallerRecord rec = MakeCallerRecord();
  const std::string recBytes(reinterpret_cast<const char*>(rec.data()), kCallerRecordSize);
  FUZZ_CHECK(after.compare(at * kCallerRecordSize, kCallerRecordSize, recBytes) == 0);
  FUZZ_CHECK(after.compare(0, at * kCallerRecordSize, wholeDat, 0, at * kCallerRecordSize) == 0);
  if (known)
    FUZZ_CHECK(after.compare((at + 1) * kCallerRecordSize, std::string::npos, wholeDat,
                             (at + 1) * kCallerRecordSize, std::string::npos) == 0);

  // USERS.LST: the old list (less a final Ctrl-Z), its last line ended,
  // and the block.
  std::string expected = list;
  if (!expected.empty() && expected.back() == '\x1a') expected.pop_back();
  if (!expected.empty() && expected.back() == '\r') expected += '\n';
  if (!expected.empty() && expected.back() != '\n') expected += "\r\n";
  FUZZ_CHECK(test::ReadFileText(listPath) == expected + block, "USERS.LST is not the old list and the block");

  // The next pass finds the caller and reads the same answers back.
  Door() = DoorState{};
  code = RunCaught([] { FindCallerRecord(); });
  FUZZ_CHECK(code == -1);
  FUZZ_CHECK(Door().KnownCaller, "the stored caller is not found");
  const CallerAnswers& back = Answers();
  // A field of KERFAL.DAT holds 47 characters: a longer answer (name, city)
  // comes back as its first 47.
  FUZZ_CHECK(uint64_t(Door().KnownRecordIndex) == at);
  auto same = [](const std::string& got, const std::string& put) { return got == Cut(put, 47); };
  FUZZ_CHECK(same(back.Name, stored.Name) && same(back.Address, stored.Address) &&
                 same(back.Postcode, stored.Postcode) && same(back.City, stored.City) &&
                 same(back.Phone, stored.Phone) && same(back.Birthday, stored.Birthday) &&
                 same(back.Extra1, stored.Extra1) && same(back.Extra2, stored.Extra2) &&
                 same(back.Extra3, stored.Extra3) && same(back.BbsName, stored.BbsName) &&
                 same(back.OnlineHours, stored.OnlineHours) && same(back.BbsPhone, stored.BbsPhone) &&
                 same(back.NodeAddress, stored.NodeAddress),
             "the answers read back differ");
  return 0;
}
