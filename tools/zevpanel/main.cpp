// zevpanel: the web panel that supervises, watches and moderates every server of a machine.
//
//   zevpanel -c PATH                         serve the panel
//   zevpanel -c PATH user add NAME --role R  add a user (password from the terminal or stdin)
//   zevpanel -c PATH user password NAME      set a user's password
//   zevpanel -c PATH user role NAME R        change a user's role
//   zevpanel -c PATH user remove NAME        remove a user
//   zevpanel -c PATH user list
//   zevpanel -c PATH token add NAME --role R an API token, printed once on standard output
//   zevpanel -c PATH token list
//   zevpanel -c PATH token revoke NAME
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "zevpanel/ActionLog.h"
#include "zevpanel/ApiTokens.h"
#include "zevpanel/BanRecords.h"
#include "zevpanel/Clock.h"
#include "zevpanel/Database.h"
#include "zevpanel/Hub.h"
#include "zevpanel/LoginLimits.h"
#include "zevpanel/PanelConfig.h"
#include "zevpanel/PlayerRecords.h"
#include "zevpanel/Recorder.h"
#include "zevpanel/ServerStates.h"
#include "zevpanel/Sessions.h"
#include "zevpanel/Users.h"
#include "zevpanel/Web.h"

namespace {

using namespace zevpanel;

// Entry point of the panel. It reads the options, loads the config and opens the database in the
// data directory, then either runs a user or token command against that database and exits, or
// serves. Serving builds the record stores over the one database and starts the recorder, the hub
// and the web server in that order. It then waits for a blocked signal and stops the hub, the web
// server and the recorder in turn. Wrong invocations exit with 2 and failures with 1.
constexpr const char* kUsage =
    "usage: zevpanel -c PATH                           serve the panel\n"
    "       zevpanel -c PATH user add NAME --role R    add a user (viewer, moderator, admin)\n"
    "       zevpanel -c PATH user password NAME        set a user's password\n"
    "       zevpanel -c PATH user role NAME R          change a user's role\n"
    "       zevpanel -c PATH user remove NAME          remove a user\n"
    "       zevpanel -c PATH user list\n"
    "       zevpanel -c PATH token add NAME --role R   make an API token; prints it, once\n"
    "       zevpanel -c PATH token list\n"
    "       zevpanel -c PATH token revoke NAME\n"
    "A password is asked on the terminal, or read as one line from standard input.\n";

// Prints the usage to stderr and returns exit status 2, the status of every wrong invocation.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// One line from the terminal without echo, or from standard input when it is not a terminal.
bool readPassword(const char* prompt, std::string* password) {
    // Only a terminal gets a prompt and has echo turned off; piped input is read as it is, so a
    // script can feed the password in.
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::fputs(prompt, stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Clears ECHO alone and restores the saved settings after the read, whether or not the
        // read succeeded.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, *password));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
    // Drops a trailing carriage return so that a line ending in CRLF gives the same password.
    if (!password->empty() && password->back() == '\r') password->pop_back();
    return ok;
}

bool askNewPassword(std::string* password) {
    if (!readPassword("Password: ", password)) return false;
    // The password is asked twice only on a terminal; from a pipe, one line is taken.
    if (isatty(STDIN_FILENO) != 0) {
        std::string again;
        if (!readPassword("Again: ", &again) || again != *password) {
            std::fputs("zevpanel: the passwords differ\n", stderr);
            return false;
        }
    }
    return true;
}

int userCommand(Database& database, const std::vector<std::string>& args) {
    Users users(database);
    std::string error;
    // args[0] is "user", and each verb needs an exact count: "user add bob --role admin" has five.
    const std::string verb = args.size() > 1 ? args[1] : "";
    if (verb == "list" && args.size() == 2) {
        for (const auto& user : users.list()) {
            std::printf("%s\t%s\n", user.name.c_str(), roleName(user.role));
        }
        return 0;
    }
    if (verb == "add" && args.size() == 5 && args[3] == "--role") {
        Role role = Role::Viewer;
        if (!parseRole(args[4], &role)) return usage();
        std::string password;
        if (!askNewPassword(&password)) return 1;
        if (!users.add(args[2], role, password, wallSeconds(), &error)) {
            std::fprintf(stderr, "zevpanel: %s\n", error.c_str());
            return 1;
        }
        std::printf("user %s added as %s\n", args[2].c_str(), roleName(role));
        return 0;
    }
    if (verb == "password" && args.size() == 3) {
        std::string password;
        // The user is looked up first so that a missing one is reported without asking for a
        // password.
        if (!users.find(args[2])) error = "no user " + args[2];
        if (error.empty() &&
            (!askNewPassword(&password) || !users.setPassword(args[2], password, &error))) {
            if (!error.empty()) std::fprintf(stderr, "zevpanel: %s\n", error.c_str());
            return 1;
        }
        if (!error.empty()) {
            std::fprintf(stderr, "zevpanel: %s\n", error.c_str());
            return 1;
        }
        // Every session of the user is ended once the new password is set.
        Sessions(database).endAll(users.find(args[2])->id);
        std::printf("password of %s set; its sessions ended\n", args[2].c_str());
        return 0;
    }
    if (verb == "role" && args.size() == 4) {
        Role role = Role::Viewer;
        if (!parseRole(args[3], &role)) return usage();
        if (!users.find(args[2])) error = "no user " + args[2];
        if (!error.empty() || !users.setRole(args[2], role, &error)) {
            std::fprintf(stderr, "zevpanel: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s is now %s\n", args[2].c_str(), roleName(role));
        return 0;
    }
    if (verb == "remove" && args.size() == 3) {
        // The user is kept from before the removal, since its id is needed to end its sessions
        // afterwards.
        const auto user = users.find(args[2]);
        if (!user) error = "no user " + args[2];
        if (!error.empty() || !users.remove(args[2], &error)) {
            std::fprintf(stderr, "zevpanel: %s\n", error.c_str());
            return 1;
        }
        Sessions(database).endAll(user->id);
        std::printf("user %s removed\n", args[2].c_str());
        return 0;
    }
    return usage();
}

std::string timeText(std::int64_t seconds) {
    // 0 prints as "-", other values as UTC: 86400 gives 1970-01-02T00:00:00Z.
    if (seconds == 0) return "-";
    const std::time_t time = seconds;
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

int tokenCommand(Database& database, const std::vector<std::string>& args) {
    ApiTokens tokens(database);
    std::string error;
    const std::string verb = args.size() > 1 ? args[1] : "";
    if (verb == "list" && args.size() == 2) {
        for (const auto& token : tokens.list()) {
            std::printf(
                "%s\t%s\tcreated %s by %s\tlast used %s\t%s\n", token.name.c_str(),
                roleName(token.role), timeText(token.created).c_str(), token.createdBy.c_str(),
                timeText(token.lastUsed).c_str(),
                token.revoked ? ("revoked " + timeText(token.revoked)).c_str() : "in force");
        }
        return 0;
    }
    // Tokens made here are recorded as created by "command line".
    if (verb == "add" && args.size() == 5 && args[3] == "--role") {
        Role role = Role::Viewer;
        if (!parseRole(args[4], &role)) return usage();
        const std::string text =
            tokens.create(args[2], role, "command line", wallSeconds(), &error);
        if (text.empty()) {
            std::fprintf(stderr, "zevpanel: %s\n", error.c_str());
            return 1;
        }
        // Only the token on standard output, so a set-up script can take it as it is.
        std::printf("%s\n", text.c_str());
        std::fprintf(stderr, "token %s added as %s; it is shown this once\n", args[2].c_str(),
                     roleName(role));
        return 0;
    }
    if (verb == "revoke" && args.size() == 3) {
        // No lookup first: this relies on revoke's error for a name it cannot revoke.
        if (!tokens.revoke(args[2], wallSeconds(), &error)) {
            std::fprintf(stderr, "zevpanel: %s\n", error.c_str());
            return 1;
        }
        std::printf("token %s revoked\n", args[2].c_str());
        return 0;
    }
    return usage();
}

int serve(const PanelConfig& config, Database& database) {
    Users users(database);
    Sessions sessions(database);
    LoginLimits limits(database);
    ActionLog actions(database);
    BanRecords bans(database);
    ServerStates states(database);
    ApiTokens tokens(database);
    PlayerRecords players(database);
    // Every store works on the same database, and the recorder keeps records by the config's
    // retention days.
    Recorder recorder(players, Retention{config.keepActivityDays, config.keepConsoleDays,
                                         config.keepSessionsDays});

    sigset_t signals;
    // SIGTERM, SIGINT and SIGHUP are blocked here and collected by sigwait below, so all three
    // stop the panel the same way.
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    // Every thread started from here on inherits the mask; the main thread waits for them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Ignored so that a write to a closed connection returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    // Started before the hub, which is given it among its records.
    recorder.start();
    Hub hub(config, Records{bans, actions, states, recorder});
    std::string error;
    if (!hub.start(&error)) {
        std::fprintf(stderr, "zevpanel: %s\n", error.c_str());
        return 1;
    }
    WebContext context{config,
                       hub,
                       users,
                       sessions,
                       limits,
                       actions,
                       bans,
                       tokens,
                       players,
                       config.webRoot,
                       !config.tlsCertificate.empty()};
    Web web(context);
    if (!web.start(&error)) {
        std::fprintf(stderr, "zevpanel: %s\n", error.c_str());
        hub.stop();
        return 1;
    }
    std::printf(
        "zevpanel %s: serving %s://%s:%d/ with %zu server%s, pages from %s%s\n", ZEVPANEL_VERSION,
        context.tls ? "https" : "http", config.listenHost.c_str(), config.listenPort,
        config.servers.size(), config.servers.size() == 1 ? "" : "s", context.webRoot.c_str(),
        users.count() == 0 ? " (no user yet: add one with 'zevpanel -c PATH user add')" : "");
    std::fflush(stdout);
    int received = 0;
    // The main thread sleeps here until one of the blocked signals arrives.
    sigwait(&signals, &received);
    std::printf("zevpanel: stopping\n");
    std::fflush(stdout);
    // The hub stops first, then the web server.
    hub.stop();
    web.stop();
    // After the loop: the last lines of the servers' ends are written too.
    recorder.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string configPath;
    std::vector<std::string> rest;
    // Options may come anywhere, and everything else is the command: "-c panel.conf user list"
    // gives rest {user, list}.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "-c" || args[i] == "--config") && i + 1 < args.size()) {
            configPath = args[++i];
        } else if (args[i] == "-h" || args[i] == "--help") {
            // Help goes to stdout with status 0, unlike the usage printed on an error.
            std::fputs(kUsage, stdout);
            return 0;
        } else if (args[i] == "--version") {
            std::printf("zevpanel %s\n", ZEVPANEL_VERSION);
            return 0;
        } else {
            rest.push_back(args[i]);
        }
    }
    if (configPath.empty()) return usage();
    // Only user and token are commands; with nothing left over, the panel serves.
    if (!rest.empty() && rest[0] != "user" && rest[0] != "token") return usage();

    PanelConfig config;
    std::vector<std::string> errors;
    if (!readPanelConfig(configPath, &config, &errors)) {
        for (const auto& error : errors) {
            std::fprintf(stderr, "zevpanel: %s: %s\n", configPath.c_str(), error.c_str());
        }
        return 1;
    }
    // The data directory is made owner-only when it is created; an existing directory is left as
    // it is.
    mkdir(config.dataDir.c_str(), 0700);
    Database database;
    std::string error;
    if (!database.open(config.dataDir + "/panel.db", &error)) {
        std::fprintf(stderr, "zevpanel: %s\n", error.c_str());
        return 1;
    }
    // Commands run on the same database file as the server, then exit with their own status.
    if (!rest.empty() && rest[0] == "token") return tokenCommand(database, rest);
    if (!rest.empty()) return userCommand(database, rest);
    return serve(config, database);
}
