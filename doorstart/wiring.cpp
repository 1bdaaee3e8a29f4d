// The door's wiring of the layers' slots.
#include "doorstart/wiring.h"

#include <string>

#include "bbsfiles/log.h"
#include "console/guards.h"
#include "console/statusline.h"
#include "console/sysopkeys.h"
#include "display/codes.h"
#include "display/nodemessage.h"
#include "doorstart/doorstart.h"
#include "platform/slots.h"
#include "runtime/channel.h"
#include "runtime/init.h"
#include "runtime/slots.h"

namespace kf {

void WireDoorLayers() {
  // The platform's waits for output and for locks run the call guards
  // between their sleeps.
  PlatformSlots& platform = PlatformUpcalls();
  platform.waitGuard = [] {
    if (Guards().running) GuardWait();
  };
  platform.waitGuardDueNs = []() -> int64_t { return Guards().running ? GuardWaitDueNs() : -1; };
  // Two files whose names differ only in case: the sysop learns which one
  // the door uses.
  platform.nameClash = [](const std::string& dir, const std::string& used, const std::string& other) {
    WriteLog(NameClashLine(dir, used, other));
  };

  RuntimeSlots& runtime = Slots();
  // The key poll runs the call guards.
  runtime.checkCall = [] {
    if (Guards().running) CheckCall();
  };
  runtime.idleCheck = [](bool keyQueued) {
    if (Guards().running) IdleCheck(keyQueued);
  };
  runtime.ticksToNextGuard = []() -> int64_t { return Guards().running ? TicksToNextGuard() : -1; };
  // The sysop's console.
  runtime.sysopKey = DispatchSysopKey;
  runtime.setStatusPage = SetStatusPage;
  runtime.refreshStatusTime = RefreshStatusTime;
  // The text codes of what the door writes.
  runtime.expandControlCode = ExpandControlCode;
  runtime.plainCodeRun = PlainCodeRun;
  runtime.bellCodeRun = BellCodeRun;
  runtime.measureControlCode = ControlCodeText;
  // The screen cleared shows the inter-node message; the exit hands the
  // call record back.
  runtime.showNodeMessage = ShowNodeMessage;
  runtime.doorExitPart = DoorExitPart;
}

void InitDoorRuntime() {
  RuntimeInit();
  InstallDefaultSysopKeys();
  WireDoorLayers();
  // What the start-up says before the caller's line is up stays readable
  // on the sysop's terminal after the door.
  Channel().keepStartupLines = true;
}

}  // namespace kf
