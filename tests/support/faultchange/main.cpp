// KFCHANGE for tests of failing system calls: the converter's own code, run
// as change/main.cpp runs it, with the fault plan written in KF_FAULTS
// installed first (as for the door's test build, tests/support/faultdoor).
#include <cstdio>
#include <memory>
#include <string>

#include "change/kfchange.h"
#include "platform/exit.h"
#include "runtime/init.h"
#include "tests/support/fault_plan.h"

int main() {
  std::unique_ptr<kf::test::FaultPlan> plan;
  std::string error;
  if (!kf::test::InstallPlanFromEnvironment(&plan, &error)) {
    std::fprintf(stderr, "KF_FAULTS: %s\n", error.c_str());
    return kf::test::kBadPlanExit;
  }
  std::string report;
  int code = kf::RunProgram([&] {
    kf::RuntimeInit();
    int exitCode = 0;
    report = kf::RunKfChange(&exitCode);
    if (exitCode != 0) kf::EndProgram(exitCode);
  });
  kf::test::FinishPlanFromEnvironment(&plan);
  if (!report.empty()) std::fputs(report.c_str(), stdout);
  return code;
}
