/*
 * Pins down the text, number and checksum helpers by calling them with literal arguments, mostly
 * at the edges: empty, malformed and out-of-range input.
 */
#include <gtest/gtest.h>

#include "core/crc32.h"
#include "core/text.h"

namespace kf {
namespace {

TEST(TextRoutines, LongToStr) {
  EXPECT_EQ(LongToStr(0), "0");
  EXPECT_EQ(LongToStr(-5), "0");
  EXPECT_EQ(LongToStr(2147483647), "2147483647");
}

TEST(TextRoutines, PadAndTrim) {
  EXPECT_EQ(PadLeft("7", 2, '0'), "07");
  EXPECT_EQ(PadLeft("123", 2, '0'), "123");
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  EXPECT_EQ(AddBackslash("  C:\\RA  "), "C:\\RA\\");
  EXPECT_EQ(AddBackslash("C:"), "C:");
  EXPECT_EQ(AddBackslash(""), "");
  EXPECT_EQ(Trim(std::string("\t x \xFF", 5)), "x");
}

TEST(TextRoutines, StrToIntTable) {
  // Malformed or out-of-range text gives 0, so a caller cannot tell it from a real zero. A dollar
  // sign marks hex: $1F is 1 * 16 + 15 = 31.
  struct Case {
    const char* in;
    int32_t out;
  } cases[] = {{" 42 ", 42}, {"4a2", 0}, {"-7", -7}, {"", 0}, {"$1F", 31},
               {"2147483648", 0}, {"-2147483648", INT32_MIN}, {"+", 0}, {"$", 0}};
  for (const auto& c : cases) EXPECT_EQ(StrToInt(c.in), c.out) << c.in;
}

TEST(TextRoutines, HexAndCase) {
  EXPECT_EQ(HexToByte("1e"), 30);
  // A character that is no hex digit counts as 0.
  EXPECT_EQ(HexToByte("G1"), 1);
  EXPECT_EQ(ByteToHex(0xAB), "AB");
  EXPECT_EQ(UpCaseChar(char(132)), char(142));
  EXPECT_EQ(UpCaseChar(char(136)), char(136));
  EXPECT_EQ(UpCaseStr("abz"), "ABZ");
}

TEST(TextRoutines, Crc32BlockIsTheUninvertedRegister) {
  // The usual CRC-32 of "123456789" is CBF43926; the register without the
  // final inversion is its complement.
  EXPECT_EQ(Crc32Block("123456789", 9, 0xFFFFFFFFu), ~0xCBF43926u);
  // No bytes leave the register as it was passed in.
  EXPECT_EQ(Crc32Block("", 0, 0x12345678u), 0x12345678u);
}

}  // namespace
}  // namespace kf
