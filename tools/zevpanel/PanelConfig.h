// The panel's configuration file, in the `Key value` style of zevserver.conf: the panel's own
// keys, then one `[server NAME]` section per server. What the panel needs to reach a server (its
// ports, its admin password, its log) comes from that server's own zevserver.conf in its folder,
// the one source of truth; a section's Host, GamePort, AdminPort and AdminPassword serve for a
// server whose folder the panel cannot read.
#pragma once

#include <string>
#include <vector>

namespace zevpanel {

enum class ServerMode { Manage, Attach };

struct ServerConfig {
    std::string name;
    ServerMode mode = ServerMode::Attach;
    std::string dir;                     // absolute
    std::string binary;                  // the zevserver a managed server runs
    std::vector<std::string> restartAt;  // "HH:MM" local times of day
    int hangTimeoutSeconds = 60;
    bool radar = false;  // `Radar 1`: the radar page, through an admin plus login

    // From the section; they replace what the server's folder gives.
    std::string host;
    int gamePort = 0;
    int adminPort = 0;
    std::string adminPassword;
    std::string adminPlusPassword;  // the radar's level-2 login
};

// What the panel reads from a server's zevserver.conf (or the section's replacements).
struct ServerFacts {
    bool confRead = false;
    std::string problem;  // why the panel cannot talk to the server, for the page
    std::string serverName;
    std::string host = "127.0.0.1";
    int gamePort = 0;
    int adminPort = 0;
    std::string adminPassword;
    bool adminPlus = false;  // level 2 logins (AdminPlus), which the radar needs
    std::string adminPlusPassword;
    bool adminServer = false;
    bool listing = false;             // the query port, game port + 123, answers
    bool randomWeather = false;       // else a weather an admin sets is sent to nobody
    bool adminAllowShutdown = false;  // the admin shutdown command ends the server cleanly
    int gameMap = 0;
    int maxPlayers = 0;
    std::string logFile;      // absolute, empty when the server keeps no log
    std::string motdFile;     // absolute
    std::string metricsFile;  // absolute, empty when the server writes none
    std::string banFile;      // absolute, empty when the configuration names none
};

// `RadarImage MAP PATH MINX MINY MAXX MAXY`: an operator's background picture for a map, and
// the game coordinates its corners stand for.
struct RadarImage {
    int map = 0;
    std::string path;  // absolute
    double minX = 0;
    double minY = 0;
    double maxX = 0;
    double maxY = 0;
};

struct PanelConfig {
    std::string path;  // of the file itself
    std::string listenHost = "127.0.0.1";
    int listenPort = 8080;
    std::string dataDir;
    std::string tlsCertificate;
    std::string tlsKey;
    std::string webRoot;  // when the file names none: beside the installed program
    std::string bootstrapDir = "/usr/share/javascript/bootstrap5";
    std::string chartJsDir = "/usr/share/javascript/chart.js";
    std::string leafletDir = "/usr/share/javascript/leaflet";
    bool trustProxy = false;
    // What a ban that names no scope covers: every server (true) or the one it names.
    bool banAllServersByDefault = true;
    // Seconds between two samples of a server for the charts; not in the documented file, for
    // tests that cannot wait a minute.
    int sampleSeconds = 60;
    std::vector<RadarImage> radarImages;
    // How long the player records keep activity lines, console lines and closed sessions.
    int keepActivityDays = 365;
    int keepConsoleDays = 30;
    int keepSessionsDays = 730;
    std::vector<ServerConfig> servers;
};

// Reads `path`. False when the file cannot be read or holds an error; `errors` gets one line per
// problem, with its line number.
bool readPanelConfig(const std::string& path, PanelConfig* config,
                     std::vector<std::string>* errors);

// Reads the server's zevserver.conf from its folder and applies the section's replacements. The
// result says in `problem` what keeps the panel from administering it (no admin port, no
// password), and is worth reading again before each start, since the operator edits the file.
ServerFacts readServerFacts(const ServerConfig& server);

}  // namespace zevpanel
