/*
 * Runs a shell command in a detached tmux session and works it from outside: keys, captures and
 * cursor queries each run the tmux client once through Tmux(), which picks the same server every
 * time. The exit code takes another way, through the file rc that the pane's outer shell writes
 * into dir_, and processes are looked up under /proc. The Wait methods repeat these reads until a
 * condition holds or the time is up.
 */
#include "tests/support/tmux.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/programs.h"

namespace kf::test {

namespace {

std::atomic<int> g_panes{0};

// The lead byte alone decides: E2 gives 3. A stray continuation byte counts as 1, so a caller
// stepping through malformed text still moves on.
size_t Utf8Length(unsigned char b) {
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

std::vector<std::string> SplitRows(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

// A file that can't be opened reads as "", the same as an empty one; ExitCode and ProcessNamed
// rely on that.
std::string ReadSmallFile(const std::string& path) {
  std::string s;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
  }
  return s;
}

}  // namespace

// Cells(…, 3, 3) on the row "abc" skips two characters, takes "c" and adds two blanks for cells 4
// and 5.
std::string Utf8Cells(const std::string& line, int col, int n) {
  std::string out;
  int c = 1;
  for (size_t i = 0; i < line.size() && c < col + n;) {
    size_t len = Utf8Length(static_cast<unsigned char>(line[i]));
    if (c >= col) out += line.substr(i, len);
    i += len;
    ++c;
  }
  // When the line ends before col, c first has to catch up, and those cells add no blanks.
  for (; c < col + n; ++c)
    if (c >= col) out += ' ';
  return out;
}

std::string PaneScreen::Joined() const {
  std::string s;
  for (const std::string& r : rows) s += r + "\n";
  return s;
}

const std::string& PaneScreen::Row(int row) const {
  // Row returns a reference, so the empty row must outlive the call. Other results point into rows
  // and last no longer than this PaneScreen.
  static const std::string none;
  return row >= 1 && size_t(row) <= rows.size() ? rows[size_t(row - 1)] : none;
}

std::string PaneScreen::Cells(int row, int col, int n) const { return Utf8Cells(Row(row), col, n); }

bool TmuxPane::Available() { return HaveProgram("tmux"); }

std::string TmuxPane::TelnetCommand(int port) { return "exec telnet 127.0.0.1 " + std::to_string(port); }

TmuxPane::TmuxPane(const std::string& shellCommand, const PaneOptions& options)
    : server_("kf-" + std::to_string(getpid()) + "-" + std::to_string(++g_panes) + "-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000)) {
  env_ = CurrentEnvironment();
  // LC_ALL and LC_CTYPE would override the LANG set next, so they go first. The test's own
  // variables come last and win over both steps.
  for (const char* v : {"TMUX", "TMUX_PANE", "DOOR_CONSOLE", "LC_ALL", "LC_CTYPE", "LANGUAGE"}) env_.erase(v);
  env_["LANG"] = options.utf8 ? "C.UTF-8" : "C";
  for (const auto& [k, v] : options.env) env_[k] = v;
  if (!Available()) return;

  // The command runs in a shell of its own below the pane's shell, which
  // notes its exit code and then keeps the pane open.
  const std::string keeper =
      "sh -c \"$1\"; echo $? > \"$2.part\" && mv \"$2.part\" \"$2\"; exec sleep 600";
  std::vector<std::string> args = {"new-session", "-d", "-s", "pane", "-x", std::to_string(options.cols),
                                   "-y", std::to_string(options.rows)};
  // Options must stand before the command's words, since tmux takes everything from the first of
  // those as the command.
  if (!options.cwd.empty()) {
    args.push_back("-c");
    args.push_back(options.cwd);
  }
  // After the script, sh takes the words as $0, $1 and $2: a plain "sh", the command and the path
  // of rc. As an argument, the command needs no quoting inside the script. The rename makes rc
  // appear only once the code is written in full.
  for (const std::string& a : {std::string("sh"), std::string("-c"), keeper, std::string("sh"), shellCommand,
                               dir_ / "rc"})
    args.push_back(a);
  Tmux(args);
  std::string pid = Tmux({"display-message", "-p", "-t", "pane", "#{pane_pid}"});
  // Without a number in the answer atol gives 0, and the pane counts as not started.
  panePid_ = pid_t(std::atol(pid.c_str()));
  started_ = panePid_ > 0;
}

TmuxPane::~TmuxPane() { Kill(); }

void TmuxPane::Kill() {
  if (!started_) return;
  Tmux({"kill-server"});
  // Keeps the destructor from ending the server a second time after an explicit Kill.
  started_ = false;
}

std::string TmuxPane::Tmux(const std::vector<std::string>& args) {
  // The server's socket lies in the pane's own directory, which goes with
  // it; a directory too deep for a socket's name uses tmux's directory.
  const std::string socket = dir_ / "tmux";
  // The empty configuration keeps the user's own tmux settings from changing keys or screen.
  std::vector<std::string> argv = {"tmux", "-u", "-f", "/dev/null"};
  // A Linux socket path has room for 108 bytes with its closing zero, so the limit leaves a
  // margin. The choice depends on dir_ alone and is therefore the same for each call.
  if (socket.size() < 100) {
    argv.push_back("-S");
    argv.push_back(socket);
  } else {
    argv.push_back("-L");
    argv.push_back(server_);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return RunTool(argv, &env_).out;
}

void TmuxPane::Keys(const std::vector<std::string>& names) {
  std::vector<std::string> args = {"send-keys", "-t", "pane", "--"};
  args.insert(args.end(), names.begin(), names.end());
  Tmux(args);
}

void TmuxPane::Type(const std::string& text) {
  // With -l the text "Enter" is typed as five letters, not pressed as a key; the -- lets text
  // start with a dash.
  if (!text.empty()) Tmux({"send-keys", "-t", "pane", "-l", "--", text});
}

std::string TmuxPane::Capture(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", "pane"};
  args.insert(args.end(), extra.begin(), extra.end());
  return Tmux(args);
}

PaneScreen TmuxPane::Screen() { return PaneScreen{SplitRows(Capture({}))}; }

std::string TmuxPane::TextWithColours() { return Capture({"-e"}); }

// A "-" after -S means the start of the scrollback.
std::string TmuxPane::History() { return Capture({"-S", "-"}); }

std::pair<int, int> TmuxPane::Cursor() {
  const std::string at = Tmux({"display-message", "-p", "-t", "pane", "#{cursor_x} #{cursor_y}"});
  int x = -1, y = -1;
  // tmux counts from 0 and the result from 1, so {0, 0} can't be a real position and marks a
  // failed query.
  if (std::sscanf(at.c_str(), "%d %d", &x, &y) != 2) return {0, 0};
  return {x + 1, y + 1};
}

bool TmuxPane::WaitFor(const std::string& text, int timeoutMs) {
  return WaitUntil([&text](const PaneScreen& s) { return s.Contains(text); }, timeoutMs);
}

bool TmuxPane::WaitUntil(const std::function<bool(const PaneScreen&)>& done, int timeoutMs, PaneScreen* seen) {
  PaneScreen s;
  bool ok = test::WaitUntil(
      [&] {
        s = Screen();
        return done(s);
      },
      timeoutMs, 20);
  // After a timeout too, seen receives the last screen tested, which shows what was there instead.
  if (seen) *seen = s;
  return ok;
}

bool TmuxPane::WaitForInHistory(const std::string& text, int timeoutMs) {
  return test::WaitUntil([&] { return History().find(text) != std::string::npos; }, timeoutMs, 20);
}

std::optional<int> TmuxPane::ExitCode() {
  std::string rc = ReadSmallFile(dir_ / "rc");
  // The line end written by echo marks a complete code: "3\n" gives 3.
  if (rc.empty() || rc.back() != '\n') return std::nullopt;
  return std::atoi(rc.c_str());
}

std::optional<int> TmuxPane::WaitForExit(int timeoutMs) {
  std::optional<int> code;
  // The code is kept as it is found, so success needs no second read and a timeout leaves it
  // empty.
  test::WaitUntil([&] { return (code = ExitCode()).has_value(); }, timeoutMs, 20);
  return code;
}

pid_t TmuxPane::ProcessNamed(const std::string& name) {
  // Breadth first through the pane's processes.
  std::vector<pid_t> todo = ChildPids(panePid_);
  // An index is used because the push_back below may move the vector's storage.
  for (size_t i = 0; i < todo.size(); ++i) {
    // Linux keeps at most 15 characters in comm, so a longer name matches only if it is passed cut
    // to 15.
    std::string comm = ReadSmallFile("/proc/" + std::to_string(todo[i]) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return todo[i];
    for (pid_t k : ChildPids(todo[i])) todo.push_back(k);
  }
  return -1;
}

}  // namespace kf::test
