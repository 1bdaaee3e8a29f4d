/*
 * Builds and maintains the directory trees the door runs in, and writes the files a BBS leaves
 * there for it. MakeNodeTree lays out a whole sample node and marks it with a tag file;
 * CheckNodeTree and a later MakeNodeTree rely on that tag to tell kfnode's own trees from other
 * directories. WriteCallFiles then prepares one line for one caller, and ClearUserOn empties that
 * line's entry again. InstallDoor shares the copying with MakeNodeTree but leaves existing
 * configuration and screens alone. Most functions return an empty string for success and otherwise
 * the message to show.
 */
#include "tools/kfnode/nodetree.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "bbsfiles/dorinfo.h"
#include "bbsfiles/language.h"
#include "bbsfiles/nodefiles.h"
#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/record.h"
#include "core/text.h"
#include "core/version.h"
#include "door/password.h"

namespace kfnode {

namespace fs = std::filesystem;

namespace {

// For people who look into the directory. The checks here ask only whether the tag file exists and
// do not read this text.
constexpr char kTagText[] =
    "This directory tree is a sample Remote Access node made by kfnode.\n"
    "kfnode removes and remakes it on request; put nothing of your own here.\n";

// The names the copies get, whatever the case of the source: a sysop's KERFAL.CFG arrives in the
// node as kerfal.cfg.
constexpr const char* kDoorFiles[] = {"kerfal.cfg", "kerfal-1.ans", "kerfal-2.ans", "kerfal-3.ans"};
constexpr const char* kPrograms[] = {"kerfal", "kfsetup", "kfchange"};

// Follows symbolic links, so a link to a directory counts as one.
bool IsDir(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Does not follow symbolic links: a dangling link counts as existing. MakeNodeTree and InstallDoor
// thus report such a path as no directory instead of trying to create it.
bool Exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Copies from to to through a new file renamed over to, so that a program
// that is running from to (a door on another line) keeps its own file and
// a failed copy leaves the old one.
std::string CopyInto(const std::string& from, const std::string& to, bool executable) {
  std::error_code ec;
  // Beside the target, so that the rename stays within one file system. A leftover of an earlier
  // broken copy is overwritten.
  const std::string part = to + ".kfnode-new";
  fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return "cannot copy " + from + " to " + to + ": " + ec.message();
  }
  // The mode is set outright, 0644 or with executable 0755, so neither the source's mode nor the
  // umask decides whether another user can run the door.
  fs::perms p = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read;
  if (executable) p |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(part, p, ec);
  fs::rename(part, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return "cannot copy " + from + " to " + to + ": " + ec.message();
  }
  return {};
}

// The files are written with lower-case names, as Remote Access under a
// DOS emulator has them.

// CONFIG.RA of Remote Access 2.00: one line per node, the paths on drive C:.
Bytes ConfigRa() {
  kf::ConfigRaRecord c;
  c.Set(kf::cfg::ConfigVersion, 0x200);
  // The sysop can be paged at any hour, on all seven days.
  for (int day = 0; day < 7; ++day) {
    c.Set(kf::cfg::PagingHoursStart(day), "00:00");
    c.Set(kf::cfg::PagingHoursEnd(day), "23:59");
  }
  // DOS paths, with drive C: standing for the tree's root. They name the directories MakeNodeTree
  // creates, so a change of layout has to be made in both places.
  c.Set(kf::cfg::SystemPath, "C:\\RA\\");
  c.Set(kf::cfg::MsgBasePath, "C:\\RA\\MSGBASE\\");
  c.Set(kf::cfg::TextFilePath, "C:\\RA\\TXTFILES\\");
  c.Set(kf::cfg::LogFileName, "C:\\RA\\RA.LOG");
  c.Set(kf::cfg::SysopName, kSysopName);
  c.Set(kf::cfg::DirectVideo, 1);
  c.Set(kf::cfg::StatusLineFore, 0);
  c.Set(kf::cfg::StatusLineBack, 7);
  c.Set(kf::cfg::ChatRequestFore, 15);
  c.Set(kf::cfg::ChatRequestBack, 4);
  c.Set(kf::cfg::MultiLine, 1);
  c.Set(kf::cfg::SysopMsgBoard, 1);
  return Bytes(c.bytes().begin(), c.bytes().end());
}

// A file of the right size with every field zero.
Bytes ModemRa() { return Bytes(kf::kModemRaSize, 0); }

// LIMITS.RA: minutes a day and download limits for the levels the sample
// hands out (10 new, 20 registered, 50 visiting sysop).
Bytes LimitsRa() {
  struct Limit {
    uint16_t level, minutes, kb;
  };
  // Level, minutes, kilobytes. The 30 minutes of level 10 are the same figure NewCallerExitInfo
  // and WriteCallFiles give the caller.
  const Limit limits[] = {{10, 30, 100}, {20, 60, 500}, {50, 120, 2000}};
  Bytes b;
  for (const Limit& l : limits) {
    kf::LimitsRecord rec;
    rec.Set(kf::limits::Level, l.level);
    rec.Set(kf::limits::MinutesPerDay, l.minutes);
    // The same limit at every speed, locally too.
    for (const kf::limits::SpeedLimit& s : kf::limits::kSpeedLimits) rec.Set(s.field, l.kb);
    rec.Set(kf::limits::DownloadKbOther, l.kb);
    rec.Set(kf::limits::DownloadKbLocal, l.kb);
    b.insert(b.end(), rec.bytes().begin(), rec.bytes().end());
  }
  return b;
}

Bytes LanguageRa() {
  kf::LanguageRecord r;
  r.Set(kf::lang::Name, "English");
  // The file written from EnglishRal, as a DOS path. NewCallerExitInfo sets the caller's language
  // to 1, and this file holds a single record.
  r.Set(kf::lang::RalFileName, "C:\\RA\\ENGLISH.RAL");
  r.Set(kf::lang::TextFileDir, "C:\\RA\\TXTFILES\\");
  return Bytes(r.bytes().begin(), r.bytes().end());
}

// ENGLISH.RAL with one empty text: every text the door asks for comes from
// the runtime's built-in English texts, as with an unchanged English file.
Bytes EnglishRal() {
  // The bytes come out as 01 00 04 00 00: a two-byte count, a two-byte position for the one text,
  // and the text itself right behind them at 4.
  Bytes b(5, 0);
  kf::PutLe16(b.data(), 1);      // one text
  kf::PutLe16(b.data() + 2, 4);  // it starts at file position 4
  b[4] = 0;                      // no colour, no characters
  return b;
}

// Splits at the first space only: "Jane van Dyke" gives "Jane" and "van Dyke". There are always
// two parts, the second empty for a single name, so callers may index both without a test.
std::vector<std::string> SplitName(const std::string& name) {
  size_t sp = name.find(' ');
  if (sp == std::string::npos) return {name, ""};
  return {name.substr(0, sp), name.substr(sp + 1)};
}

}  // namespace

// Replaces what out held. An empty file is a success with no bytes; when the file cannot be
// opened, out is left as it was.
bool ReadFile(const std::string& path, Bytes* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

// Truncates the file and writes it in place, unlike CopyInto, so a reader at that moment can see
// it incomplete.
bool WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return bool(f);
}

// Rewinds first, so it returns the whole file wherever the offset stood, and leaves the offset at
// the end. A descriptor that cannot seek, such as a pipe, or a negative one gives an empty string.
// The descriptor stays open and remains the caller's.
std::string ReadAllFrom(int fd) {
  std::string s;
  if (fd < 0 || lseek(fd, 0, SEEK_SET) < 0) return s;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
  return s;
}

// An exact match wins. Otherwise the first name that differs only in case is taken, and with
// several of those the directory's own order decides. Returns an empty string when there is none
// or the directory cannot be read.
std::string FindCaseless(const std::string& dir, const std::string& name) {
  if (Exists(dir + "/" + name)) return dir + "/" + name;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return e.path().string();
  }
  return {};
}

// Asks the kernel for the running program, so neither the current directory nor the way kfnode was
// called matters. Empty when the link cannot be read.
std::string ProgramDir() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

bool InBuildTree() { return IsDir(ProgramDir() + "/kfnode-sample"); }

// Looks beside the program first, so a build uses its own sample even when another is installed.
// The directory fixed at compile time, if there is one, is the last resort.
std::string SampleDir() {
  std::string beside = ProgramDir() + "/kfnode-sample";
  if (IsDir(beside)) return beside;
  // Installed: PREFIX/bin/kfnode and PREFIX/share/kerfal/sample.
  std::string shared = (fs::path(ProgramDir()).parent_path() / "share/kerfal/sample").string();
  if (IsDir(shared)) return shared;
#ifdef KFNODE_SAMPLE_DIR
  if (IsDir(KFNODE_SAMPLE_DIR)) return KFNODE_SAMPLE_DIR;
#endif
  return {};
}

// The tag is tested before the contents, so that the advice to make the node anew is given only
// for a tree that kfnode made. Directories of further lines are not required, because
// WriteCallFiles makes them when a caller arrives.
std::string CheckNodeTree(const NodeTree& tree) {
  if (!IsDir(tree.root)) return tree.root + " is not a directory";
  if (!Exists(tree.Tag()))
    return tree.root + " was not made by kfnode (it has no KFNODE.TAG); make a node with: kfnode init DIR";
  for (const std::string& d : {tree.NodeDir(), tree.DoorDir(), tree.MsgBaseDir()})
    if (!IsDir(d)) return d + " is missing; make the node anew with: kfnode init " + tree.root;
  if (access(tree.DoorProgram().c_str(), X_OK) != 0)
    return tree.DoorProgram() + " is missing; make the node anew with: kfnode init " + tree.root;
  return {};
}

// Refuses a directory that holds something but no tag, before anything is changed. A tagged one is
// emptied and refilled, so the door's data from earlier calls is lost. notes may be null;
// doorFiles empty means that all door files come from the sample.
std::string MakeNodeTree(const NodeTree& tree, const std::string& doorFiles, std::string* notes,
                         bool sampleForMissing) {
  std::error_code ec;
  if (Exists(tree.root)) {
    if (!IsDir(tree.root)) return tree.root + " exists and is not a directory; choose another place";
    bool empty = fs::is_empty(tree.root, ec);
    if (!empty) {
      if (!Exists(tree.Tag()))
        return "refusing to use " + tree.root +
               ": it is not empty and kfnode did not make it (no KFNODE.TAG); choose a new directory";
      // Ours: clear it out, keeping the directory itself.
      for (const auto& e : fs::directory_iterator(tree.root, ec)) {
        // A symbolic link in the tree is removed as a link; what it points to is not touched.
        fs::remove_all(e.path(), ec);
        if (ec) return "cannot remove " + e.path().string() + ": " + ec.message();
      }
    }
  }
  for (const std::string& d : {tree.root, tree.SystemDir(), tree.MsgBaseDir(), tree.TextDir(),
                               tree.NodeDir(), tree.DoorDir()}) {
    fs::create_directories(d, ec);
    if (ec) return "cannot make " + d + ": " + ec.message();
  }
  auto write = [](const std::string& path, const Bytes& b) {
    return WriteFile(path, b) ? std::string() : "cannot write " + path;
  };
  std::string tag(kTagText);
  // The tag is the first file written: if a later step fails, the half-made tree is still
  // recognised as kfnode's and can be made anew. Each write after it runs only while err is empty,
  // so the first failure is the one reported.
  std::string err = write(tree.Tag(), Bytes(tag.begin(), tag.end()));
  if (err.empty()) err = write(tree.SystemDir() + "/config.ra", ConfigRa());
  if (err.empty()) err = write(tree.SystemDir() + "/modem.ra", ModemRa());
  if (err.empty()) err = write(tree.SystemDir() + "/limits.ra", LimitsRa());
  if (err.empty()) err = write(tree.SystemDir() + "/language.ra", LanguageRa());
  if (err.empty()) err = write(tree.SystemDir() + "/english.ral", EnglishRal());
  if (!err.empty()) return err;

  const std::string bin = ProgramDir();
  for (const char* p : kPrograms) {
    std::string from = bin + "/" + p;
    if (access(from.c_str(), X_OK) != 0) return from + " is missing; build the programs first (make)";
    if (std::string e = CopyInto(from, tree.DoorDir() + "/" + p, true); !e.empty()) return e;
  }
  const std::string sample = SampleDir();
  for (const char* f : kDoorFiles) {
    std::string from;
    // Three outcomes for a file when doorFiles is given: found there, it is copied; missing, it is
    // left out with a note, or with sampleForMissing replaced by the sample's, also with a note.
    if (!doorFiles.empty()) {
      from = FindCaseless(doorFiles, f);
      if (from.empty() && !sampleForMissing) {
        if (notes) *notes += "No " + std::string(f) + " in " + doorFiles + ": the door shows none there.\n";
        continue;
      }
      if (from.empty() && notes) *notes += "No " + std::string(f) + " in " + doorFiles + ": the sample's is used.\n";
    }
    if (from.empty()) {
      if (sample.empty()) return "the sample door files (kfnode-sample) are missing next to kfnode";
      from = sample + "/" + f;
    }
    if (std::string e = CopyInto(from, tree.DoorDir() + "/" + f, false); !e.empty()) return e;
  }
  return {};
}

Bytes NewCallerExitInfo(const Caller& c) {
  kf::ExitInfoRecord r;
  // Read once, so that all the date and time fields of the record agree.
  const std::string today = kf::DateText(), now = kf::TimeText();
  std::vector<std::string> parts = SplitName(c.name);
  r.Set(kf::ei::BaudRate, c.baudRate);
  r.Set(kf::ei::SystemCalls, 1234);
  r.Set(kf::ei::LastCallerName, "Previous Caller");
  r.Set(kf::ei::UserName, c.name);
  r.Set(kf::ei::UserCity, c.city);
  r.Set(kf::ei::UserHandle, parts[0]);
  // The record gets only the checksum of the password, not its text.
  r.Set(kf::ei::PasswordCrc32, kf::PasswordCrc(c.password));
  r.Set(kf::ei::DataPhoneNumber, c.dataPhone);
  r.Set(kf::ei::VoicePhoneNumber, c.voicePhone);
  r.Set(kf::ei::LastCallTime, now);
  r.Set(kf::ei::LastCallDate, today);
  r.Set(kf::ei::UserAttributes, 8);  // ANSI
  r.Set(kf::ei::SecurityLevel, c.securityLevel);
  r.Set(kf::ei::TimesCalled, 1);
  r.Set(kf::ei::ScreenLines, 24);
  r.Set(kf::ei::FirstCallDate, today);
  r.Set(kf::ei::DateOfBirth, c.dateOfBirth);
  r.Set(kf::ei::SubscriptionDate, today);
  r.Set(kf::ei::UserLanguage, 1);
  r.Set(kf::ei::LoginTimeText, now);
  r.Set(kf::ei::LoginDateText, today);
  r.Set(kf::ei::MinutesAllowed, 30);
  r.Set(kf::ei::UserRecordNumber, 42);
  r.Set(kf::ei::CreatedAt, now);
  r.Set(kf::ei::StatusLineMode, 1);
  return Bytes(r.bytes().begin(), r.bytes().end());
}

Caller CallerOnLine(const Caller& base, int line) {
  Caller c = base;
  if (line > 1) {
    const std::string suffix = " " + std::to_string(line);
    c.name = c.name.substr(0, kMaxNameLength - suffix.size()) + suffix;
  }
  return c;
}

namespace {

// Writes the line's 214-byte record of USERON.BBS in place; the records of
// the other lines stay as they are.
std::string WriteUserOnRecord(const NodeTree& tree, int line, const Bytes& record) {
  std::string path = FindCaseless(tree.SystemDir(), "USERON.BBS");
  if (path.empty()) path = tree.SystemDir() + "/useron.bbs";  // a new file gets a lower-case name
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot write " + path;
  const off_t at = off_t(line - 1) * off_t(record.size());
  bool ok = pwrite(fd, record.data(), record.size(), at) == ssize_t(record.size());
  // close stands first so that the descriptor is closed even when the write failed.
  ok = close(fd) == 0 && ok;
  return ok ? std::string() : "cannot write " + path;
}

}  // namespace

// Overwrites the line's record with zeros; the file keeps its length and the other lines their
// places.
std::string ClearUserOn(const NodeTree& tree, int line) {
  return WriteUserOnRecord(tree, line, Bytes(kf::UserOnRecord().bytes().size(), 0));
}

// Writes what the door finds at the start of a call: EXITINFO.BBS and the DORINFO file in the
// line's directory, then the line's record in the shared USERON.BBS. It stops at the first
// failure, so the caller is not entered as on line unless both files were written.
std::string WriteCallFiles(const NodeTree& tree, const Caller& c, int line) {
  std::error_code ec;
  fs::create_directories(tree.NodeDir(line), ec);
  if (ec) return "cannot make " + tree.NodeDir(line) + ": " + ec.message();
  if (!WriteFile(tree.ExitInfoPath(line), NewCallerExitInfo(c))) return "cannot write " + tree.ExitInfoPath(line);

  std::vector<std::string> sysop = SplitName(kSysopName), user = SplitName(c.name);
  // The DORINFO file has names and city in capitals, while EXITINFO.BBS and USERON.BBS keep them
  // as given.
  auto up = [](std::string s) { return kf::UpCaseStr(s); };
  const bool local = c.baudRate == 0;
  std::string lines[kf::dorinfo::kLineCount];
  // DropLine numbers start at 1, the array at 0. A line that is not set stays empty but is still
  // written, so the later ones keep their positions.
  auto set = [&lines](kf::DropLine l, std::string value) { lines[l.number - 1] = std::move(value); };
  set(kf::dorinfo::BbsName, kBbsName);
  set(kf::dorinfo::SysopFirstName, up(sysop[0]));
  set(kf::dorinfo::SysopLastName, up(sysop[1]));
  set(kf::dorinfo::ComPort, local ? "COM0" : "COM1");
  set(kf::dorinfo::BaudLine, std::to_string(c.baudRate) + " BAUD,N,8,1");
  set(kf::dorinfo::Networked, "0");
  set(kf::dorinfo::UserFirstName, up(user[0]));
  set(kf::dorinfo::UserLastName, up(user[1]));
  set(kf::dorinfo::UserCity, up(c.city));
  set(kf::dorinfo::Graphics, "1");
  set(kf::dorinfo::SecurityLevel, std::to_string(c.securityLevel));
  set(kf::dorinfo::MinutesLeft, "30");
  std::string dor;
  for (const std::string& l : lines) dor += l + "\r\n";
  if (!WriteFile(tree.DorInfoPath(line), Bytes(dor.begin(), dor.end())))
    return "cannot write " + tree.DorInfoPath(line);

  // USERON.BBS: the caller on this line.
  kf::UserOnRecord on;
  on.Set(kf::useron::Name, c.name);
  on.Set(kf::useron::Handle, user[0]);
  on.Set(kf::useron::Line, uint8_t(line));
  on.Set(kf::useron::City, c.city);
  return WriteUserOnRecord(tree, line, Bytes(on.bytes().begin(), on.bytes().end()));
}

// Creates the directory if needed, replaces the programs and adds only those door files that are
// lacking. It stops at the first error, leaving what was copied before it in place and listed in
// notes, which must not be null here.
std::string InstallDoor(const std::string& dir, std::string* notes) {
  std::error_code ec;
  if (Exists(dir) && !IsDir(dir)) return dir + " exists and is not a directory";
  fs::create_directories(dir, ec);
  if (ec) return "cannot make " + dir + ": " + ec.message();
  const std::string bin = ProgramDir();
  for (const char* p : kPrograms) {
    const std::string from = bin + "/" + p, to = dir + "/" + p;
    if (access(from.c_str(), X_OK) != 0) return from + " is missing beside kfnode; build or install the programs first";
    // Compares the files themselves, not the paths, so a link back to the same program is noticed
    // too. When there is no such file in dir yet, the result is false and the copy goes ahead.
    if (fs::equivalent(from, to, ec)) return "refusing to copy " + from + " onto itself; choose another directory";
    // Has to be asked before the copy, since afterwards the file is there in either case.
    const bool had = Exists(to);
    if (std::string e = CopyInto(from, to, true); !e.empty()) return e;
    *notes += std::string(had ? "Replaced " : "Copied ") + p + " (" + kf::ProgramVersion() + ").\n";
  }
  const std::string sample = SampleDir();
  for (const char* f : kDoorFiles) {
    // Searched without regard to case, so that an existing KERFAL.CFG does not get a second
    // kerfal.cfg beside it.
    if (std::string have = FindCaseless(dir, f); !have.empty()) {
      *notes += "Kept your " + fs::path(have).filename().string() + ".\n";
      continue;
    }
    // Tested only once a file is really lacking: a directory that has all of them can be updated
    // without the sample.
    if (sample.empty()) return "the sample door files are missing (share/kerfal/sample beside kfnode's bin)";
    if (std::string e = CopyInto(sample + "/" + f, dir + "/" + f, false); !e.empty()) return e;
    *notes += std::string("Put the sample's ") + f + " there.\n";
  }
  return {};
}

}  // namespace kfnode
