// Opening the FOSSIL port on the line the environment names, and purging
// its output with the break that MODEM.RA may ask for.
#pragma once

namespace kf {

// Opens the line; without one: "Unable to initialize fossil driver!!",
// three bells and exit code 0.
void ComInit();
// Drops the output not yet sent; sends a break when MODEM.RA says so.
void ComPurgeOutput();

}  // namespace kf
