// kf_lineprobe: a program that a door runs (a sysop command), for tests of
// how the caller's line is handed to it. It finds the line as any program
// built for the door runtime would, in DOOR_COM1, and writes to the caller.
//
//   kf_lineprobe TEXT REPORT
//
// DOOR_COM1 must be fd:N or telnet:fd:N; TEXT is written to descriptor N.
// REPORT receives the variable's value and every open descriptor above 2,
// one a line as "N TARGET" (the target of /proc/self/fd/N).
// Exit code 0 when the text went out, 2 when the variable names no
// descriptor, 3 when the write failed.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  const char* v = std::getenv("DOOR_COM1");
  std::string value = v ? v : "(unset)";
  FILE* report = std::fopen(argv[2], "w");
  if (!report) return 1;
  std::fprintf(report, "DOOR_COM1=%s\n", value.c_str());
  DIR* d = opendir("/proc/self/fd");
  int own = d ? dirfd(d) : -1;
  while (dirent* e = d ? readdir(d) : nullptr) {
    int fd = std::atoi(e->d_name);
    if (e->d_name[0] == '.' || fd <= 2 || fd == own || fd == fileno(report)) continue;
    char target[512] = {};
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    std::fprintf(report, "%d %s\n", fd, n > 0 ? target : "?");
  }
  if (d) closedir(d);
  std::fclose(report);

  std::string rest = value;
  if (rest.rfind("telnet:", 0) == 0) rest = rest.substr(7);
  if (rest.rfind("fd:", 0) != 0) return 2;
  int fd = std::atoi(rest.c_str() + 3);
  const char* text = argv[1];
  size_t len = std::strlen(text), done = 0;
  while (done < len) {
    ssize_t w = write(fd, text + done, len - done);
    if (w <= 0) return 3;
    done += size_t(w);
  }
  return 0;
}
