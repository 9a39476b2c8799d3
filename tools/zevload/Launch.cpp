#include "Launch.h"

#include <signal.h>

#include <csignal>
#include <cstdio>

namespace zevload {

namespace {

constexpr int kStartTimeoutMs = 5000;

volatile std::sig_atomic_t g_daemon = 0;

void killDaemonAndDie(int signal) {
    if (g_daemon > 0) kill(g_daemon, SIGKILL);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void stopOnSignals(pid_t daemon) {
    g_daemon = daemon;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal, daemon > 0 ? killDaemonAndDie : SIG_DFL);
    }
}

}  // namespace

bool launchServer(const LaunchSetup& setup, zevclient::ServerInstance* server) {
    zevclient::ServerSetup launch;
    launch.binary = setup.binary;
    launch.serverName = "zevload";
    launch.settings = setup.settings;
    launch.settings["GameIPAddress"] = "127.0.0.1";
    launch.banFile = setup.banFile;
    launch.queryPort = setup.queryPort;
    launch.background = setup.background;
    // A server started by a pinned generator must not stay on the generator's CPU unless asked.
    launch.cpu = setup.cpu >= 0 ? setup.cpu : zevclient::kAnyCpu;
    // The server must not outlive a generator that dies before it could stop it.
    launch.dieWithParent = true;
    launch.folderPrefix = "zevload";
    std::string error;
    if (!server->start(launch, &error)) {
        std::fprintf(stderr, "zevload: %s\n", error.c_str());
        return false;
    }
    if (!server->waitReady(kStartTimeoutMs, &error)) {
        std::fprintf(stderr, "zevload: the server did not start (%s). Its output:\n%s%s",
                     error.c_str(), server->read("stdout.txt").c_str(),
                     server->read("stderr.txt").c_str());
        server->discard();
        return false;
    }
    if (setup.background) stopOnSignals(server->pid());
    return true;
}

}  // namespace zevload
