/*
 * Runs the server process from its arguments to its exit status. runServer parses the command
 * line, loads the configuration, applies environment and command-line overrides, validates it, and
 * reads Settings once into a ServerContext. It then opens the log and ban list, checks the general
 * key, and starts the game port, the session, the admin port, the listing responder and the
 * metrics file, in that order. After runMainLoop, shutDown and finalCleanUp release them. The
 * context is the only state the start-up, the loop and the shutdown share; `--check-config` runs
 * the same start-up steps without binding any port.
 */
#include "server/ServerMain.h"

#include <arpa/inet.h>

#include <string>

#include "admin/Ban.h"
#include "core/ArgumentList.h"
#include "core/Clock.h"
#include "core/Conf.h"
#include "core/Log.h"
#include "game/GameSession.h"
#include "game/PlayerList.h"
#include "game/VehicleList.h"
#include "net/AdminServer.h"
#include "net/GeneralKey.h"
#include "net/Protocol.h"
#include "net/Server.h"
#include "server/Background.h"
#include "server/ConfigCheck.h"

namespace {

void logLine(const std::string& text) { Log::getInstance()->writeToLog(text, true, true); }

// Either spelling of an option counts, so "-q" and "--quiet" are equivalent.
bool isSet(const char* shortName, const char* longName) {
    ArgumentList* args = ArgumentList::getInstance();
    return args->isArgumentSet(shortName) || args->isArgumentSet(longName);
}

bool listenMode() { return Log::getInstance()->getListenMode(); }

// The singletons main owns, in the order the final clean-up destroys them.
int finalCleanUp(ServerContext& context) {
    // The ban list is written before its singleton is deleted, and Log is deleted last, so it
    // still exists for every step before it.
    Ban::getInstance()->writeList();
    delete Ban::getInstance();
    delete Server::getInstance();
    delete context.keyboard;
    context.keyboard = nullptr;
    delete ArgumentList::getInstance();
    delete Log::getInstance();
    return 0;
}

// An end before the log file exists: nothing is left to close but the early singletons.
int endEarly(ServerContext& context) {
    // Waits for a key press before releasing the early singletons. It always returns 0, so
    // checkConfiguration ignores the result and returns its own status.
    context.keyboard->getKey();
    delete context.keyboard;
    context.keyboard = nullptr;
    delete ArgumentList::getInstance();
    delete Log::getInstance();
    return 0;
}

bool loadConfiguration() {
    if (Conf::getInstance()->loadConf()) return true;
    if (listenMode()) {
        logLine("The configuration file could not be loaded.");
        logLine(
            "Please click \"Setup Server\" and check that \"zevserver.conf\" is in your ZEV "
            "install folder.");
    } else {
        ArgumentList::showVersion();
        logLine("ERROR: The configuration file could not be loaded.");
    }
    return false;
}

bool validateConfiguration() {
    if (Conf::getInstance()->checkForRequiredConfEntries()) return true;
    const char* summary =
        "ERROR: The ServerName, ServerPort, GameMap, GameHour, GameMins, Weather and BannedFile "
        "MUST be specified in the configuration file.";
    logLine(summary);
    if (listenMode()) {
        logLine("The server is setup incorrectly.");
        logLine("Please click \"Setup Server\" and check the settings are correct.");
    } else {
        logLine(summary);
    }
    return false;
}

void openLogAndBanList(const Settings& settings) {
    // A log that cannot be opened does not stop the start-up; the server runs without file
    // logging.
    bool logOpened = Log::getInstance()->setupLog(settings);
    ArgumentList::showVersion();
    if (!logOpened) {
        logLine("ERROR: Unable to setup log for writing ... no file logging available.");
        logLine("");
    }
    Ban* bans = Ban::getInstance();
    switch (bans->load(settings.bannedFile.first())) {
        case Ban::LoadResult::Loaded:
            break;
        case Ban::LoadResult::Missing:
            logLine("ERROR: Unable to open existing Banned IP list. Starting clean.");
            // The line above already says the file is not there; a folder that is missing too
            // is reported by the first ban that cannot be saved.
            bans->writeList(false);
            break;
        case Ban::LoadResult::Unreadable:
            // The file is never emptied: its bans may only be unreadable for a moment.
            logLine(
                "ERROR: Unable to read existing Banned IP list. Starting with an empty list; the "
                "file is kept until the next ban or unban.");
            break;
    }
}

bool checkGeneralKey(const Settings& settings) {
    // The key is loaded only to check it; this buffer is discarded when the function returns.
    unsigned char key[kGeneralKeySize];
    switch (loadGeneralKey(settings, key)) {
        case GeneralKeyStatus::kOk:
            return true;
        case GeneralKeyStatus::kBadSetting:
            logLine("ERROR: GeneralKey must be 32 hexadecimal digits.");
            return false;
        case GeneralKeyStatus::kDamagedRecord:
            logLine(
                "ERROR: The built-in general key is damaged. Set GeneralKey in the configuration "
                "file.");
            return false;
    }
    // Reached only for a status outside the three handled cases, which counts as a failure.
    return false;
}

bool checkPort(int port) {
    // Only the upper bound is checked here: 70000 logs "Port 70000 is out of range." and fails,
    // while 65535 passes.
    if (port <= 65535) return true;
    logLine("ERROR: Port " + std::to_string(port) + " is out of range.");
    return false;
}

bool checkAddress(const char* key, const char* address) {
    // A null address means no GameIPAddress is set and passes. Any string inet_addr cannot parse
    // fails.
    if (address == nullptr || inet_addr(address) != INADDR_NONE) return true;
    logLine(std::string("ERROR: ") + key + " '" + Log::printable(address) +
            "' is not an IPv4 address; the port could not be bound.");
    return false;
}

// --check-config: the start-up up to the first port, with the same messages, then the warnings
// only this check gives. Nothing is opened for writing and no port is bound.
int checkConfiguration(ServerContext& context) {
    if (!loadConfiguration()) {
        endEarly(context);
        return 1;
    }
    // The overrides are applied before validation, in the same order as in runServer, so the check
    // sees the settings a real start would see.
    applyEnvironmentSettings(*Conf::getInstance());
    applySettingOverrides(*Conf::getInstance());
    bool ok = validateConfiguration();
    const Settings settings = readSettings(*Conf::getInstance());
    // The call comes before `&& ok`, so every check runs and logs its message even after an
    // earlier one has failed.
    ok = checkGeneralKey(settings) && ok;
    ok = checkPort(settings.serverPort) && ok;
    ok = checkAddress("GameIPAddress", settings.gameIPAddress.first()) && ok;
    int warnings = reportConfigurationWarnings(settings);
    // Chooses the singular for exactly one: 1 gives "1 warning", while 0 or 3 give "0 warnings" or
    // "3 warnings".
    std::string counted = std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
    logLine(ok ? "Configuration OK: the server would start (" + counted + ")."
               : "Configuration check failed: the server would not start.");
    endEarly(context);
    return ok ? 0 : 1;
}

void logGameEndpoint(const Server& server, const Settings& settings) {
    Log* log = Log::getInstance();
    if (!listenMode()) {
        log->writeToLog("Name: '", false, true);
        log->writeToLog(settings.serverName.first(), false, true);
        log->writeToLog("'", true, true);
        log->writeToLog("Port: ", false, true);
        log->writeToLog(settings.serverPortText.first(), true, true);
    }
    // The listening IP is logged only when GameIPAddress is configured, and in listen mode as
    // well.
    if (settings.gameIPAddress.first() != nullptr) {
        logLine(std::string("Game Listening IP: ") + server.getServerIP());
    }
}

void logStatisticsStart(const Settings& settings) {
    Log* log = Log::getInstance();
    const char* separator = "\xA9";
    const protocol::MapInfo* map = protocol::findMap(settings.gameMap);
    log->writeToLog("ServerInit: ", false, false);
    log->writeToLog(settings.serverName.first(), false, false);
    log->writeToLog(separator, false, false);
    log->writeToLog(settings.serverPortText.first(), false, false);
    log->writeToLog(separator, false, false);
    // When the map number is unknown, the map field stays empty between its two separators, so the
    // field count of the line does not change.
    if (map != nullptr) log->writeToLog(map->statName, false, false);
    log->writeToLog(separator, false, false);
    log->writeToLog(settings.maxPlayers, false, false);
    log->writeToLog(separator, true, false);
}

void startSession(ServerContext& context) {
    const Settings& settings = context.settings;
    // The session must exist before startAdminEndpoint, which may enable admin+ on it. It holds
    // the admin server even when no admin port is started.
    context.session =
        new GameSession(settings, *PlayerList::getInstance(), *VehicleList::getInstance(),
                        *context.server, *context.adminServer);
    if (settings.testmode) {
        logLine("PLEASE NOTE: Testmode is on.");
        logLine("");
    }
    if (!listenMode()) {
        logLine("######");
        logLine("Server successfully started on port " +
                std::to_string(context.server->getLocalPort()));
    }
    if (settings.statLogging) logStatisticsStart(settings);
    // A missing motd.txt is reported but does not stop the start-up.
    if (settings.motdEnabled && !context.session->loadMessageOfTheDay()) {
        logLine("ERROR: 'motd.txt' could not be opened for reading.");
    }
    if (!listenMode() && settings.serverPasswordEnabled) {
        if (settings.serverPassword.first() != nullptr) {
            // The password requirement is applied only outside listen mode, and only when a
            // password is actually set.
            context.session->setPasswordRequired(true);
        } else {
            logLine(
                "ERROR: Server password enabled, but no password found. Server password "
                "disabled.");
        }
    }
}

void startAdminEndpoint(ServerContext& context) {
    const Settings& settings = context.settings;
    if (!settings.adminServer) return;
    if (!context.adminServer->startServer(settings)) {
        logLine("Could not start admin server.");
        return;
    }
    // Set before the password check, so an admin port that is open but has no password still
    // counts as opened.
    context.adminPortOpened = true;
    if (settings.adminPassword.first() == nullptr) {
        logLine("No password set for administration, administration access disabled.");
        return;
    }
    std::string port = std::to_string(context.adminServer->getLocalPort());
    if (!listenMode()) logLine("Administration access successfully started on port " + port);
    // Only here, with a password, does administration count as enabled; admin+ also needs its own
    // setting and password.
    context.adminEnabled = true;
    if (!settings.adminPlus) return;
    if (settings.adminPlusPassword.first() == nullptr) {
        logLine("No admin+ password set, admin+ disabled.");
        return;
    }
    if (!listenMode()) logLine("Admin+ successfully started on port " + port);
    context.session->setAdminPlusEnabled(true);
}

void startListing(ServerContext& context) {
    const Settings& settings = context.settings;
    if (!settings.ase) return;
    const char* address =
        settings.gameIPAddress.first() != nullptr ? context.server->getServerIP() : nullptr;
    int port = context.server->getLocalPort();
    context.listingResponder = std::make_unique<ASE>(port, address, settings);
    if (!listenMode()) {
        // The port printed is the query port, derived from the game port by
        // protocol::kQueryPortOffset.
        logLine("All Seeing Eye listing enabled. Port " +
                std::to_string(port + protocol::kQueryPortOffset) +
                " must be accessable from the internet.");
    }
}

void shutDown(ServerContext& context) {
    if (context.adminEnabled) {
        // A server that is no longer listening counts as stopped, so only a failed stopListening
        // call is reported as a failure.
        bool stopped = !context.adminServer->isListening() || context.adminServer->stopListening();
        logLine(stopped ? "ADMINSERVER: successfully shutdown the server."
                        : "ADMINSERVER: unable to shutdown the server.");
    }
    context.session->notifyPlayersOfShutdown();
    // The last report reads the admin and query counters from their endpoints, so these go
    // only after it.
    writeMetrics(context, false);
    context.listingResponder.reset();
    delete context.adminServer;
    context.adminServer = nullptr;
    // The byte totals are read while the game server still exists, before it stops.
    logLine("SERVER: A total of " + std::to_string(context.server->getBytesRead()) +
            " bytes were received and " + std::to_string(context.server->getBytesSent()) +
            " bytes were sent.");
    bool stopped = !context.server->isListening() || context.server->stopServer();
    logLine(stopped ? "Server successfully shutdown." : "Unable to shutdown.");
    // The session goes last, after both endpoints it holds references to have closed.
    delete context.session;
    context.session = nullptr;
}

}  // namespace

void writeMetrics(const ServerContext& context, bool up) {
    // Does nothing until the metrics file is created near the end of start-up. The uptime is
    // measured on the monotonic clock: a start at 1000 and a report at 1090 give 90 seconds.
    if (context.metrics == nullptr) return;
    context.metrics->write(context, Clock::monotonicSeconds() - context.startedAt, up);
}

int runServer(int argc, const char* const* argv) {
    setUpProcessSignals();
    ServerContext context;
    // Taken first, so the reported uptime includes the configuration and start-up steps.
    context.startedAt = Clock::monotonicSeconds();
    Log* log = Log::getInstance();
    ArgumentList* args = ArgumentList::getInstance();
    args->parseArguments(argc, argv);
    // Created before the first early return, because endEarly reads a key from it.
    context.keyboard = new Keyboard();

    if (isSet("-h", "--help") || args->isArgumentSet("-?")) {
        ArgumentList::showVersion();
        ArgumentList::showHelp();
        return endEarly(context);
    }
    log->setQuietMode(isSet("-q", "--quiet"));
    log->setSTDTime(isSet("-t", "--time"));
    log->setListenMode(isSet("-i", "--listen"));
    // Parsed after the log modes are set, so the check's messages honour quiet, time and listen
    // mode.
    if (args->isArgumentSet("--check-config")) return checkConfiguration(context);

    if (!loadConfiguration()) return endEarly(context);
    applyEnvironmentSettings(*Conf::getInstance());
    applySettingOverrides(*Conf::getInstance());
    if (!validateConfiguration()) return endEarly(context);
    context.settings = readSettings(*Conf::getInstance());
    const Settings& settings = context.settings;

    openLogAndBanList(settings);
    // From here on the log and ban list are open, so every exit goes through finalCleanUp, which
    // also writes the ban list.
    if (!checkGeneralKey(settings)) return finalCleanUp(context);
    context.background = isSet("-b", "--background");
    if (context.background) becomeBackgroundProcess();
    // SIGTERM ends the loop in background mode, or when stopOnSignalsAsProcessOne reports that the
    // process is process 1.
    context.stopsOnSignals = context.background || stopOnSignalsAsProcessOne();

    context.server = Server::getInstance();
    context.adminServer = AdminServer::getInstance();
    context.server->setSendLimit(settings);
    context.adminServer->setSendLimit(settings);
    if (!context.server->startServer(settings)) {
        logLine("Unable to start server.");
        // The admin server singleton is deleted here because finalCleanUp does not release it; on
        // the normal path shutDown does.
        delete context.adminServer;
        return finalCleanUp(context);
    }
    logGameEndpoint(*context.server, settings);
    startSession(context);
    startAdminEndpoint(context);
    startListing(context);
    // The metrics file is created after every endpoint is started, so the first report, with up
    // set to true, already includes all of them.
    context.metrics = std::make_unique<MetricsFile>(settings);
    writeMetrics(context, true);

    runMainLoop(context);

    shutDown(context);
    return finalCleanUp(context);
}
