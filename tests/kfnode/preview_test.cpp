// kfnode preview as a sysop uses it: pictures of the door's screens from a
// door directory, read back here with libpng and compared cell by cell
// (8 by 16 pixels); the text listing; the door directory left as it was;
// and the pictures of the guide, which must be those of the sample.
#include <gtest/gtest.h>

#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/programs.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"

extern char** environ;

namespace kf::test {
namespace {

namespace fs = std::filesystem;

const std::string kKfnode = std::string(KF_BIN_DIR) + "/kfnode";
const std::string kSample = std::string(KF_SOURCE_DIR) + "/tools/kfnode/sample";
const std::string kGuidePictures = std::string(KF_SOURCE_DIR) + "/docs/pictures";
const std::vector<std::string> kPictures = {"1-screen1.png", "2-screen2.png", "3-screen3.png", "4-password.png",
                                            "5-thanks.png"};
constexpr int kCellWidth = 8, kCellHeight = 16;

// ---- pictures ------------------------------------------------------------

// Width and height from the PNG's header: the signature, then the IHDR
// chunk (length, type, width and height big-endian).
bool PngSize(const Bytes& b, uint32_t* width, uint32_t* height) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < 24 || !std::equal(kSignature, kSignature + 8, b.begin())) return false;
  if (std::string(b.begin() + 12, b.begin() + 16) != "IHDR") return false;
  auto be32 = [&b](size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  *width = be32(16);
  *height = be32(20);
  return true;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, row by row
  bool Ok() const { return width > 0; }
};

Picture Decode(const std::string& path) {
  Picture p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return p;
  p.width = int(image.width);
  p.height = int(image.height);
  p.rgb = std::move(rgb);
  return p;
}

// The 8 by 16 pixels of cell (col, row), both from 1.
std::vector<uint8_t> CellPixels(const Picture& p, int col, int row) {
  std::vector<uint8_t> out;
  for (int y = (row - 1) * kCellHeight; y < row * kCellHeight; ++y) {
    const size_t at = (size_t(y) * size_t(p.width) + size_t(col - 1) * kCellWidth) * 3;
    out.insert(out.end(), p.rgb.begin() + long(at), p.rgb.begin() + long(at) + kCellWidth * 3);
  }
  return out;
}

using CellSet = std::set<std::pair<int, int>>;  // (col, row)

CellSet DifferentCells(const Picture& a, const Picture& b) {
  CellSet d;
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col)
      if (CellPixels(a, col, row) != CellPixels(b, col, row)) d.insert({col, row});
  return d;
}

std::string Describe(const CellSet& s) {
  std::string t;
  for (auto [c, r] : s) t += " (" + std::to_string(c) + "," + std::to_string(r) + ")";
  return t.empty() ? " none" : t;
}

// ---- door directories ------------------------------------------------------

// The sample's door files in dir, with KERFAL.CFG line `line` set to value
// (none when line is 0), laid out as lines of CR LF by their number.
void SampleDoorDir(const std::string& dir, int line = 0, const std::string& value = "") {
  fs::create_directories(dir);
  for (const char* f : {"kerfal-1.ans", "kerfal-2.ans", "kerfal-3.ans"})
    fs::copy_file(kSample + "/" + f, dir + "/" + f, fs::copy_options::overwrite_existing);
  std::string cfg = ReadFileText(kSample + "/kerfal.cfg");
  if (line > 0) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < cfg.size();) {
      size_t end = cfg.find("\r\n", at);
      lines.push_back(cfg.substr(at, end - at));
      at = end == std::string::npos ? cfg.size() : end + 2;
    }
    lines.at(size_t(line - 1)) = value;
    cfg.clear();
    for (const std::string& l : lines) cfg += l + "\r\n";
  }
  WriteFileText(dir + "/KERFAL.CFG", cfg);
}

// Lines 28-44 of KERFAL.CFG: the column of fields 1-17.
int ColumnLine(int field) { return 27 + field; }

// Everything a directory holds, recursively: name, type, mode, size,
// modification time and contents.
std::map<std::string, std::string> DirState(const std::string& dir) {
  std::map<std::string, std::string> s;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    std::ostringstream o;
    o << st.st_mode << " " << st.st_size << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) o << " " << ReadFileText(e.path());
    s[e.path().string()] = o.str();
  }
  return s;
}

// kfnode with args, its temporary files in tmpDir.
ToolResult Kfnode(const std::vector<std::string>& args, const std::string& tmpDir) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["TMPDIR"] = tmpDir;
  std::vector<std::string> argv{kKfnode};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunTool(argv, &env);
}

// ---- the runs ------------------------------------------------------------------

// A field moved one column to the right: where the sample has it, the
// cells it takes, and the pictures that show it.
struct FieldMove {
  const char* name;
  int field;
  int col, row;
  int cells;
  std::set<std::string> shownOn;
};
const FieldMove kMoves[] = {
    {"confirmation of screen 1", 10, 30, 19, 1, {"1-screen1.png"}},
    {"name, with its default", 1, 30, 7, 35, {"1-screen1.png"}},
    {"the question whether the caller runs a BBS", 11, 44, 5, 1, {"2-screen2.png", "3-screen3.png"}},
};

struct PreviewRun {
  std::string doorDir, outDir, tmpDir;
  std::vector<std::string> args;
  std::map<std::string, std::string> doorBefore;
  ToolResult result;
};

// The previews of this file, each run at most once in a test program and
// those a test needs all at the same time: the sample to pictures (its
// door directory also holding a caller's record and the user list, as a
// door directory in use does), the sample listed as text for another
// caller, and one run for each field moved.
class PreviewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir;
    runs_ = new std::map<std::string, PreviewRun>;
  }
  static void TearDownTestSuite() {
    delete runs_;
    delete tmp_;
  }
  void SetUp() override { ASSERT_EQ(access(kKfnode.c_str(), X_OK), 0) << "build kfnode first: " << kKfnode; }

  static PreviewRun* Add(const std::string& name, bool pictures, std::vector<std::string> extra = {}) {
    PreviewRun& r = (*runs_)[name];
    r.doorDir = *tmp_ / (name + "-door");
    r.tmpDir = *tmp_ / (name + "-tmp");
    fs::create_directories(r.tmpDir);
    r.args = {"preview", r.doorDir};
    if (pictures) {
      r.outDir = *tmp_ / (name + "-pictures");
      r.args.push_back(r.outDir);
    }
    r.args.insert(r.args.end(), extra.begin(), extra.end());
    return &r;
  }

  // Runs the previews of names not run yet.
  static void Need(const std::vector<std::string>& names) {
    std::vector<PreviewRun*> todo;
    for (const std::string& name : names) {
      if (runs_->count(name)) continue;
      if (name == "sample") {
        PreviewRun* r = Add(name, true);
        SampleDoorDir(r->doorDir);
        WriteFileText(r->doorDir + "/kerfal.dat", std::string(720, 'K'));
        WriteFileText(r->doorDir + "/USERS.LST", "a sysop's user list\r\n");
        r->doorBefore = DirState(r->doorDir);
        todo.push_back(r);
      } else if (name == "listing") {
        todo.push_back(Add(name, false, {"--name", "Piet Puk"}));
        SampleDoorDir(todo.back()->doorDir);
      } else {
        for (const FieldMove& m : kMoves) {
          if (name != "moved" + std::to_string(m.field)) continue;
          todo.push_back(Add(name, true));
          SampleDoorDir(todo.back()->doorDir, ColumnLine(m.field), std::to_string(m.col + 1));
        }
      }
    }
    std::vector<std::thread> threads;
    for (PreviewRun* r : todo) threads.emplace_back([r] { r->result = Kfnode(r->args, r->tmpDir); });
    for (std::thread& t : threads) t.join();
  }

  static const PreviewRun& Get(const std::string& name) {
    Need({name});
    return runs_->at(name);
  }
  static Picture PictureOf(const std::string& run, const std::string& file) {
    return Decode(Get(run).outDir + "/" + file);
  }

  static TempDir* tmp_;
  static std::map<std::string, PreviewRun>* runs_;
};
TempDir* PreviewTest::tmp_ = nullptr;
std::map<std::string, PreviewRun>* PreviewTest::runs_ = nullptr;

TEST_F(PreviewTest, WritesEveryScreenAsAPictureOfEightyByTwentyFiveCells) {
  const PreviewRun& r = Get("sample");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(r.outDir)) files.insert(e.path().filename().string());
  EXPECT_EQ(files, std::set<std::string>(kPictures.begin(), kPictures.end()));
  for (const std::string& f : kPictures) {
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(PngSize(ReadFileBytes(r.outDir + "/" + f), &w, &h)) << f;
    EXPECT_EQ(w, 640u) << f;
    EXPECT_EQ(h, 400u) << f;
    EXPECT_NE(r.result.out.find("  " + f + "  "), std::string::npos) << r.result.out;
  }
  // The fills of screen 1 drawn at the sample's places: the empty address
  // field (column 30 of row 8) is one glyph 35 times over, which no blank
  // cell beside it shows; the title bar's background is blue.
  Picture s1 = PictureOf("sample", "1-screen1.png");
  ASSERT_TRUE(s1.Ok());
  const std::vector<uint8_t> fill = CellPixels(s1, 30, 8);
  for (int col = 31; col < 60; ++col) EXPECT_EQ(CellPixels(s1, col, 8), fill) << col;
  EXPECT_NE(CellPixels(s1, 29, 8), fill);
  EXPECT_NE(CellPixels(s1, 70, 8), fill);
  const size_t titleBackground = (size_t(1 * kCellHeight + 1) * 640 + 10 * kCellWidth) * 3;
  EXPECT_EQ(s1.rgb[titleBackground], 0x00);
  EXPECT_EQ(s1.rgb[titleBackground + 1], 0x00);
  EXPECT_EQ(s1.rgb[titleBackground + 2], 0xAA);
}

TEST_F(PreviewTest, AFieldMovedOneColumnChangesThePicturesInItsCellsOnly) {
  std::vector<std::string> runs{"sample"};
  for (const FieldMove& m : kMoves) runs.push_back("moved" + std::to_string(m.field));
  Need(runs);
  for (const FieldMove& m : kMoves) {
    SCOPED_TRACE(m.name);
    const PreviewRun& r = Get("moved" + std::to_string(m.field));
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    for (const std::string& f : kPictures) {
      SCOPED_TRACE(f);
      Picture before = PictureOf("sample", f), after = PictureOf("moved" + std::to_string(m.field), f);
      ASSERT_TRUE(before.Ok() && after.Ok());
      CellSet d = DifferentCells(before, after);
      if (!m.shownOn.count(f)) {
        EXPECT_TRUE(d.empty()) << Describe(d);
        continue;
      }
      // The cells from the old first to the new last, and no other; the
      // old first cell and the new last one changed for sure.
      for (auto [c, row] : d) EXPECT_TRUE(row == m.row && c >= m.col && c <= m.col + m.cells) << Describe(d);
      EXPECT_TRUE(d.count({m.col, m.row}) && d.count({m.col + m.cells, m.row})) << Describe(d);
      // The field itself moved whole: each of its cells one to the right.
      for (int i = 0; i < m.cells; ++i)
        EXPECT_EQ(CellPixels(after, m.col + i + 1, m.row), CellPixels(before, m.col + i, m.row)) << i;
    }
  }
}

TEST_F(PreviewTest, WithoutAPictureDirectoryTheScreensAreListedAsText) {
  const PreviewRun& r = Get("listing");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  // Each screen: its file name, a ruler of two lines, the 25 numbered rows.
  std::vector<std::string> lines;
  std::istringstream in(r.result.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::map<std::string, std::vector<std::string>> screens;
  for (size_t i = 0; i < lines.size(); ++i) {
    for (const std::string& f : kPictures) {
      if (lines[i].rfind(f + ": ", 0) != 0) continue;
      ASSERT_LE(i + 28, lines.size());
      EXPECT_EQ(Utf8Cells(lines[i + 2], 1, 13), "   1234567890");
      for (int row = 1; row <= 25; ++row) {
        const std::string& l = lines[i + 2 + size_t(row)];
        char num[4];
        snprintf(num, sizeof num, "%2d", row);
        EXPECT_EQ(l.substr(0, 2), num) << l;
        EXPECT_EQ(Utf8Cells(l, 84, 3), "   ") << "wider than 80 cells: " << l;
        screens[f].push_back(Utf8Cells(l, 4, 80));
      }
    }
  }
  ASSERT_EQ(screens.size(), kPictures.size()) << r.result.out;
  auto cells = [&](const std::string& f, int col, int row, int n) {
    return Utf8Cells(screens[f][size_t(row - 1)], col, n);
  };
  // The caller named on the command line, in the name field and thanked.
  EXPECT_EQ(cells("1-screen1.png", 30, 7, 9), "Piet Puk\xe2\x96\x91");
  EXPECT_EQ(cells("1-screen1.png", 30, 19, 1), "\xe2\x96\x91");  // the closing question's fill
  EXPECT_EQ(cells("2-screen2.png", 44, 5, 1), "\xe2\x96\x91");
  EXPECT_EQ(cells("3-screen3.png", 44, 5, 1), "Y");
  EXPECT_EQ(cells("3-screen3.png", 30, 19, 11), "020-5550123");  // the BBS telephone: the caller's data line
  EXPECT_EQ(cells("4-password.png", 1, 8, 14), "  Password :  ");
  EXPECT_EQ(cells("5-thanks.png", 18, 6, 16), "Thank's Piet Puk");
  EXPECT_EQ(cells("5-thanks.png", 18, 10, 19), "Your level  =    50");
  // Listed, not drawn.
  EXPECT_EQ(r.result.out.find("The door's screens as a caller sees them"), std::string::npos);
}

TEST_F(PreviewTest, TheDoorDirectoryIsOnlyReadAndNothingIsLeftBehind) {
  Need({"sample", "listing"});
  const PreviewRun& r = Get("sample");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(DirState(r.doorDir), r.doorBefore);
  // A caller's record in the door directory is not taken along: the caller
  // is new, with the defaults of the call record (the picture has the
  // sample caller's name, not the K's of that record).
  const PreviewRun& l = Get("listing");
  EXPECT_NE(l.result.out.find("Piet Puk"), std::string::npos);
  for (const auto& [name, run] : *runs_)
    EXPECT_TRUE(fs::is_empty(run.tmpDir)) << name << ": the temporary node is left in " << run.tmpDir;
}

TEST_F(PreviewTest, TheGuidesPicturesAreThoseOfTheSample) {
  for (const std::string& f : kPictures) {
    SCOPED_TRACE(f);
    Picture guide = Decode(kGuidePictures + "/" + f), fresh = PictureOf("sample", f);
    ASSERT_TRUE(guide.Ok()) << "missing in docs/pictures: run make docs-pictures";
    ASSERT_TRUE(fresh.Ok());
    CellSet d = DifferentCells(guide, fresh);
    EXPECT_TRUE(d.empty()) << "docs/pictures is out of date (make docs-pictures); cells that differ:" << Describe(d);
  }
}

// ---- what goes wrong --------------------------------------------------------------

TEST(PreviewErrors, AreNamedWithTheirExitCode) {
  TempDir tmp;
  SampleDoorDir(tmp / "bad-number", 26, "x");  // the admission line holds no number
  fs::create_directories(tmp / "no-cfg");
  WriteFileText(tmp / "no-cfg/kerfal-1.ans", "a screen");
  WriteFileText(tmp / "plain-file", "x");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string said;
  } cases[] = {
      {"no door directory given", {"preview"}, 2, "preview takes the door directory"},
      {"too many directories", {"preview", tmp / "no-cfg", tmp / "a", tmp / "b"}, 2,
       "preview takes the door directory"},
      {"a directory that is not there", {"preview", tmp / "missing"}, 2, "is not a directory"},
      {"a file for the directory", {"preview", tmp / "plain-file"}, 2, "is not a directory"},
      {"no KERFAL.CFG", {"preview", tmp / "no-cfg", tmp / "out"}, 1, "has no KERFAL.CFG"},
      {"a KERFAL.CFG the door refuses", {"preview", tmp / "bad-number", tmp / "out"}, 1,
       "did not reach 1-screen1.png (the door ended first); the door ended with exit code 106"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolResult r = Kfnode(c.args, tmp.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
  // Nothing was written for the failed runs.
  EXPECT_FALSE(fs::exists(tmp / "out/1-screen1.png"));
  EXPECT_EQ(ReadFileText(tmp / "no-cfg/kerfal-1.ans"), "a screen");
}

TEST(PreviewErrors, AStoppedPreviewEndsTheDoorAndLeavesNothingBehind) {
  TempDir tmp;
  fs::create_directories(tmp / "tmp");
  SampleDoorDir(tmp / "door");
  ToolResult r;
  std::thread preview([&] { r = Kfnode({"preview", tmp / "door", tmp / "out"}, tmp / "tmp"); });
  // kfnode, and the door it started on the temporary node.
  pid_t kfnode = -1, door = -1;
  EXPECT_TRUE(WaitUntil([&] {
    std::vector<pid_t> ours = ChildPids(getpid());
    if (ours.size() != 1) return false;
    kfnode = ours[0];
    std::vector<pid_t> its = ChildPids(kfnode);
    if (its.empty()) return false;
    door = its[0];
    return true;
  }));
  if (kfnode > 0) kill(kfnode, SIGTERM);
  preview.join();
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_NE(r.err.find("stopped"), std::string::npos) << r.err;
  if (door > 0) {
    EXPECT_TRUE(ProcessEnded(door));
  }
  EXPECT_TRUE(fs::is_empty(tmp / "tmp"));
  EXPECT_FALSE(fs::exists(tmp / "out/5-thanks.png"));
}

}  // namespace
}  // namespace kf::test
