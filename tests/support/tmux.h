// A terminal for end-to-end tests: a program in a tmux pane of a given size,
// keys typed into it, and the screen read back as the terminal shows it.
//
//   TmuxPane pane("exec " + ShellQuote(program));     // 80 by 25, UTF-8
//   ASSERT_TRUE(pane.WaitFor("Setup Kerfal")) << pane.Text();
//   pane.Type("20");  pane.Keys({"Enter"});
//   ASSERT_TRUE(pane.WaitUntil([](const PaneScreen& s) { return s.Cells(5, 45, 2) == "20"; }));
//   std::optional<int> code = pane.WaitForExit();
//
// Each pane runs in a tmux server of its own (its socket in a temporary
// directory of the pane), so tests may run many panes at once, in one test
// or in parallel test programs. The pane stays after the program has ended, so that its last
// screen can still be read; the destructor ends the server, which is a
// hang-up for whatever still runs in it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace kf::test {

struct PaneOptions {
  int cols = 80;
  int rows = 25;
  // The directory the command starts in; empty: this process's.
  std::string cwd;
  // Variables set for the command, on top of this process's environment,
  // from which DOOR_CONSOLE (the pane is the sysop's terminal), TMUX and the
  // locale variables are taken out.
  std::map<std::string, std::string> env;
  // LANG=C.UTF-8 in the pane, as a Unix terminal of today; false: LANG=C.
  bool utf8 = true;
};

// The text of a pane: one string per row, each as UTF-8, all rows of the
// pane (trailing blanks dropped, as tmux gives them).
struct PaneScreen {
  std::vector<std::string> rows;
  // The whole screen, rows joined by newlines.
  std::string Joined() const;
  bool Contains(const std::string& text) const { return Joined().find(text) != std::string::npos; }
  // Row row (1-based), or "" outside the screen.
  const std::string& Row(int row) const;
  // n cells of row from column col (both 1-based) as UTF-8, blanks where
  // tmux dropped them.
  std::string Cells(int row, int col, int n) const;
};

// n cells of a line of UTF-8 text from column col (1-based), padded with
// blanks; one character is one cell.
std::string Utf8Cells(const std::string& line, int col, int n);

class TmuxPane {
 public:
  // tmux is installed.
  static bool Available();
  // The shell command that runs Debian's telnet client against
  // 127.0.0.1:port, as a caller of today does.
  static std::string TelnetCommand(int port);

  // Starts shellCommand with sh -c in a new pane.
  explicit TmuxPane(const std::string& shellCommand, const PaneOptions& options = {});
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // The pane came up (tmux is there and took the command).
  bool Started() const { return started_; }

  // Keys by tmux's names ("Enter", "F1", "M-s", "C-]", "Up"), in order.
  void Keys(const std::vector<std::string>& names);
  // Text typed as it stands (send-keys -l).
  void Type(const std::string& text);

  // The screen now.
  PaneScreen Screen();
  std::string Text() { return Screen().Joined(); }
  // The screen with its colours and attributes as escape sequences.
  std::string TextWithColours();
  // Everything the pane shows and has scrolled off its top.
  std::string History();
  // Where the cursor stands: column and row, from 1.
  std::pair<int, int> Cursor();

  // Waits until the screen shows text (true) or timeoutMs passed.
  bool WaitFor(const std::string& text, int timeoutMs = kPatienceMs);
  // Waits until done(screen) holds; the screen it held on is kept in *seen.
  bool WaitUntil(const std::function<bool(const PaneScreen&)>& done, int timeoutMs = kPatienceMs,
                 PaneScreen* seen = nullptr);
  // Waits until the history holds text.
  bool WaitForInHistory(const std::string& text, int timeoutMs = kPatienceMs);

  // The command's exit code once it has ended.
  std::optional<int> ExitCode();
  std::optional<int> WaitForExit(int timeoutMs = kPatienceMs);
  // The process id of a process in the pane by its name (the command's own
  // shell excluded), or -1.
  pid_t ProcessNamed(const std::string& name);

  // Ends the server at once: a hang-up for the programs in the pane.
  void Kill();

 private:
  std::string Tmux(const std::vector<std::string>& args);
  std::string Capture(const std::vector<std::string>& extra);

  TempDir dir_;
  std::string server_;
  std::map<std::string, std::string> env_;
  bool started_ = false;
  pid_t panePid_ = -1;
};

}  // namespace kf::test
