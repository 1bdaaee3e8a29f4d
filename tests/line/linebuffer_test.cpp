// The line's buffers on their own: output written out through a scripted
// write function, input kept in a bounded queue.
#include "platform/linebuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kf {
namespace {

// A line that takes what the script says, call by call: a count (at most
// what is offered), 0 for a full line, -1 for a broken one.
struct ScriptedLine {
  std::vector<ssize_t> script;
  size_t next = 0;
  std::string taken;
  ssize_t operator()(const char* data, size_t n) {
    ssize_t r = next < script.size() ? script[next++] : ssize_t(n);
    if (r > 0) {
      r = std::min<ssize_t>(r, ssize_t(n));
      taken.append(data, size_t(r));
    }
    return r;
  }
};

TEST(OutputBuffer, ShortCountsGoOnAFullLineStopsABrokenOneFails) {
  struct Case {
    const char* name;
    std::vector<ssize_t> script;
    size_t taken;  // of 20 bytes
    bool ok;
  };
  const Case cases[] = {
      {"all at once", {}, 20, true},
      {"short counts go on at once", {3, 1, 5}, 20, true},
      {"a full line stops", {3, 0}, 3, true},
      {"a broken line fails", {4, -1}, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputBuffer out(8);
    out.Append("0123456789");
    out.Append("abcdefghij");
    ScriptedLine line;
    line.script = c.script;
    EXPECT_EQ(out.WriteOut(line), c.ok);
    EXPECT_EQ(line.taken, std::string("0123456789abcdefghij").substr(0, c.taken));
    EXPECT_EQ(out.Pending(), 20 - c.taken);
    // What is left goes next time, in order, whatever was dropped from the
    // front meanwhile.
    out.Append("XY");
    ScriptedLine rest;
    EXPECT_TRUE(out.WriteOut(rest));
    EXPECT_EQ(line.taken + rest.taken, "0123456789abcdefghijXY");
    EXPECT_EQ(out.Pending(), 0u);
  }
}

TEST(InputQueue, KeepsOrderAroundTheRingAndDropsWhatDoesNotFit) {
  InputQueue q;
  // Round the ring once partly, then fill it.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(q.Push(uint8_t(i)));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(q.Pop(), i % 256);
  for (size_t i = 0; i < InputQueue::kCap; ++i) ASSERT_TRUE(q.Push(uint8_t(i * 7)));
  EXPECT_EQ(q.Room(), 0u);
  EXPECT_FALSE(q.Push(1));
  for (size_t i = 0; i < InputQueue::kCap; ++i) ASSERT_EQ(q.Pop(), int(uint8_t(i * 7)));
  EXPECT_EQ(q.Pop(), -1);
}

// Bytes put back come first, before what arrived meanwhile; the newest go
// when the queue cannot hold them all.
TEST(InputQueue, BytesPutBackComeFirst) {
  InputQueue q;
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(q.Push(uint8_t(i)));  // the ring's head moves on
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(q.Pop(), i % 256);
  q.Push('c');
  q.Push('d');
  q.PushFront("ab");
  std::string got;
  for (int b; (b = q.Pop()) >= 0;) got.push_back(char(b));
  EXPECT_EQ(got, "abcd");

  for (size_t i = 0; i < InputQueue::kCap - 1; ++i) ASSERT_TRUE(q.Push('x'));
  q.Push('z');
  q.PushFront("ab");
  EXPECT_EQ(q.Count(), InputQueue::kCap);
  EXPECT_EQ(q.Pop(), 'a');
  EXPECT_EQ(q.Pop(), 'b');
  int last = -1;
  for (int b; (b = q.Pop()) >= 0;) last = b;
  EXPECT_EQ(last, 'x');  // the newest, z and one x, went
}

}  // namespace
}  // namespace kf
