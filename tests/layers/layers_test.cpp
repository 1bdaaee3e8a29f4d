// The layout holds: every folder includes only its own headers and those of
// the folders below it, no two modules (a header and its sources) depend on
// each other, every library refers only to the libraries below it, and
// KFSETUP and KFCHANGE carry nothing of the caller's line or the BBS's
// files (but LIMITS.RA's records, core/limits.h, for KFSETUP's check of
// the levels).
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = KF_SOURCE_DIR;
const fs::path kBuild = KF_BUILD_DIR;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The folders each layer sees, as the build declares them
// (set(KF_SEES_<layer> ...) in the top CMakeLists.txt).
std::map<std::string, std::set<std::string>> LayerViews() {
  std::map<std::string, std::set<std::string>> views;
  std::string text = ReadAll(kSource / "CMakeLists.txt");
  std::regex re(R"(set\(KF_SEES_(\w+)\s+([^)]*)\))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    std::istringstream folders((*it)[2].str());
    std::string f;
    while (folders >> f) views[(*it)[1].str()].insert(f);
  }
  return views;
}

struct SourceFile {
  std::string folder;
  std::string module;  // folder/stem: a header and its sources
  std::vector<std::string> includes;  // quoted includes, as written
};

std::vector<SourceFile> ProductSources(const std::map<std::string, std::set<std::string>>& views) {
  std::vector<SourceFile> files;
  std::regex inc(R"re(^\s*#\s*include\s+"([^"]+)")re");
  for (const auto& [folder, seen] : views) {
    for (const auto& entry : fs::directory_iterator(kSource / folder)) {
      const auto ext = entry.path().extension();
      if (ext != ".h" && ext != ".cpp") continue;
      SourceFile sf;
      sf.folder = folder;
      sf.module = folder + "/" + entry.path().stem().string();
      std::istringstream lines(ReadAll(entry.path()));
      std::string line;
      std::smatch m;
      while (std::getline(lines, line))
        if (std::regex_search(line, m, inc)) sf.includes.push_back(m[1]);
      files.push_back(std::move(sf));
    }
  }
  return files;
}

std::string Stem(const std::string& include) {
  size_t dot = include.rfind('.');
  return dot == std::string::npos ? include : include.substr(0, dot);
}

TEST(Layers, EveryFolderIncludesOnlyItsOwnAndLowerFolders) {
  auto views = LayerViews();
  ASSERT_GE(views.size(), 10u) << "the layer table of CMakeLists.txt was not found";
  for (const auto& f : ProductSources(views)) {
    for (const auto& inc : f.includes) {
      std::string top = inc.substr(0, inc.find('/'));
      EXPECT_TRUE(views[f.folder].count(top))
          << f.module << " includes " << inc << ", which lies above or beside its layer";
    }
  }
}

TEST(Layers, NoTwoModulesDependOnEachOther) {
  auto views = LayerViews();
  std::map<std::string, std::set<std::string>> edges;
  for (const auto& f : ProductSources(views))
    for (const auto& inc : f.includes)
      if (Stem(inc) != f.module) edges[f.module].insert(Stem(inc));
  // Depth-first search; a module met again while it is on the path closes a
  // cycle, which is reported whole.
  std::map<std::string, int> state;  // 0 new, 1 on the path, 2 done
  std::vector<std::string> path;
  std::vector<std::string> cycles;
  std::function<void(const std::string&)> visit = [&](const std::string& m) {
    state[m] = 1;
    path.push_back(m);
    for (const auto& next : edges[m]) {
      if (state[next] == 1) {
        std::string c;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) c += *it + " -> ";
        cycles.push_back(c + next);
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[m] = 2;
  };
  for (const auto& [m, _] : edges)
    if (state[m] == 0) visit(m);
  for (const auto& c : cycles) ADD_FAILURE() << "include cycle: " << c;
}

// Symbols a static library defines for good (weak and inline definitions,
// which every user may carry, do not count) and those it needs.
struct LibrarySymbols {
  std::set<std::string> defined, undefined;
};

LibrarySymbols SymbolsOf(const fs::path& lib) {
  LibrarySymbols s;
  std::istringstream defined(Shell("nm --defined-only " + lib.string() + " 2>/dev/null"));
  std::string line;
  while (std::getline(defined, line)) {
    std::istringstream f(line);
    std::string addr, type, name;
    if (f >> addr >> type >> name && std::string("TDBR").find(type) != std::string::npos) s.defined.insert(name);
  }
  std::istringstream undefined(Shell("nm -u " + lib.string() + " 2>/dev/null"));
  while (std::getline(undefined, line)) {
    std::istringstream f(line);
    std::string type, name;
    if (f >> type >> name) s.undefined.insert(name);
  }
  return s;
}

TEST(Layers, EveryLibraryRefersOnlyToTheLibrariesBelowIt) {
  auto views = LayerViews();
  std::map<std::string, LibrarySymbols> libs;
  for (const auto& [layer, _] : views) {
    fs::path lib = kBuild / layer / ("libkf_" + layer + ".a");
    if (fs::exists(lib)) libs[layer] = SymbolsOf(lib);
  }
  ASSERT_GE(libs.size(), 8u) << "the built libraries were not found under " << kBuild;
  for (const auto& [user, us] : libs) {
    for (const auto& [owner, os] : libs) {
      if (owner == user || views[user].count(owner)) continue;
      for (const auto& sym : us.undefined)
        if (os.defined.count(sym))
          ADD_FAILURE() << "kf_" << user << " refers to " << Shell("c++filt " + sym) << " of kf_" << owner
                        << ", which lies above or beside it";
    }
  }
}

TEST(Layers, SetupAndChangeCarryNoLineAndNoBbsFile) {
  // The caller's line and telnet, the BBS's files, the door's own flow and
  // the test doubles.
  const std::regex forbidden(
      R"(telnet|kf::Line\b|kf::LineAddress|ParseLineAddress|LineForPort|ComInit|kf::RaConfig|LoadRaConfig|ReadRaConfig|SetSecurity|MsgBase|AddMessage|kf::GetText|WriteLog|kf::Language|NodeFiles|UserOn|FakeClock|DoorStartup|RunExternal)");
  for (const char* program : {"kfsetup", "kfchange"}) {
    fs::path bin = kBuild / "bin" / program;
    ASSERT_TRUE(fs::exists(bin)) << bin;
    std::istringstream syms(Shell("nm -C " + bin.string()));
    std::string line;
    int count = 0;
    while (std::getline(syms, line)) {
      ++count;
      if (std::regex_search(line, forbidden)) ADD_FAILURE() << program << " carries " << line;
    }
    EXPECT_GT(count, 100) << "nm found no symbols in " << bin;
    std::string dynamic = Shell("readelf -d " + bin.string());
    EXPECT_EQ(dynamic.find("libtelnet"), std::string::npos) << program << " needs libtelnet:\n" << dynamic;
  }
}

TEST(Layers, TheShippedProgramsCarryNoTestCode) {
  // The fault plans and the fake clock live in tests/support; only the test
  // build of the door (kerfal_faults) links them.
  const std::regex forbidden(R"(FaultPlan|FakeClock|kf::test::)");
  for (const char* program : {"kerfal", "kfsetup", "kfchange"}) {
    fs::path bin = kBuild / "bin" / program;
    ASSERT_TRUE(fs::exists(bin)) << bin;
    std::istringstream syms(Shell("nm -C " + bin.string()));
    std::string line;
    while (std::getline(syms, line))
      if (std::regex_search(line, forbidden)) ADD_FAILURE() << program << " carries " << line;
  }
}

}  // namespace
