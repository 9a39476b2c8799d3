/*
 * Reads the panel's configuration file line by line: keys before the first [server NAME] line
 * belong to the panel, and keys after one belong to the latest section. Errors are gathered with
 * their line numbers and reading goes on, so one pass reports them all. Afterwards relative paths
 * are made absolute against the config file's folder, and defaults are filled in for the data
 * folder, web root and server binary. readServerFacts reads a server's zevserver.conf, then lets
 * its section's keys override what it found.
 */
#include "zevpanel/PanelConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/Conf.h"
#include "core/Settings.h"
#include "net/Protocol.h"

namespace zevpanel {

namespace {

// Stripping \r as well lets files with CRLF line ends read the same; an all-blank text gives "".
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A value in double quotes loses them, so a path with spaces can be written as in zevserver.conf.
std::string unquote(const std::string& value) {
    // Both ends must be quotes and there must be at least two characters, so a lone '"' stays as
    // it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Fails on empty text, trailing characters ("80x" stops at x), overflow reported through errno, or
// a value outside low..high; *value is left untouched on failure.
bool parseInt(const std::string& text, int low, int high, int* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    *value = static_cast<int>(parsed);
    return true;
}

// Only 1 to 32 ASCII letters, digits, '-', '_' or '.'.
bool validServerName(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Examples: "a/b/c" gives "a/b", "file" gives ".", and "/file" gives "/".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A relative or empty base is first resolved against the working directory, with "." meaning that
// directory itself. For path "data", base "conf" and working directory /srv, this gives
// "/srv/conf/data". No ".." is folded away, and if getcwd fails the path comes back unchanged.
std::string absolute(const std::string& path, const std::string& base) {
    if (path.empty() || path.front() == '/') return path;
    std::string from = base;
    if (from.empty() || from.front() != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return path;
        from = from.empty() || from == "." ? cwd : std::string(cwd) + "/" + from;
    }
    return from + "/" + path;
}

// The folder of this program; empty when the system does not say.
std::string programFolder() {
    char self[PATH_MAX];
    // readlink does not write a terminating NUL; reading one byte less leaves room for it.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "";
    self[length] = '\0';
    return folderOf(self);
}

// The zevserver beside this program, where an install puts it.
std::string besideThisProgram() {
    // Without a known folder, the bare name is returned, and readPanelConfig keeps a name without
    // a slash as it is.
    const std::string folder = programFolder();
    if (folder.empty()) return "zevserver";
    const std::string sibling = folder + "/zevserver";
    if (access(sibling.c_str(), X_OK) == 0) return sibling;
    // Built in tree: tools/zevpanel sits one folder below the server.
    const std::string built = folderOf(folder) + "/zevserver";
    if (access(built.c_str(), X_OK) == 0) return built;
    // When neither candidate is executable, the install location is returned anyway, so a start
    // failure names that path.
    return sibling;
}

// The page files beside this program as an install puts them (PREFIX/bin/zevpanel and
// PREFIX/share/zevpanel/web, whatever the prefix); else where the build meant to install them;
// else the source tree's, for a panel run from its build folder.
std::string defaultWebRoot() {
    // A folder counts as a web root only when its index.html exists.
    struct stat info {};
    const std::string folder = programFolder();
    if (!folder.empty()) {
        const std::string installed = folderOf(folder) + "/share/zevpanel/web";
        if (stat((installed + "/index.html").c_str(), &info) == 0) return installed;
    }
    if (stat(ZEVPANEL_WEB_ROOT "/index.html", &info) == 0) return ZEVPANEL_WEB_ROOT;
    return ZEVPANEL_SOURCE_WEB_ROOT;
}

// Holds the config being filled, the error list and the current line number, which readPanelConfig
// raises before each line.
struct Reader {
    PanelConfig* config;
    std::vector<std::string>* errors;
    int line = 0;

    void fail(const std::string& text) {
        errors->push_back("line " + std::to_string(line) + ": " + text);
    }

    void panelKey(const std::string& key, const std::string& value) {
        if (key == "Listen") {
            const auto colon = value.rfind(':');
            int port = 0;
            if (colon == std::string::npos || colon == 0 ||
                !parseInt(value.substr(colon + 1), 1, 65535, &port)) {
                fail("Listen needs address:port, as 127.0.0.1:8080");
                return;
            }
            config->listenHost = value.substr(0, colon);
            config->listenPort = port;
        } else if (key == "DataDir") {
            config->dataDir = value;
        } else if (key == "TlsCertificate") {
            config->tlsCertificate = value;
        } else if (key == "TlsKey") {
            config->tlsKey = value;
        } else if (key == "WebRoot") {
            config->webRoot = value;
        } else if (key == "BootstrapDir") {
            config->bootstrapDir = value;
        } else if (key == "ChartJsDir") {
            config->chartJsDir = value;
        } else if (key == "SampleSeconds") {
            if (!parseInt(value, 1, 3600, &config->sampleSeconds)) {
                fail("SampleSeconds needs a number of seconds from 1 to 3600");
            }
        } else if (key == "LeafletDir") {
            config->leafletDir = value;
        } else if (key == "TrustProxy") {
            // Only "1" turns it on; any other value turns it off without an error.
            config->trustProxy = value == "1";
        } else if (key == "DefaultBanScope") {
            if (value != "all" && value != "server") fail("DefaultBanScope is all or server");
            // Any value but "server", even a rejected one, leaves banning across all servers on.
            config->banAllServersByDefault = value != "server";
        } else if (key == "RadarImage") {
            radarImage(value);
        } else if (key == "KeepActivityDays" || key == "KeepConsoleDays" ||
                   key == "KeepSessionsDays") {
            // Picks which of the three fields the parsed number goes into.
            int* days = key == "KeepActivityDays"  ? &config->keepActivityDays
                        : key == "KeepConsoleDays" ? &config->keepConsoleDays
                                                   : &config->keepSessionsDays;
            if (!parseInt(value, 1, 36500, days)) fail(key + " is 1 to 36500 days");
        } else {
            fail("unknown key " + key);
        }
    }

    // MAP PATH MINX MINY MAXX MAXY; the path may be quoted, the numbers follow it.
    void radarImage(const std::string& value) {
        // The first word is the map number, 1 to 255. A path in quotes ends at the next quote and
        // pathEnd moves past it; an unquoted path ends at the next space.
        RadarImage image;
        std::string rest = value;
        const auto firstSpace = rest.find(' ');
        if (firstSpace == std::string::npos ||
            !parseInt(rest.substr(0, firstSpace), 1, 255, &image.map)) {
            fail("RadarImage needs MAP PATH MINX MINY MAXX MAXY");
            return;
        }
        rest = trim(rest.substr(firstSpace + 1));
        std::size_t pathEnd = 0;
        if (!rest.empty() && rest.front() == '"') {
            pathEnd = rest.find('"', 1);
            if (pathEnd != std::string::npos) image.path = rest.substr(1, pathEnd - 1);
            if (pathEnd != std::string::npos) ++pathEnd;
        } else {
            pathEnd = rest.find(' ');
            if (pathEnd != std::string::npos) image.path = rest.substr(0, pathEnd);
        }
        double numbers[4] = {};
        char extra = 0;
        // The trailing %c makes sscanf return 5 when anything follows the fourth number, so
        // exactly four numbers are needed. An infinite or NaN value makes the sum non-finite.
        if (image.path.empty() || pathEnd == std::string::npos ||
            std::sscanf(rest.substr(pathEnd).c_str(), "%lf %lf %lf %lf %c", &numbers[0],
                        &numbers[1], &numbers[2], &numbers[3], &extra) != 4 ||
            !std::isfinite(numbers[0] + numbers[1] + numbers[2] + numbers[3]) ||
            numbers[0] >= numbers[2] || numbers[1] >= numbers[3]) {
            fail("RadarImage needs MAP PATH MINX MINY MAXX MAXY, with MINX < MAXX and MINY < MAXY");
            return;
        }
        // A repeated map is reported, but the image is still added.
        for (const auto& other : config->radarImages) {
            if (other.map == image.map)
                fail("RadarImage for map " + std::to_string(image.map) + " again");
        }
        image.minX = numbers[0];
        image.minY = numbers[1];
        image.maxX = numbers[2];
        image.maxY = numbers[3];
        config->radarImages.push_back(image);
    }

    void serverKey(ServerConfig* server, const std::string& key, const std::string& value) {
        if (key == "Mode") {
            if (value == "manage") {
                server->mode = ServerMode::Manage;
            } else if (value == "attach") {
                server->mode = ServerMode::Attach;
            } else {
                fail("Mode is manage or attach");
            }
        } else if (key == "Dir") {
            server->dir = value;
        } else if (key == "Binary") {
            server->binary = value;
        } else if (key == "RestartAt") {
            // A later RestartAt replaces the list. Splitting is on single spaces, and the empty
            // words left by repeated spaces are dropped.
            server->restartAt.clear();
            std::size_t at = 0;
            while (at < value.size()) {
                const auto space = value.find(' ', at);
                const auto word =
                    value.substr(at, space == std::string::npos ? std::string::npos : space - at);
                if (!word.empty()) server->restartAt.push_back(word);
                if (space == std::string::npos) break;
                at = space + 1;
            }
        } else if (key == "HangTimeout") {
            if (!parseInt(value, 15, 3600, &server->hangTimeoutSeconds)) {
                fail("HangTimeout is 15 to 3600 seconds");
            }
        } else if (key == "Host") {
            server->host = value;
        } else if (key == "GamePort") {
            if (!parseInt(value, 1, 65535, &server->gamePort)) fail("GamePort is 1 to 65535");
        } else if (key == "AdminPort") {
            if (!parseInt(value, 1, 65535, &server->adminPort)) fail("AdminPort is 1 to 65535");
        } else if (key == "AdminPassword") {
            server->adminPassword = value;
        } else if (key == "AdminPlusPassword") {
            server->adminPlusPassword = value;
        } else if (key == "Radar") {
            if (value != "0" && value != "1") fail("Radar is 0 or 1");
            server->radar = value == "1";
        } else {
            fail("unknown key " + key + " in a server section");
        }
    }
};

}  // namespace

// Returns true only when this call added no errors; errors already in the list are kept and not
// counted. Fields of config are filled in over what it already holds.
bool readPanelConfig(const std::string& path, PanelConfig* config,
                     std::vector<std::string>* errors) {
    std::ifstream in(path);
    if (!in) {
        errors->push_back("cannot read " + path);
        return false;
    }
    config->path = path;
    // Relative paths in the file are resolved against the file's own folder, not the working
    // directory.
    const std::string base = folderOf(absolute(path, ""));
    Reader reader{config, errors};
    const std::size_t before = errors->size();
    std::string text;
    while (std::getline(in, text)) {
        ++reader.line;
        text = trim(text);
        if (text.empty() || text.front() == '#') continue;
        // A bad header line is reported and skipped, so the keys after it go to the previous
        // section, or to the panel.
        if (text.front() == '[') {
            const std::string prefix = "[server ";
            if (text.back() != ']' || text.compare(0, prefix.size(), prefix) != 0) {
                reader.fail("a section is [server NAME]");
                continue;
            }
            ServerConfig server;
            server.name = trim(text.substr(prefix.size(), text.size() - prefix.size() - 1));
            if (!validServerName(server.name)) {
                reader.fail("a server name is 1 to 32 letters, digits, '-', '_' or '.'");
            }
            for (const auto& other : config->servers) {
                if (other.name == server.name) reader.fail("server " + server.name + " again");
            }
            // A section with a bad or repeated name is still added, so its keys attach to it
            // rather than to the one before.
            config->servers.push_back(server);
            continue;
        }
        // The key runs to the first space or tab. The value is trimmed and unquoted, and it is ""
        // when the line has no value.
        const auto space = text.find_first_of(" \t");
        const std::string key = text.substr(0, space);
        const std::string value =
            space == std::string::npos ? "" : unquote(trim(text.substr(space + 1)));
        if (config->servers.empty()) {
            reader.panelKey(key, value);
        } else {
            reader.serverKey(&config->servers.back(), key, value);
        }
    }
    // Without DataDir, the config file's folder is used.
    if (config->dataDir.empty()) config->dataDir = base;
    if (config->webRoot.empty()) config->webRoot = defaultWebRoot();
    config->dataDir = absolute(config->dataDir, base);
    for (auto& image : config->radarImages) image.path = absolute(image.path, base);
    // The two negations make this an exclusive or: an error only when exactly one of the two is
    // set.
    if (!config->tlsCertificate.empty() != !config->tlsKey.empty()) {
        errors->push_back("TlsCertificate and TlsKey go together");
    }
    for (auto& server : config->servers) {
        // A server without Dir is reported, and its paths are not resolved.
        if (server.dir.empty()) {
            errors->push_back("server " + server.name + ": Dir is missing");
            continue;
        }
        server.dir = absolute(server.dir, base);
        if (server.binary.empty()) server.binary = besideThisProgram();
        // A binary with no slash stays a plain name for a PATH lookup when started; one with a
        // slash is resolved against the config folder.
        server.binary = server.binary.find('/') == std::string::npos
                            ? server.binary
                            : absolute(server.binary, base);
    }
    return errors->size() == before;
}

ServerFacts readServerFacts(const ServerConfig& server) {
    ServerFacts facts;
    const std::string confPath = server.dir + "/zevserver.conf";
    Conf* conf = Conf::getInstance();
    // Facts are read only when the file is readable and readConf succeeds; otherwise they keep
    // their defaults. The Conf is deleted afterwards in both cases.
    if (access(confPath.c_str(), R_OK) == 0 && conf->readConf(confPath.c_str())) {
        const Settings settings = readSettings(*conf);
        facts.confRead = true;
        if (const char* name = settings.serverName.first()) facts.serverName = name;
        facts.gamePort = settings.serverPort;
        facts.adminPort = settings.adminPort;
        if (const char* password = settings.adminPassword.first()) facts.adminPassword = password;
        facts.adminPlus = settings.adminPlus;
        if (const char* password = settings.adminPlusPassword.first()) {
            facts.adminPlusPassword = password;
        }
        facts.adminServer = settings.adminServer;
        facts.listing = settings.ase;
        facts.randomWeather = settings.randomWeather;
        facts.adminAllowShutdown = settings.adminAllowShutdown;
        if (const char* metrics = settings.metricsFile.first()) {
            // The metrics, log and ban paths in zevserver.conf are relative to the server's
            // folder.
            facts.metricsFile = absolute(metrics, server.dir);
        }
        facts.gameMap = settings.gameMap;
        facts.maxPlayers = settings.maxPlayers;
        const char* address = settings.adminIPAddress.first();
        if (address != nullptr && std::string(address) != "0.0.0.0") facts.host = address;
        if (const char* log = settings.logFile.first()) facts.logFile = absolute(log, server.dir);
        if (const char* bans = settings.bannedFile.first()) {
            facts.banFile = absolute(bans, server.dir);
        }
    }
    delete conf;
    facts.motdFile = server.dir + "/motd.txt";
    // Keys set in the section override what zevserver.conf says.
    if (!server.host.empty()) facts.host = server.host;
    if (server.gamePort > 0) facts.gamePort = server.gamePort;
    if (server.adminPort > 0) {
        facts.adminPort = server.adminPort;
        // Setting AdminPort in the section means the admin server counts as on, even when the conf
        // says otherwise.
        facts.adminServer = true;
    }
    if (!server.adminPassword.empty()) facts.adminPassword = server.adminPassword;
    // Given in the section, the level-2 password says the server takes level 2 logins: the
    // panel cannot read that from a folder it cannot read.
    if (!server.adminPlusPassword.empty()) {
        facts.adminPlusPassword = server.adminPlusPassword;
        if (!facts.confRead) facts.adminPlus = true;
    }
    // Only the first problem found is reported, in this order: conf unreadable with no AdminPort,
    // then admin server off, then no admin password.
    if (!facts.confRead && server.adminPort == 0) {
        facts.problem =
            "cannot read " + confPath + " (set AdminPort and AdminPassword in the section)";
    } else if (!facts.adminServer) {
        facts.problem = "the server's admin port is off (AdminServer 1 in its zevserver.conf)";
    } else if (facts.adminPassword.empty()) {
        facts.problem = "no admin password (AdminPassword in its zevserver.conf)";
    }
    return facts;
}

}  // namespace zevpanel
