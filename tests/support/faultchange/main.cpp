// KFCHANGE for tests of failing system calls: the converter's own program,
// with the fault plan written in KF_FAULTS installed first (as for the
// door's test build, tests/support/faultdoor).
#include <cstdio>
#include <memory>
#include <string>

#include "change/kfchange.h"
#include "tests/support/fault_plan.h"

int main() {
  std::unique_ptr<kf::test::FaultPlan> plan;
  std::string error;
  if (!kf::test::InstallPlanFromEnvironment(&plan, &error)) {
    std::fprintf(stderr, "KF_FAULTS: %s\n", error.c_str());
    return kf::test::kBadPlanExit;
  }
  int code = kf::KfChangeProgram();
  kf::test::FinishPlanFromEnvironment(&plan);
  return code;
}
