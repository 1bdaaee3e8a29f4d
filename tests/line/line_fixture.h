// Helpers for tests of the caller's line: socket pairs, pseudo-terminals,
// reading what the caller received, timing. They are the shared ones of
// tests/support; the system headers come with them for the tests here.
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
