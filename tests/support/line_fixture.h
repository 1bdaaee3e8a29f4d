// Helpers for tests of the caller's line: socket pairs, pseudo-terminals,
// reading what the caller received, timing, with the system headers their
// tests use.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

#include "tests/support/caller.h"
#include "tests/support/pty.h"
