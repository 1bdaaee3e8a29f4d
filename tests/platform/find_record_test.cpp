// Looking a record up by a Pascal string in a file of fixed-size records:
// read through mapped windows of the file (2 MB each) or, for a short run
// or a file that cannot be mapped, by reads, with the same answer; a file
// cut short under the mapping is a read error, not a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/syscalls.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

constexpr size_t kRec = 720;

// n records of kRec bytes, record i named "Caller <i>" as a length byte
// and its characters at offset 0; names[i] overrides it.
std::string Records(size_t n, const std::vector<std::pair<size_t, std::string>>& names = {}) {
  std::string all(n * kRec, '\0');
  auto put = [&all](size_t i, const std::string& raw) { all.replace(i * kRec, raw.size(), raw); };
  for (size_t i = 0; i < n; ++i) {
    const std::string name = "Caller " + std::to_string(i);
    put(i, std::string(1, char(name.size())) + name);
  }
  for (const auto& [i, raw] : names) put(i, raw);
  return all;
}

std::string PStr(const std::string& s) { return std::string(1, char(s.size())) + s; }

// Counts the mappings made.
class CountMaps : public SystemCalls {
 public:
  void* Mmap(void* addr, size_t n, int prot, int flags, int fd, off_t offset) override {
    ++maps;
    return SystemCalls::Mmap(addr, n, prot, flags, fd, offset);
  }
  int maps = 0;
};

// A file system whose files cannot be mapped.
class NoMapping : public SystemCalls {
 public:
  void* Mmap(void*, size_t, int, int, int, off_t) override {
    errno = ENODEV;
    return MAP_FAILED;
  }
};

// Another program cuts the file short once the nth window is mapped.
class CutUnderTheMapping : public SystemCalls {
 public:
  CutUnderTheMapping(std::string path, int nth) : path_(std::move(path)), nth_(nth) {}
  void* Mmap(void* addr, size_t n, int prot, int flags, int fd, off_t offset) override {
    void* m = SystemCalls::Mmap(addr, n, prot, flags, fd, offset);
    if (++maps_ == nth_) (void)!truncate(path_.c_str(), 4096);
    return m;
  }

 private:
  std::string path_;
  int nth_;
  int maps_ = 0;
};

class FindRecord : public ::testing::Test {
 protected:
  void TearDown() override { SetSystemCalls(nullptr); }
  int64_t Find(const std::string& bytes, uint64_t first, const std::string& name, SystemCalls* calls = nullptr) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
    DosFile f;
    EXPECT_EQ(f.Open(path_, Access::Read, Share::Compat), 0);
    SetSystemCalls(calls);
    int64_t found = -2;
    EXPECT_EQ(f.FindPStrRecord(first, bytes.size() / kRec - first, kRec, 0, 47, name, &found), 0);
    SetSystemCalls(nullptr);
    return found;
  }
  test::TempDir dir_;
  std::string path_ = dir_ / "KERFAL.DAT";
};

// Record 2912 straddles the first 2 MB of the file, 2913 is the first to
// begin behind them.
TEST_F(FindRecord, FirstMatchWinsInEveryWindowAndByReads) {
  constexpr size_t kMany = 10'000;  // 7.2 MB: four windows
  const std::string who = "Jan Jansen", longName(47, 'x');
  struct Case {
    const char* what;
    size_t records;
    std::vector<std::pair<size_t, std::string>> names;
    uint64_t first;
    std::string name;
    int64_t found;
  } cases[] = {
      {"the first record", kMany, {{0, PStr(who)}}, 0, who, 0},
      {"the record across the first window's end", kMany, {{2912, PStr(who)}}, 0, who, 2912},
      {"the first record of the second window", kMany, {{2913, PStr(who)}}, 0, who, 2913},
      {"the last record", kMany, {{kMany - 1, PStr(who)}}, 0, who, kMany - 1},
      {"the first of two", kMany, {{3000, PStr(who)}, {6000, PStr(who)}}, 0, who, 3000},
      {"from a record on, the one before is passed by", kMany, {{3000, PStr(who)}, {6000, PStr(who)}}, 3001, who,
       6000},
      {"a length past the room counts as the room", kMany, {{4000, std::string(1, char(200)) + longName}}, 0,
       longName, 4000},
      {"the case of the name counts", kMany, {{5000, PStr("jan jansen")}}, 0, who, -1},
      {"a name that is only the start of one", kMany, {{5000, PStr(who + "sen")}}, 0, who, -1},
      {"nobody", kMany, {}, 0, who, -1},
      {"a short run, read", 10, {{7, PStr(who)}}, 0, who, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = Records(c.records, c.names);
    CountMaps counting;
    EXPECT_EQ(Find(bytes, c.first, c.name, &counting), c.found) << "mapped";
    EXPECT_EQ(counting.maps > 0, c.records == kMany);
    NoMapping noMapping;
    EXPECT_EQ(Find(bytes, c.first, c.name, &noMapping), c.found) << "read";
  }
}

TEST_F(FindRecord, AFileCutShortUnderTheMappingIsAReadError) {
  struct sigaction before {};
  sigaction(SIGBUS, nullptr, &before);
  for (int window : {1, 2}) {
    SCOPED_TRACE(window);
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << Records(10'000);
    DosFile f;
    ASSERT_EQ(f.Open(path_, Access::Read, Share::Compat), 0);
    CutUnderTheMapping cut(path_, window);
    SetSystemCalls(&cut);
    int64_t found = -2;
    EXPECT_EQ(f.FindPStrRecord(0, 10'000, kRec, 0, 47, "nobody", &found), doserr::kDiskRead);
    SetSystemCalls(nullptr);
    EXPECT_EQ(found, -1);
    // The fault's handler is gone again, and the file is read as it is now.
    struct sigaction after {};
    sigaction(SIGBUS, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_EQ(f.FindPStrRecord(0, 5, kRec, 0, 47, "Caller 3", &found), 0);
    EXPECT_EQ(found, 3);
  }
}

}  // namespace
}  // namespace kf
