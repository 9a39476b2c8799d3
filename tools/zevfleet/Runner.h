// zevfleet's one loop on one thread: the SDK server through the Adapter, the server as a Child,
// watched through a Probe, and SIGTERM/SIGINT through a signalfd. run() returns the exit status
// of zevfleet: the server's (its exit code, or 128 plus the signal that ended it), 0 when it
// was asked to stop before the server started, 1 when the server could not be started.
#pragma once

#include "zevfleet/Options.h"

namespace zevfleet {

int runFleet(const FleetOptions& options);

}  // namespace zevfleet
