// The server's configuration as zevfleet reads it: exactly the way zevserver will (its command
// line, the file it names, the environment, then the command-line options), and the variables
// zevfleet adds to the server's environment.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/Settings.h"

namespace zevfleet {

// Reads the configuration with the server's `arguments` and the environment through `lookup`,
// and validates it as the server does at start-up. The server's own messages go to standard
// output. False when the server would refuse it; `why` gets a short reason.
bool readServerSettings(const std::vector<std::string>& arguments, const EnvironmentLookup& lookup,
                        Settings* settings, std::string* why);

// The variables set for the server: the admin port on loopback only, with the remote shutdown
// allowed for the clean stop; the game port when Agones gave one (`gamePort` above 0); and
// `password` as the admin password when the configuration gives none.
std::map<std::string, std::string> serverEnvironment(const Settings& settings, int gamePort,
                                                     const std::string& password);

// A lookup that finds `overrides` first, then the process's environment.
EnvironmentLookup lookupWith(const std::map<std::string, std::string>& overrides);

// 32 random hexadecimal characters; empty when the system gives no random bytes.
std::string randomPassword();

}  // namespace zevfleet
