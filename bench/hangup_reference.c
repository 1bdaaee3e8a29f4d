/* The reference program of the bench's hang-up case: a program that ends
 * when its caller hangs up, doing no more than every door must do then. It
 * reads the call record (exitinfo.bbs in the current directory) at start,
 * writes the last text of the door's screen 1 to its line (DOOR_COM1=fd:N)
 * so that the bench knows it waits, sleeps in poll() until the caller hangs
 * up, writes the record back in place, flushes it to the disk (fsync; not
 * with --no-flush) and ends. Started and waited for as the door is, it
 * shows what the machine itself takes for a hang-up and for that flush.
 * Arguments after the first are ignored (the bench passes the door's path).
 * Exit code 0, or 1 when something failed. */
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kRecordSize = 2363 };

int main(int argc, char** argv) {
  const int flush = !(argc > 1 && strcmp(argv[1], "--no-flush") == 0);
  const char* com = getenv("DOOR_COM1");
  if (!com || strncmp(com, "fd:", 3) != 0) return 1;
  const int line = atoi(com + 3);

  static char record[kRecordSize];
  int fd = open("exitinfo.bbs", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  const ssize_t got = read(fd, record, sizeof record);
  close(fd);
  if (got < 0) return 1;

  static const char kShown[] = "05-06-70";
  if (write(line, kShown, sizeof kShown - 1) != (ssize_t)(sizeof kShown - 1)) return 1;
  for (;;) {
    struct pollfd p = {line, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) continue;
    char buf[256];
    if (read(line, buf, sizeof buf) <= 0) break; /* the caller hung up */
  }

  fd = open("exitinfo.bbs", O_RDWR | O_CLOEXEC);
  if (fd < 0) return 1;
  int failed = pwrite(fd, record, (size_t)got, 0) != got;
  if (flush && fsync(fd) != 0) failed = 1;
  close(fd);
  return failed;
}
