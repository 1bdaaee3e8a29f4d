// The environment the BBS starts the door with: DOOR_DRIVE_<X> and the DOS
// path texts read from BBS files, RA, DOOR_COM<n>, DOOR_CHARSET and
// DOOR_DEL, and DOOR_CONSOLE.
//
// A DOS path on a mapped drive stays inside the drive's host directory,
// whatever the path holds ("..", ".", separators of either kind, any
// case): the host path resolved, every file opened or made for it, and
// the file an open reaches through the disk. A path on a drive without a
// variable is DOS error 3, and only then. RA, with the start directory
// holding no CONFIG.RA, finds the BBS's CONFIG.RA exactly when RA names
// its directory; nothing outside the BBS's directories is opened. A
// DOOR_COM value names one line or none with a reason, never something
// half-parsed. DOOR_CHARSET and DOOR_DEL take their documented values in
// any case and fall back to "auto" and the default for anything else.
// DOOR_CONSOLE opens the sysop's terminal only when it names a terminal
// that is not the caller's line, never waits, and leaves no descriptor
// behind when it does not.
//
// Input: a selector byte (0 a DOS path, 1 RA, 2 DOOR_COM, 3 DOOR_CHARSET
// and DOOR_DEL, 4 DOOR_CONSOLE), an option byte, then the values, more
// than one split at the mark "\xfeNV\xfe". For a DOS path: bit 0 of the
// option gives DOOR_DRIVE_C from the input (the first value) instead of
// the BBS's drive directory, bits 1-2 how that directory is written, bit 3
// the path is also made as a new file.
// Dictionary: dict/environment.dict
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "bbsfiles/raconfig.h"
#include "core/frame.h"
#include "core/text.h"
#include "doorstart/bbssetup.h"
#include "fuzz/support/harness.h"
#include "fuzz/support/watched_calls.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/lineaddress.h"
#include "runtime/callercharset.h"
#include "runtime/comsetup.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

using namespace kf;
using namespace kf::fuzz;

namespace {

struct Sandbox {
  test::TempDir dir;
  std::string driveC, driveD, config;
  Sandbox() {
    driveC = dir / "drive_c";
    driveD = dir / "drive_d";
    for (const std::string& d : {driveC, driveD, driveC + "/RA", driveC + "/RA/MsgBase", driveC + "/Node1",
                                 dir / "node", dir / "console"})
      mkdir(d.c_str(), 0755);
    config = driveC + "/RA/config.ra";
    test::ConfigRaFixture cfg;
    cfg.systemPath = "C:\\RA\\";
    cfg.WriteTo(config);
    test::WriteFileText(driveC + "/RA/MsgBase/MSGINFO.BBS", std::string(6, '\0'));
    test::WriteFileText(driveD + "/FILE.TXT", "drive d");
    test::WriteFileText(dir / "secret", "beside the drives");
    test::WriteFileText(dir / "console/file", "a plain file");
    mkfifo((dir / "console/fifo").c_str(), 0600);
    symlink("/dev/null", (dir / "console/null").c_str());
    (void)!chdir(dir.path().c_str());
  }
};

Sandbox& Box() {
  static Sandbox box;
  return box;
}

std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

std::string FdPath(int fd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

void DosPath(Input& in, uint8_t option) {
  Sandbox& b = Box();
  std::string root = b.driveC;
  if (option & 1) {
    root = in.Until("\xfeNV\xfe");
    if (root.empty() || root.find('\0') != std::string::npos) return;
  }
  const std::string written = (option & 6) == 2 ? root + "/" : (option & 6) == 4 ? root + "//" : root;
  setenv("DOOR_DRIVE_C", written.c_str(), 1);
  setenv("DOOR_DRIVE_D", b.driveD.c_str(), 1);
  const std::string path = in.Rest();
  const bool onDrive = path.size() >= 2 && path[1] == ':' && std::isalpha(uint8_t(path[0]));
  const char letter = onDrive ? char(std::toupper(uint8_t(path[0]))) : 0;
  const std::string driveRoot = letter == 'C' ? root : letter == 'D' ? b.driveD : "";
  const bool mapped = !onDrive || !driveRoot.empty();

  WatchedCalls calls;
  calls.allowOpen = [&](const std::string& p, int) {
    if (onDrive && mapped) FUZZ_CHECK(PathIsInside(p, driveRoot), "opened " + p + " for " + path);
    return PathIsInside(p, b.dir.path());
  };
  std::string host;
  int err = -1;
  const bool resolved = ResolvePath(path, &host, &err);
  FUZZ_CHECK(resolved == mapped, "resolved " + std::to_string(resolved));
  FUZZ_CHECK((UnmappedDrive(path) != 0) == !mapped);
  if (!resolved) {
    FUZZ_CHECK(err == doserr::kPathNotFound);
    return;
  }
  FUZZ_CHECK(err == 0);
  if (!onDrive) return;  // a host path is the sysop's own
  FUZZ_CHECK(PathIsInside(host, driveRoot), host + " is outside " + driveRoot);

  // Opened and made only on the BBS's own drives (a drive directory from
  // the input may hold anything, a FIFO that would wait among it).
  if (option & 1) return;
  DosFile f;
  if (f.Open(path, Access::Read, Share::DenyWrite) == 0) {
    const std::string reached = FdPath(f.Fd()), top = RealPath(driveRoot);
    FUZZ_CHECK(!top.empty() && PathIsInside(reached, top), "reached " + reached);
    f.Close();
  }
  // Made new only inside the BBS's own drive directory.
  if ((option & 8) && !DosFileExists(path)) {
    if (f.Create(path) == 0) {
      const std::string made = FdPath(f.Fd());
      FUZZ_CHECK(PathIsInside(made, RealPath(driveRoot)), "made " + made);
      f.Close();
      unlink(made.c_str());
    }
  }
}

void SystemDir(Input& in) {
  Sandbox& b = Box();
  const std::string ra = in.Rest();
  if (ra.find('\0') != std::string::npos) return;
  ResetRuntime();
  setenv("DOOR_DRIVE_C", b.driveC.c_str(), 1);
  setenv("RA", ra.c_str(), 1);
  Frame().startDir = b.dir / "node/";
  std::vector<std::string> opened;
  WatchedCalls calls;
  calls.allowOpen = [&](const std::string& p, int) {
    opened.push_back(LexicalPath(p));
    return PathIsInside(p, b.dir.path());
  };
  RaConfigLoad load;
  const int code = RunCaught([&] { load = LoadRaConfig(); });
  FUZZ_CHECK(code == -1, "reading CONFIG.RA ended with " + std::to_string(code));
  // RA names the directory when its text, as a DOS directory, resolves to it.
  std::string host;
  const bool names = ResolvePath(AddBackslash(Trim(Cut(ra))) + "CONFIG.RA", &host) &&
                     RealPath(host) == RealPath(b.config);
  bool reached = false;
  for (const std::string& p : opened) reached = reached || RealPath(p) == RealPath(b.config);
  FUZZ_CHECK(load.configOpened == names, "RA=" + ra + (names ? " names" : " does not name") + " the directory");
  FUZZ_CHECK(!load.configOpened || reached);
  RunCaught([] { (void)NoConfigRaNote(); });
  unsetenv("RA");
}

void Com(Input& in, uint8_t option) {
  const uint16_t port = uint16_t(option * 257);
  const std::string value = in.Rest();
  if (value.find('\0') != std::string::npos) return;
  std::string why = "?";
  const LineAddress a = ParseLineAddress(value, &why);
  using Kind = LineAddress::Kind;
  FUZZ_CHECK((a.kind == Kind::None) == !why.empty() && a.error == why, "kind and reason disagree");
  FUZZ_CHECK(a.telnet == (value.rfind("telnet:", 0) == 0) || a.kind == Kind::None);
  const std::string rest = a.telnet ? value.substr(7) : value;
  switch (a.kind) {
    case Kind::Fd:
      FUZZ_CHECK(a.fd >= 0 && rest.rfind("fd:", 0) == 0 && std::stoll(rest.substr(3)) == a.fd,
                 "fd " + std::to_string(a.fd));
      break;
    case Kind::Tcp: {
      const long p = std::stol(a.port);
      FUZZ_CHECK(!a.host.empty() && p >= 1 && p <= 65535 && rest.rfind("tcp:", 0) == 0);
      FUZZ_CHECK(rest.size() >= a.port.size() && rest.compare(rest.size() - a.port.size(), a.port.size(), a.port) == 0);
      break;
    }
    case Kind::Stdio: FUZZ_CHECK(rest == "stdio"); break;
    case Kind::Device: FUZZ_CHECK(!a.telnet && a.path == value && !value.empty()); break;
    case Kind::None: break;
  }
  const std::string var = "DOOR_COM" + std::to_string(uint16_t(port + 1));
  setenv(var.c_str(), value.c_str(), 1);
  const LineAddress b = LineForPort(port);
  FUZZ_CHECK(b.kind == a.kind && b.fd == a.fd && b.path == a.path && b.text == var + "=" + value);
  unsetenv(var.c_str());
  const LineAddress none = LineForPort(port);
  FUZZ_CHECK(port == 65535 ? none.kind == Kind::None
                           : none.kind == Kind::Device && none.path == "/dev/ttyS" + std::to_string(port));
}

void Charsets(Input& in, uint8_t option) {
  const std::string charset = in.Until("\xfeNV\xfe");
  const std::string del = in.Rest();
  if (charset.find('\0') != std::string::npos || del.find('\0') != std::string::npos) return;
  if (option & 1) setenv("DOOR_CHARSET", charset.c_str(), 1); else unsetenv("DOOR_CHARSET");
  if (option & 2) setenv("DOOR_DEL", del.c_str(), 1); else unsetenv("DOOR_DEL");
  ResetRuntime();
  CallerCharset() = CallerCharsetState{};
  auto lower = [](std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
  };
  const std::string c = (option & 1) ? lower(charset) : "", d = (option & 2) ? lower(del) : "";
  const CharsetSetting wantCharset = c == "cp437"                  ? CharsetSetting::Cp437
                                     : c == "utf8" || c == "utf-8" ? CharsetSetting::Utf8
                                                                   : CharsetSetting::Auto;
  const DelSetting wantDel = d == "delete" ? DelSetting::Delete : d == "backspace" ? DelSetting::Backspace
                                                                                   : DelSetting::Default;
  // The notes on a bad value go to standard error without a terminal.
  const int savedErr = dup(2), null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  const bool wantType = WantTerminalType();
  dup2(savedErr, 2);
  close(savedErr);
  close(null);
  FUZZ_CHECK(CallerCharset().setting == wantCharset && CallerCharset().delSetting == wantDel);
  FUZZ_CHECK(wantType == (wantCharset == CharsetSetting::Auto));
  unsetenv("DOOR_CHARSET");
  unsetenv("DOOR_DEL");
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// DOOR_CONSOLE in a child of its own, without a controlling terminal (so
// /dev/tty names none), in the directory of sample consoles: a plain file,
// a FIFO, a directory, /dev/null and a terminal of its own (a pty).
void Console(Input& in, uint8_t option) {
  Sandbox& b = Box();
  const std::string value = in.Rest();
  // Only the sample consoles: a value is a name there, or the pty (empty
  // names /dev/tty, which the child does not have).
  if (value.find('\0') != std::string::npos || value.find('/') != std::string::npos) return;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const std::string ptyName = FdPath(slave);
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    setsid();
    if (chdir((b.dir / "console").c_str()) != 0) _exit(2);
    unlink("pty");
    if (symlink(ptyName.c_str(), "pty") != 0) _exit(2);
    setenv("DOOR_CONSOLE", value.c_str(), 1);
    setenv("TERM", "vt100", 1);
    const int before = OpenDescriptors();
    // bit 0: the caller's line is the same terminal.
    const bool present = ConsoleOpen((option & 1) ? slave : -1);
    const bool isPty = value == "pty";
    if (present != (isPty && !(option & 1))) _exit(3);
    if (present) {
      if (!isatty(ConsoleFd())) _exit(4);
      ConsoleClose();
    }
    if (OpenDescriptors() != before) _exit(5);
    _exit(0);
  }
  close(slave);
  // The child draws on its terminal: what it draws is read here, so that
  // it never waits for room.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FUZZ_CHECK(false, "DOOR_CONSOLE=" + value + " waited");
    }
    usleep(500);
  }
  close(master);
  FUZZ_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0,
             "DOOR_CONSOLE=" + value + ": the child ended with " + std::to_string(status));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2000) return -1;
  InitProcess();
  Box();
  Input in(data, size);
  const uint8_t which = in.Byte() % 5;
  const uint8_t option = in.Byte();
  switch (which) {
    case 0: DosPath(in, option); break;
    case 1: SystemDir(in); break;
    case 2: Com(in, option); break;
    case 3: Charsets(in, option); break;
    default: Console(in, option); break;
  }
  return 0;
}
