// Starts a zevserver binary for a run of a tool: a folder with a generated configuration on
// free loopback ports, the server started in it, a wait until it reports that it listens, and a
// stop with SIGTERM and a deadline. start() and poll() never block, for an owner's event loop;
// waitReady() and stop() are the blocking forms.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "client/Process.h"

namespace zevclient {

// The line a server prints (and logs) once its game port listens.
constexpr const char* kServerReadyText = "Server successfully started on port";

// A valid Liberty City configuration for 32 players named `serverName` on the game port
// `gamePort`, with the ban file "banned.txt" and the log "server.log" in the working directory.
std::map<std::string, std::string> standardConfiguration(const std::string& serverName,
                                                         int gamePort);
// The lines of a configuration file: "key value", or the key alone when its value is empty.
// Values are written as given (quote them when they hold spaces).
std::string configurationText(const std::map<std::string, std::string>& entries);

// A UDP port on 127.0.0.1 that was free a moment ago; 0 when none could be found.
int pickFreePort();
// Whether `port` can be bound on 127.0.0.1 right now.
bool isFreePort(int port);
// A free game port whose query port (the game port + protocol::kQueryPortOffset) was free a
// moment ago as well; 0 when none was found.
int pickPortWithQueryPort();

struct ServerSetup {
    std::string binary;
    std::string serverName = "zevserver";
    // Entries added to the standard configuration, or put in place of its own.
    std::map<std::string, std::string> settings;
    // The content of the ban file.
    std::string banFile;
    // Also keep the listing's query port free, so that the server does not move it.
    bool queryPort = false;
    // Start it with -b: it detaches, and SIGTERM stops it through its full shutdown. This makes
    // the calling process the subreaper of its descendants (for good), so that it adopts the
    // detached server and can still wait for it and read its exit status. The detached server
    // is known by its working directory, the instance's folder, so that several instances of
    // one process each find their own.
    bool background = false;
    int cpu = kInheritCpu;
    // The server gets SIGKILL when the thread that started it ends (see ProcessOptions): only for
    // a single-threaded owner that must not leave a server behind when it dies, such as a test
    // or a load generator. Off by default, since a server started by a worker thread of a
    // longer-lived owner would die with that thread.
    bool dieWithParent = false;
    // The temporary folder is made as /tmp/<prefix>.XXXXXX.
    std::string folderPrefix = "zevserver";
};

class ServerInstance {
public:
    enum class Readiness { Starting, Ready, Failed };

    ServerInstance() = default;
    // Stops the server if it still runs, and removes the folder unless it is kept.
    ~ServerInstance();
    ServerInstance(const ServerInstance&) = delete;
    ServerInstance& operator=(const ServerInstance&) = delete;

    // Makes the folder, picks the port, writes the configuration and the ban file, and starts
    // the server. False with a one-line reason in `error`; nothing is left behind then.
    bool start(const ServerSetup& setup, std::string* error);
    // Whether the server has reported that it listens (in background mode: the first process
    // has exited with 0 and the detached one is found). Failed, with the reason in `failure`,
    // when it exited instead.
    Readiness poll(std::string* failure);
    // poll() until Ready, Failed or `timeoutMs`.
    bool waitReady(int timeoutMs, std::string* failure);

    // Sends SIGTERM and waits up to `timeoutMs`, then SIGKILL. `status` gets the waitpid status.
    // True when it ended by itself. The folder stays.
    bool stop(int timeoutMs, int* status);
    // Stops the server with a short grace and removes the folder unless it is kept.
    void discard();
    // Leaves the folder in place when the instance goes.
    void keepFolder() { m_keep = true; }

    // The process that serves (in background mode, the detached one); -1 when none.
    pid_t pid() const { return m_pid; }
    int port() const { return m_port; }
    // The server's working directory: configuration, log, ban file, console output.
    const std::string& folder() const { return m_folder; }
    // The content of a file of the folder; empty when it cannot be read.
    std::string read(const std::string& name) const;

private:
    bool prepare(const ServerSetup& setup, std::string* error);

    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_folder;
    std::string m_cwd;
    std::string m_exe;
    bool m_background = false;
    bool m_firstEnded = false;
    bool m_keep = false;
};

}  // namespace zevclient
