// kfnode: a Remote Access stand-in for trying the KERFAL door. It lays out
// a sample node, hands the door a new caller at the keyboard or over
// telnet, and tells in plain words what the door changed; its readers
// print a sysop's own EXITINFO.BBS, KERFAL.DAT and message base.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/version.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "tools/kfnode/caller.h"
#include "tools/kfnode/nodetree.h"
#include "tools/kfnode/preview.h"
#include "tools/kfnode/report.h"

namespace kfnode {
namespace {

namespace fs = std::filesystem;

// Also the exit code when CheckNodeTree or MakeNodeTree turns a directory down.
constexpr int kUsageError = 2;

// The defaults and limits quoted here are typed by hand, so they have to follow Args, ParseArgs
// and kMaxLines when those change.
const char kUsage[] =
    "Usage: kfnode COMMAND [ARGUMENTS] [OPTIONS]\n"
    "\n"
    "A Remote Access 2.x stand-in for trying the KERFAL door before it goes live.\n"
    "\n"
    "Commands:\n"
    "  demo [DIR]            make a fresh sample node in DIR (default: demo-node in\n"
    "                        the build directory; kerfal-demo here for an installed\n"
    "                        kfnode), let a new caller through the door at this\n"
    "                        terminal, then report what the door changed\n"
    "  init DIR              make a sample node in DIR: a new or empty directory, or\n"
    "                        one kfnode made before (which is made anew)\n"
    "  call DIR              a new caller at this terminal on the node in DIR\n"
    "  listen DIR            a small multi-line BBS: wait for telnet callers on\n"
    "                        127.0.0.1, each on the first free node (RA\\NODEn), and\n"
    "                        report every call when it is over\n"
    "  preview DOORDIR [OUTDIR]\n"
    "                        the door's screens as a caller sees them, from your\n"
    "                        KERFAL.CFG and screens in DOORDIR: the real door runs\n"
    "                        on a node in a temporary directory (DOORDIR is only\n"
    "                        read) for a new caller who says yes to running a BBS;\n"
    "                        each screen is written to OUTDIR as a PNG of 80 by 25\n"
    "                        cells (640 by 400 pixels, VGA font): 1-screen1.png,\n"
    "                        2-screen2.png, 3-screen3.png, 4-password.png (when\n"
    "                        the door asks for it), 5-thanks.png; without OUTDIR\n"
    "                        they are listed here as text\n"
    "  install DOORDIR       put the door into a door directory of your BBS: copy\n"
    "                        kerfal, kfsetup and kfchange there (replacing older\n"
    "                        copies), and the sample KERFAL.CFG and screens only\n"
    "                        where there are none; your files are never touched\n"
    "  show exitinfo FILE    print the fields of an EXITINFO.BBS\n"
    "  show kerfaldat FILE   print the records of a KERFAL.DAT\n"
    "  show msgbase DIR      print the messages of a Hudson message base\n"
    "  help, --help          this text\n"
    "  --version             the version\n"
    "\n"
    "Options:\n"
    "  --door-files SRC      (demo, init) take KERFAL.CFG and kerfal-1.ans to\n"
    "                        kerfal-3.ans from SRC instead of the sample's\n"
    "  --name \"NAME\"         (demo, call, listen, preview) the new caller's name\n"
    "                        (default \"Jane Newcomer\")\n"
    "  --password TEXT       the caller's BBS password (default SECRET)\n"
    "  --port N              (listen) the port on 127.0.0.1 (default 2323; 0 picks\n"
    "                        a free one)\n"
    "  --once                (listen) end after the first caller\n"
    "  --nodes N             (listen) the lines, 1 to 99 (default 4); a caller\n"
    "                        beyond them hears that all lines are busy. With more\n"
    "                        than one line the doors run without the sysop's screen\n"
    "  --log FILE            (listen) append the reports to FILE as well\n"
    "  --no-console          run the door without the sysop's screen\n"
    "  --no-wait             (demo, call) start at once, without waiting for Enter\n"
    "\n"
    "The node tree (DIR is drive C: for the door, through DOOR_DRIVE_C):\n"
    "  RA\\             CONFIG.RA MODEM.RA LIMITS.RA LANGUAGE.RA ENGLISH.RAL\n"
    "                  USERON.BBS RA.LOG (the BBS log)\n"
    "  RA\\MSGBASE\\     the Hudson message base\n"
    "  RA\\NODE1\\       DORINFO1.DEF EXITINFO.BBS; the door runs here (line n of\n"
    "                  listen: RA\\NODEn\\)\n"
    "  DOORS\\KERFAL\\   kerfal kfsetup kfchange KERFAL.CFG kerfal-1..3.ans\n"
    "                  KERFAL.DAT USERS.LST\n"
    "\n"
    "Exit code: demo and call give the door's exit code; the other commands 0\n"
    "when all went well, 1 when a file was missing or damaged (or could not be\n"
    "written), 2 for a wrong command line or a directory kfnode refuses to touch;\n"
    "preview 1 also when the door did not reach a screen or ended with an error.\n"
    "See kfnode(1).\n";

// What ParseArgs gathers. words holds the command first and its operands after it. Options are
// accepted whatever the command is, and each command reads the ones it uses; the values set here
// stand when an option is absent.
struct Args {
  std::vector<std::string> words;
  std::string doorFiles;
  CallOptions call;
  int port = 2323;
  bool once = false;
  int nodes = 4;
  std::string log;
  bool noWait = false;
};

// Prints the problem ahead of the whole help text on standard error and hands back the exit code,
// so that a caller can end with return Usage(...).
int Usage(const std::string& problem) {
  std::cerr << "kfnode: " << problem << "\n\n" << kUsage;
  return kUsageError;
}

// Walks the arguments once; options and words may come in any order. On false, problem says why
// and a may be half filled, so it must not be used. How many words a command takes is checked
// later, in Main and Show.
bool ParseArgs(int argc, char** argv, Args* a, std::string* problem) {
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not see
    // it again. The value is taken as it stands, even when it begins with a dash.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *problem = s + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (s == "--door-files") {
      if (!value(&a->doorFiles)) return false;
    } else if (s == "--name") {
      if (!value(&v)) return false;
      // Counts bytes, so a name in UTF-8 with accented letters reaches the limit sooner than its
      // letters suggest.
      if (v.empty() || v.size() > 35) {
        *problem = "--name takes 1 to 35 characters (a Remote Access user name)";
        return false;
      }
      a->call.caller.name = v;
    } else if (s == "--password") {
      if (!value(&v)) return false;
      if (v.size() > 15) {
        *problem = "--password takes at most 15 characters";
        return false;
      }
      a->call.caller.password = v;
    } else if (s == "--port") {
      if (!value(&v)) return false;
      char* end = nullptr;
      long p = strtol(v.c_str(), &end, 10);
      // The empty test is needed because strtol turns "" into 0 with *end at the terminator, which
      // would pass as port 0. For "23x" *end is 'x' and the value is refused; a number too large
      // for long comes back as the largest or smallest long and fails the range test.
      if (v.empty() || *end || p < 0 || p > 65535) {
        *problem = "--port takes a number from 0 to 65535";
        return false;
      }
      a->port = int(p);
    } else if (s == "--nodes") {
      if (!value(&v)) return false;
      char* end = nullptr;
      long n = strtol(v.c_str(), &end, 10);
      // Tested as for --port. Main hands the number on unchecked as ListenOptions::lines, so the
      // range is enforced here.
      if (v.empty() || *end || n < 1 || n > kMaxLines) {
        *problem = "--nodes takes a number from 1 to " + std::to_string(kMaxLines);
        return false;
      }
      a->nodes = int(n);
    } else if (s == "--log") {
      if (!value(&a->log)) return false;
      // In ListenOptions an empty path means no log, so an empty name given on purpose would
      // otherwise be dropped without a word.
      if (a->log.empty()) {
        *problem = "--log takes a file name";
        return false;
      }
    } else if (s == "--version") {
      // Replaces the words gathered so far and stops reading: "demo --version --bogus" prints the
      // version, and the unknown option is never reached. Help below works the same way.
      a->words.assign(1, "--version");
      return true;
    } else if (s == "--once") {
      a->once = true;
    } else if (s == "--no-console") {
      a->call.noConsole = true;
    } else if (s == "--no-wait") {
      a->noWait = true;
    } else if (s == "-h" || s == "--help") {
      a->words.assign(1, "help");
      return true;
    } else if (s.size() > 1 && s[0] == '-') {
      *problem = "unknown option " + s;
      return false;
    } else {
      // A lone "-" ends up here too, because the test for options wants more than one character.
      a->words.push_back(s);
    }
  }
  return true;
}

// Makes a path independent of the current directory and folds "." and ".." by text alone, without
// following symbolic links: "a/../b" in /tmp becomes /tmp/b. The path need not exist; when it
// cannot be made absolute it comes back unchanged.
std::string Absolute(const std::string& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a.lexically_normal().string();
}

// The demo's node: demo-node in the build directory (beside bin/); for an
// installed kfnode, kerfal-demo in the current directory.
std::string DefaultDemoDir() {
  const std::string bin = ProgramDir();
  // Without the program's own directory there is no build directory to find, so that case is
  // treated like an installed kfnode.
  if (bin.empty() || !InBuildTree()) return Absolute("kerfal-demo");
  return (fs::path(bin).parent_path() / "demo-node").string();
}

void Intro(const NodeTree& tree, const Caller& c) {
  std::cout << "KERFAL on a sample Remote Access node in " << tree.root << "\n\n"
            << "A new caller, \"" << c.name << "\" from " << c.city << ", has just logged on at the\n"
            << "sysop's keyboard, and Remote Access hands the caller to the door.\n\n"
            << "  Enter                  next field (after the last one: back to the first)\n"
            << "  Ctrl-A, Ctrl-B         previous, next field\n"
            << "  Y in the last field    the screen is done (N: back to its first field)\n"
            << "  The BBS password       " << c.password << "\n"
            << "  Alt-Q (Esc, then Q)    the sysop ends the call at once\n"
            << "At this keyboard Cursor Up and Down are the sysop's keys (a minute more or\n"
            << "less for the caller); a caller over telnet may move between fields with them.\n\n"
            << "When the door is done, this terminal shows what it changed.\n\n";
}

// The door's screen is 80 by 25; a smaller terminal shows only part of it,
// which the sysop should know before the call starts.
void WarnOfASmallTerminal() {
  winsize ws{};
  // Standard output is asked first because the screen is drawn there; with output redirected,
  // standard input may still be the terminal. When neither is one, there is no size to warn about.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 && ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0) return;
  // A width of 0 means that the terminal does not know its size, not that it is too small.
  if (ws.ws_col == 0 || (ws.ws_col >= 80 && ws.ws_row >= 25)) return;
  const std::string text = "This terminal is " + std::to_string(ws.ws_col) + " by " + std::to_string(ws.ws_row) +
                           ": the door's screen is 80 by 25, so part of it will not show. Make the terminal at "
                           "least 80 by 25 before you start the call.";
  // The warning itself has to fit the small terminal, so it wraps at the terminal's width, but
  // never wider than 78 columns.
  for (const std::string& line : kf::WrapColumns(text, std::min<size_t>(ws.ws_col, 78), 0)) std::cout << line << "\n";
  std::cout << "\n";
}

// Returns false only when input ends before a line was read, for instance at Ctrl-D; RunCall then
// leaves without a call. When standard input is not a terminal nobody can press Enter, so the call
// starts at once.
bool WaitForEnter() {
  if (!isatty(0)) return true;
  std::cout << "Press Enter to start the call (Ctrl-C to leave)... " << std::flush;
  std::string line;
  return bool(std::getline(std::cin, line));
}

// The common path of demo and call. The tree is checked before anything is printed, and the size
// warning precedes the wait so that the sysop can still enlarge the terminal. Returns the door's
// exit code once the call was made.
int RunCall(const NodeTree& tree, const Args& a) {
  if (std::string bad = CheckNodeTree(tree); !bad.empty()) {
    std::cerr << "kfnode: " << bad << "\n";
    return kUsageError;
  }
  Intro(tree, a.call.caller);
  WarnOfASmallTerminal();
  // Leaving at the prompt is a choice, not a failure, hence 0.
  if (!a.noWait && !WaitForEnter()) return 0;
  return CallLocal(tree, a.call, std::cout);
}

// Makes the tree for init and demo. An empty doorFiles has to stay empty, since that selects the
// sample's files; any other value is made absolute. The notes are printed before the error, so
// they appear even when the work stopped halfway.
int Init(const NodeTree& tree, const Args& a) {
  std::string notes;
  std::string err = MakeNodeTree(tree, a.doorFiles.empty() ? "" : Absolute(a.doorFiles), &notes);
  std::cerr << notes;
  if (!err.empty()) {
    std::cerr << "kfnode: " << err << "\n";
    return kUsageError;
  }
  return 0;
}

// Needs exactly three words: show, the kind and the path. The readers' return value becomes the
// exit code.
int Show(const Args& a) {
  if (a.words.size() != 3) return Usage("show takes a kind (exitinfo, kerfaldat, msgbase) and a file or directory");
  const std::string& kind = a.words[1];
  // Found as DOS finds it, every component without regard to case: the
  // door writes kerfal.dat, the guide and the BBS say KERFAL.DAT.
  std::string what = a.words[2];
  // When nothing is found the path stays as typed, and the reader is given that.
  if (std::string host; kf::ResolvePath(what, &host)) what = host;
  if (kind == "exitinfo") return ShowExitInfoFile(what, std::cout, std::cerr);
  if (kind == "kerfaldat") return ShowKerfalDatFile(what, std::cout, std::cerr);
  if (kind == "msgbase") return ShowMsgBaseDir(what, std::cout, std::cerr);
  return Usage("show knows exitinfo, kerfaldat and msgbase, not " + kind);
}

// Commands that need no node tree (help, the version, show, preview, install) return first. What
// remains is demo, init, call and listen, whose word counts are checked together before the tree's
// root is settled. The words are known not to be empty when cmd is read.
int Main(int argc, char** argv) {
  Args a;
  std::string problem;
  if (!ParseArgs(argc, argv, &a, &problem)) return Usage(problem);
  if (a.words.empty()) return Usage("no command given");
  const std::string cmd = a.words[0];
  if (cmd == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (cmd == "--version") {
    std::cout << kf::VersionLine("kfnode") << "\n";
    return 0;
  }
  if (cmd == "show") return Show(a);
  if (cmd == "preview") {
    if (a.words.size() < 2 || a.words.size() > 3)
      return Usage("preview takes the door directory and, for pictures, a directory for them");
    PreviewOptions p;
    // Only the caller is carried over from the options; the call's noConsole does not reach the
    // preview.
    p.caller = a.call.caller;
    if (a.words.size() == 3) p.outDir = Absolute(a.words[2]);
    return Preview(Absolute(a.words[1]), p, std::cout, std::cerr);
  }
  if (cmd == "install") {
    if (a.words.size() != 2) return Usage("install takes the door directory");
    std::string notes;
    const std::string dir = Absolute(a.words[1]);
    std::string e = InstallDoor(dir, &notes);
    // Printed before the error is looked at, because programs copied before a failure stay in
    // place and the sysop should know which.
    std::cout << notes;
    if (!e.empty()) {
      std::cerr << "kfnode: " << e << "\n";
      return 1;
    }
    std::cout << Wrap("The door is in " + dir + ". Make the BBS start " + dir +
                          "/kerfal for new callers, in the node's directory; edit KERFAL.CFG there with:",
                      "")
              << "  cd " << dir << " && ./kfsetup\n";
    return 0;
  }

  const bool takesDir = cmd == "init" || cmd == "call" || cmd == "listen";
  if (cmd == "demo") {
    if (a.words.size() > 2) return Usage("demo takes at most one directory");
  } else if (takesDir) {
    if (a.words.size() != 2) return Usage(cmd + " takes the node's directory");
  } else {
    return Usage("unknown command " + cmd);
  }
  // Only demo can get here with a single word, so the default directory is never used by init,
  // call or listen.
  NodeTree tree{a.words.size() > 1 ? Absolute(a.words[1]) : DefaultDemoDir()};

  if (cmd == "init") {
    int rc = Init(tree, a);
    if (rc == 0)
      std::cout << Wrap("A sample node is ready in " + tree.root + ". Call the door with:", "") << "  kfnode call "
                << tree.root << "\n";
    return rc;
  }
  if (cmd == "demo") {
    // A failed Init ends demo with its code, so the door is not started on an incomplete tree.
    if (int rc = Init(tree, a)) return rc;
    return RunCall(tree, a);
  }
  if (cmd == "call") return RunCall(tree, a);
  // listen
  if (std::string bad = CheckNodeTree(tree); !bad.empty()) {
    std::cerr << "kfnode: " << bad << "\n";
    return kUsageError;
  }
  ListenOptions listen;
  listen.call = a.call;
  listen.port = a.port;
  listen.once = a.once;
  listen.lines = a.nodes;
  // An empty log name is passed on as it is, because it means no log; a real one no longer depends
  // on the current directory.
  listen.logPath = a.log.empty() ? "" : Absolute(a.log);
  return ListenTelnet(tree, listen, std::cout, std::cerr);
}

}  // namespace
}  // namespace kfnode

int main(int argc, char** argv) { return kfnode::Main(argc, argv); }
