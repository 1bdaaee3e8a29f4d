// KFCHANGE, the converter of an earlier KERFAL.CFG layout. Runs in the
// door's directory, without a caller and without a door start-up.
#include <cstdio>
#include <string>

#include "change/kfchange.h"
#include "core/frame.h"
#include "platform/exit.h"
#include "runtime/init.h"

int main() {
  std::string report;
  int code = kf::RunProgram([&] {
    kf::RuntimeInit();
    int exitCode = 0;
    report = kf::RunKfChange(&exitCode);
    if (exitCode != 0) kf::EndProgram(exitCode);
  });
  // The local screen is gone with the terminal once the program ends, so
  // the report also goes to standard output.
  if (!report.empty()) std::fputs(report.c_str(), stdout);
  return code;
}
