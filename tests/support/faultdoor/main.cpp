// KERFAL for tests of failing system calls: the door's own code, run as
// door/main.cpp runs it, with the fault plan written in KF_FAULTS installed
// first (rules as tests/support/fault_plan.h describes them; "fd=line"
// names the caller's descriptor of DOOR_COM1 or DOOR_COM0 as fd:N). When
// the program has ended, each rule and how often it fired goes to the file
// KF_FAULTS_REPORT names. A plan that does not parse ends the program with
// code 250 before the door starts.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "door/flow.h"
#include "doorstart/doorstart.h"
#include "doorstart/wiring.h"
#include "platform/exit.h"
#include "platform/lineaddress.h"
#include "tests/support/fault_plan.h"

namespace {

// "fd=line" becomes the descriptor of the caller's line.
std::string WithLineFd(std::string text) {
  int fd = -1;
  for (const char* var : {"DOOR_COM1", "DOOR_COM0"}) {
    const char* v = std::getenv(var);
    kf::LineAddress a = kf::ParseLineAddress(v ? v : "");
    if (a.kind == kf::LineAddress::Kind::Fd) {
      fd = a.fd;
      break;
    }
  }
  const std::string name = "fd=line";
  for (size_t at; (at = text.find(name)) != std::string::npos;)
    text.replace(at, name.size(), "fd=" + std::to_string(fd));
  return text;
}

}  // namespace

int main() {
  std::unique_ptr<kf::test::FaultPlan> plan;
  std::string error;
  if (!kf::test::InstallPlanFromEnvironment(&plan, &error, WithLineFd)) {
    std::fprintf(stderr, "KF_FAULTS: %s\n", error.c_str());
    return kf::test::kBadPlanExit;
  }
  int code = kf::RunProgram([] {
    kf::InitDoorRuntime();
    kf::RunDoorFlow();
  });
  kf::test::FinishPlanFromEnvironment(&plan);
  return code;
}
