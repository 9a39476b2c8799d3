/*
 * Reads the configuration by running the server's own ArgumentList and Conf over a built argv. The
 * environment is then layered through the given lookup, followed by the setting overrides and the
 * server's required-entry check. It also builds the variables zevfleet adds to the child's
 * environment, the lookup that puts them ahead of the process's environment, and the random admin
 * password.
 */
#include "zevfleet/ServerConfig.h"

#include <sys/random.h>

#include <cstdlib>

#include "core/ArgumentList.h"
#include "core/Conf.h"

namespace zevfleet {

namespace {

constexpr int kMaxPort = 65535;
constexpr std::size_t kPasswordBytes = 16;

}  // namespace

bool readServerSettings(const std::vector<std::string>& arguments, const EnvironmentLookup& lookup,
                        Settings* settings, std::string* why) {
    // Each reading starts from fresh singletons, as a server process would.
    delete ArgumentList::getInstance();
    delete Conf::getInstance();
    // "zevserver" fills argv[0], so the real arguments keep the positions they have on the
    // server's own command line. The pointers borrow from `arguments`, which outlives the parse.
    std::vector<const char*> argv{"zevserver"};
    for (const std::string& word : arguments) argv.push_back(word.c_str());
    ArgumentList::getInstance()->parseArguments(static_cast<int>(argv.size()), argv.data());
    Conf* conf = Conf::getInstance();
    if (!conf->loadConf()) {
        *why = "the configuration file could not be loaded";
        return false;
    }
    // Overrides come after the environment, so command-line options win over variables.
    applyEnvironmentSettings(*conf, lookup);
    applySettingOverrides(*conf);
    if (!conf->checkForRequiredConfEntries()) {
        *why = "the configuration lacks a setting the server needs";
        return false;
    }
    *settings = readSettings(*conf);
    // Only the upper bound is checked here: a ServerPort of 70000 is refused.
    if (settings->serverPort > kMaxPort) {
        *why = "ServerPort " + std::to_string(settings->serverPort) + " is out of range";
        return false;
    }
    return true;
}

std::map<std::string, std::string> serverEnvironment(const Settings& settings, int gamePort,
                                                     const std::string& password) {
    std::map<std::string, std::string> variables{
        {environmentName("AdminServer"), "1"},
        {environmentName("AdminIPAddress"), "127.0.0.1"},
        {environmentName("AdminAllowShutdown"), "1"},
    };
    // Without this entry the configured ServerPort stays in force.
    if (gamePort > 0) variables[environmentName("ServerPort")] = std::to_string(gamePort);
    // The same test decides in startServer whether a password is generated, so an empty `password`
    // is never set.
    if (settings.adminPassword.first() == nullptr) {
        variables[environmentName("AdminPassword")] = password;
    }
    return variables;
}

EnvironmentLookup lookupWith(const std::map<std::string, std::string>& overrides) {
    // The overrides are captured by value, so the returned pointers stay valid as long as the
    // lookup lives.
    return [overrides](const char* name) -> const char* {
        auto found = overrides.find(name);
        return found != overrides.end() ? found->second.c_str() : std::getenv(name);
    };
}

std::string randomPassword() {
    unsigned char bytes[kPasswordBytes];
    // A short read counts as failure. With flags 0, getrandom waits until the system's pool is
    // ready.
    if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) return {};
    const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        // High nibble first: byte 0x3A gives "3a". 16 bytes give 32 characters.
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

}  // namespace zevfleet
