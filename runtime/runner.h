// Running external programs from the door.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kf {

void RunExternal(std::string_view commandLine);

// At start-up: every descriptor the door was given besides standard input,
// output and error, the caller's line and the sysop's terminal (a BBS's
// own sockets and files) becomes close-on-exec, so that a program the door
// runs gets only what the door hands it.
void MarkForeignDescriptorsCloseOnExec();

// A command line with the substitution codes filled in.
struct SubstitutedCommand {
  std::string text;
  bool keepPort = false;   // *H
  bool useHook = false;    // *M
  bool clearChat = false;  // *#
  // The program name (the first word) came, in part, from the caller's
  // name (*F, *L) rather than from the sysop's own text, *C or a number of
  // the call (*N, *B, *P, *R, *T, *G); or a part of the name, even an empty
  // one, stood before it, so that the name chose which word it is.
  bool programFromValue = false;
  std::string program;
  std::string params;
};
SubstitutedCommand SubstituteCommand(std::string_view commandLine);

}  // namespace kf
