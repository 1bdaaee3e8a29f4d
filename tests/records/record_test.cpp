// The record field machinery: the bytes each kind of field reads and writes,
// PStr limits, bytes no field names, the index range of a run of fields,
// and the field-table errors that stop the build.
#include "core/record.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kf {
namespace {

// A record of the test's own, laid out here and nowhere else.
struct TestLayout {
  // The fields below fill bytes 0 to 23 without a gap, so the expected image in the first test
  // accounts for the whole record.
  static constexpr size_t kSize = 24;
};
using TestRecord = Record<TestLayout>;
namespace t {
using Layout = TestLayout;
constexpr U8Field<Layout> Byte{0};
constexpr BoolField<Layout> Flag{1};
constexpr U16Field<Layout> Word{2};
constexpr I16Field<Layout> Int{4};
constexpr U32Field<Layout> Dword{6};
constexpr I32Field<Layout> Long{10};
constexpr PStrField<Layout> Text{14, 4};     // 14 .. 18
constexpr BytesField<Layout> Raw{19, 2};     // 19, 20
// The arguments after the first element are the stride, the first index and the last index.
// Slot(3) therefore lies at 21 + (3 - 1) * 1 = 23.
constexpr FieldArray<U8Field<Layout>> Slot{U8Field<Layout>{21}, 1, 1, 3};  // 21, 22, 23
}  // namespace t

using Bytes = std::vector<uint8_t>;

// Copies n bytes starting at off; off + n must not exceed the record's 24 bytes.
Bytes Range(const TestRecord& r, size_t off, size_t n) {
  return Bytes(r.bytes().begin() + long(off), r.bytes().begin() + long(off + n));
}

TEST(Record, EachKindWritesItsBytesLittleEndianAtItsOffset) {
  TestRecord r;
  r.Set(t::Byte, 0xAB);
  r.Set(t::Flag, true);
  r.Set(t::Word, 0x1234);
  r.Set(t::Int, -2);
  r.Set(t::Dword, 0x89ABCDEFu);
  r.Set(t::Long, -70000);
  r.Set(t::Text, "Hi");
  r.Ptr(t::Raw)[1] = 0x5A;
  r.Set(t::Slot(3), 0x77);
  // Negative numbers are stored in two's complement: -2 is FE FF, and -70000 is FFFEEE90 in hex,
  // stored as 90 EE FE FF. The bytes that were not set, such as Slot(1) and the rest of Text, are
  // 0 because a new record starts zeroed.
  const Bytes expected = {0xAB, 0x01, 0x34, 0x12, 0xFE, 0xFF, 0xEF, 0xCD, 0xAB, 0x89, 0x90, 0xEE,
                          0xFE, 0xFF, 0x02, 'H',  'i',  0x00, 0x00, 0x00, 0x5A, 0x00, 0x00, 0x77};
  EXPECT_EQ(Bytes(r.bytes().begin(), r.bytes().end()), expected);

  EXPECT_EQ(r.Get(t::Byte), 0xAB);
  EXPECT_TRUE(r.Get(t::Flag));
  EXPECT_EQ(r.Get(t::Word), 0x1234);
  EXPECT_EQ(r.Get(t::Int), -2);
  EXPECT_EQ(r.Get(t::Dword), 0x89ABCDEFu);
  EXPECT_EQ(r.Get(t::Long), -70000);
  EXPECT_EQ(r.Get(t::Text), "Hi");
  EXPECT_EQ(r.Get(t::Slot(3)), 0x77);
  EXPECT_EQ(r.Get(t::Slot(1)), 0x00);
}

TEST(Record, AnyNonZeroFlagByteIsTrueAndTrueIsWrittenAsOne) {
  TestRecord r;
  // Written past the setter, since Set stores only 0 or 1 and could not produce this value.
  r.data()[1] = 0x80;
  EXPECT_TRUE(r.Get(t::Flag));
  r.Set(t::Flag, false);
  EXPECT_EQ(r.data()[1], 0);
  r.Set(t::Flag, true);
  EXPECT_EQ(r.data()[1], 1);
}

TEST(Record, PStrLimits) {
  struct Case {
    const char* what;
    Bytes field;          // the 5 bytes at 14 before
    const char* written;  // nullptr: only read
    Bytes after;          // the 5 bytes after the write
    std::string read;
  } cases[] = {
      {"a length byte beyond the room reads the room only", {200, 'a', 'b', 'c', 'd'}, nullptr,
       {200, 'a', 'b', 'c', 'd'}, "abcd"},
      {"a longer text is cut to the room", {0, 0, 0, 0, 0}, "abcdef", {4, 'a', 'b', 'c', 'd'}, "abcd"},
      {"a shorter text leaves the bytes behind it", {4, 'w', 'x', 'y', 'z'}, "Q", {1, 'Q', 'x', 'y', 'z'}, "Q"},
      {"the empty text", {3, 'a', 'b', 'c', 0}, "", {0, 'a', 'b', 'c', 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRecord r;
    // The filler differs from every byte the cases use, so a write that strays to byte 13 or 19 is
    // noticed.
    r.bytes().fill(0xEE);
    // Puts the raw bytes in place, length byte included. Set could not create a length of 200, as
    // it cuts to the room of 4.
    std::copy(c.field.begin(), c.field.end(), r.data() + 14);
    if (c.written) r.Set(t::Text, c.written);
    EXPECT_EQ(Range(r, 14, 5), c.after);
    EXPECT_EQ(r.Get(t::Text), c.read);
    // The neighbours are untouched.
    EXPECT_EQ(r.data()[13], 0xEE);
    EXPECT_EQ(r.data()[19], 0xEE);
  }
}

// A record of two fields with bytes between and behind them.
struct GapLayout {
  static constexpr size_t kSize = 16;
};

TEST(Record, BytesNoFieldNamesSurviveSettingEveryField) {
  constexpr U16Field<GapLayout> front{0};
  // With its length byte this field takes bytes 10 to 13, which leaves 2 to 9 and 14 to 15 without
  // a name.
  constexpr PStrField<GapLayout> back{10, 3};
  Record<GapLayout> r;
  // Each byte gets its own value, A0 to AF in hex, so a byte that was moved is noticed as well as
  // one that was cleared.
  for (size_t i = 0; i < r.kSize; ++i) r.data()[i] = uint8_t(0xA0 + i);
  // auto makes a copy of the array here, so the old values survive the two calls below.
  const auto before = r.bytes();
  r.Set(front, 7);
  r.Set(back, "abc");
  for (size_t i = 2; i < 10; ++i) EXPECT_EQ(r.data()[i], before[i]) << "byte " << i;
  for (size_t i = 14; i < 16; ++i) EXPECT_EQ(r.data()[i], before[i]) << "byte " << i;
}

TEST(FieldArrayDeathTest, AnIndexOutsideItsRangeStopsTheProgram) {
  TestRecord r;
  // The index is a variable so that the check happens at run time; a constant index out of range
  // stops the build, as ConstantIndexOutsideTheArray shows. EXPECT_DEATH runs its statement in a
  // child process, and the empty pattern accepts any message.
  int index = 4;  // one past the last
  EXPECT_DEATH(r.Set(t::Slot(index), 1), "");
  index = 0;  // one before the first
  EXPECT_DEATH((void)r.Get(t::Slot(index)), "");
}

// ---- what does not compile ---------------------------------------------

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The C++ compiler of this build, from its cache.
std::string Compiler() {
  std::smatch m;
  std::string cache = ReadText(std::string(KF_BUILD_DIR) + "/CMakeCache.txt");
  // The word after the colon is the cache entry's type, which can differ. The dot does not match a
  // line break, so the capture ends with the line. Without a cache file the text is empty and the
  // fallback applies.
  if (std::regex_search(cache, m, std::regex(R"(CMAKE_CXX_COMPILER:\w+=(.*))"))) return m[1];
  return "c++";
}

struct CompileResult {
  bool ok = false;
  std::string messages;
};

// Compiles body (inside namespace kf, after the two layouts below) for
// syntax and constant evaluation only.
CompileResult CompileSnippet(const std::string& body) {
  // The directory object lives until the function returns, so the source file is there for as long
  // as the compiler runs.
  test::TempDir dir;
  const std::string src = dir / "snippet.cpp";
  // The temporary stream is closed at the end of this statement, which puts the whole text on disk
  // before the compiler starts.
  std::ofstream(src) << "#include \"core/record.h\"\n"
                        "namespace kf {\n"
                        "struct SmallLayout { static constexpr size_t kSize = 8; };\n"
                        "struct OtherLayout { static constexpr size_t kSize = 8; };\n"
                     << body << "\n}  // namespace kf\n";
  // Syntax-only mode still evaluates constexpr values and static assertions but writes no output
  // file. popen passes on standard output alone, so the error messages have to be redirected
  // there.
  const std::string cmd = Compiler() + " -std=c++20 -fsyntax-only -I" KF_SOURCE_DIR " " + src + " 2>&1";
  CompileResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  // ok is still false here, which by itself looks like a refused snippet. The empty messages make
  // the test fail anyway, because the expected text is not found.
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.messages.append(buf, n);
  // The exit status is available only once the pipe has been read to its end and closed. A
  // compiler killed by a signal does not count as success.
  int status = ::pclose(p);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

struct CompileCase {
  const char* name;
  const char* body;
  // Searched for as a regular expression anywhere in the compiler's messages, so special
  // characters in it need escaping.
  const char* error;  // nullptr: compiles
};

class FieldTableErrors : public ::testing::TestWithParam<CompileCase> {};

TEST_P(FieldTableErrors, StopTheBuild) {
  const CompileCase& c = GetParam();
  CompileResult r = CompileSnippet(c.body);
  if (!c.error) {
    EXPECT_TRUE(r.ok) << r.messages;
    return;
  }
  // A failed build alone is not enough, since a slip in the snippet would cause one too. The
  // message must show that it failed for the intended reason.
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(std::regex_search(r.messages, std::regex(c.error))) << "expected \"" << c.error << "\" in:\n"
                                                                  << r.messages;
}

// The first case must compile, which shows that the compiler and include path work and that fields
// may reach the very end of the 8 bytes. The failing ones go just past it: a U32 at 5 ends at 9, a
// PStr at 4 takes 1 + 4 bytes and ends at 9, and element 5 of the U16 array starts at 8. "no
// matching function" and "not a constant expression" are the compiler's own wording, so they
// depend on which compiler is used.
const CompileCase kCompileCases[] = {
    {"FieldsInsideTheRecordCompile",
     "constexpr U32Field<SmallLayout> last{4};\n"
     "constexpr PStrField<SmallLayout> text{0, 3};\n"
     "constexpr FieldArray<U16Field<SmallLayout>> words{U16Field<SmallLayout>{0}, 2, 1, 4};\n"
     "inline constexpr auto table = MakeFieldTable<SmallLayout>(KF_FIELD(text), KF_FIELD(last));\n"
     "static_assert(table.CoversWholeRecord());\n"
     "static_assert(words(4).Off() == 6);\n"
     "inline uint32_t Use(Record<SmallLayout>& r) { r.Set(text, \"ab\"); return r.Get(last); }\n",
     nullptr},
    {"NumberPastTheEnd", "constexpr U32Field<SmallLayout> f{5};", "FieldDoesNotFitItsRecord"},
    {"PStrPastTheEnd", "constexpr PStrField<SmallLayout> f{4, 4};", "FieldDoesNotFitItsRecord"},
    {"ArrayPastTheEnd",
     "constexpr FieldArray<U16Field<SmallLayout>> a{U16Field<SmallLayout>{0}, 2, 1, 5};",
     "FieldDoesNotFitItsRecord"},
    {"ConstantIndexOutsideTheArray",
     "constexpr FieldArray<U8Field<SmallLayout>> a{U8Field<SmallLayout>{0}, 1, 1, 8};\n"
     "constexpr auto f = a(9);",
     "FieldIndexOutOfRange"},
    {"OffsetKnownOnlyAtRunTime", "inline void Make(size_t n) { U8Field<SmallLayout> f{n}; (void)f; }",
     "not a constant expression"},
    {"FieldOfAnotherRecord",
     "constexpr U8Field<OtherLayout> f{0};\n"
     "inline uint8_t Use(const Record<SmallLayout>& r) { return r.Get(f); }",
     "no matching function"},
    {"RowsThatOverlap",
     "constexpr U16Field<SmallLayout> a{0};\n"
     "constexpr U8Field<SmallLayout> b{1};\n"
     "inline constexpr auto table = MakeFieldTable<SmallLayout>(KF_FIELD(a), KF_FIELD(b));",
     "FieldsOverlapOrAreOutOfOrder"},
    {"RowsOutOfOrder",
     "constexpr U8Field<SmallLayout> a{0};\n"
     "constexpr U8Field<SmallLayout> b{1};\n"
     "inline constexpr auto table = MakeFieldTable<SmallLayout>(KF_FIELD(b), KF_FIELD(a));",
     "FieldsOverlapOrAreOutOfOrder"},
    {"RowOfAnotherRecordInATable",
     "constexpr U8Field<SmallLayout> a{0};\n"
     "constexpr U8Field<OtherLayout> b{1};\n"
     "inline constexpr auto table = MakeFieldTable<SmallLayout>(KF_FIELD(a), KF_FIELD(b));",
     "no matching function"},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FieldTableErrors, ::testing::ValuesIn(kCompileCases),
                         [](const ::testing::TestParamInfo<CompileCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kf
