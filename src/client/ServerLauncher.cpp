/*
 * Starts a server binary in a temporary folder and follows it until it is ready. start has prepare
 * write the folder's configuration on free loopback ports, then spawns the binary and claims its
 * pid. poll and waitReady look for kServerReadyText in its output, and stop, discard and the
 * destructor end it and delete the folder. In background mode the started process is expected to
 * exit 0, and the one still running is then found by executable and folder and claimed. Claimed
 * pids sit in one list shared by all instances in this process under a mutex.
 */
#include "client/ServerLauncher.h"

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "net/Protocol.h"

namespace zevclient {

namespace {

constexpr int kPortAttempts = 20;
constexpr int kDiscardGraceMs = 3000;
constexpr int kMaxPort = 65535;

// A UDP socket bound to 127.0.0.1:`port` (0: any free port); -1 when that fails. `bound` gets
// the port it got.
int bindLoopback(int port, int* bound) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof(address);
    // With port 0 the kernel chooses, and getsockname then reports the port it chose.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *bound = ntohs(address.sin_port);
    return fd;
}

// The processes that the instances of this process hold. Every server an instance starts is a
// child of this process, so a detached one is told apart by its folder; a pid another instance
// holds is never taken even so.
std::mutex g_claimedLock;
std::vector<pid_t> g_claimed;

void claim(pid_t pid) {
    std::lock_guard<std::mutex> lock(g_claimedLock);
    g_claimed.push_back(pid);
}

void release(pid_t pid) {
    std::lock_guard<std::mutex> lock(g_claimedLock);
    std::erase(g_claimed, pid);
}

// The detached server running `exe` in `cwd`, which this process adopted as the subreaper,
// claimed for the caller; -1 when it is not there (yet).
pid_t adoptDetached(const std::string& exe, const std::string& cwd) {
    // The lock stays held across the search, so two instances cannot both adopt the same pid.
    std::lock_guard<std::mutex> lock(g_claimedLock);
    pid_t pid = findProcess(exe, getpid(), cwd, g_claimed);
    if (pid > 0) g_claimed.push_back(pid);
    return pid;
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // False when the file could not be opened or written.
    return static_cast<bool>(out);
}

}  // namespace

std::map<std::string, std::string> standardConfiguration(const std::string& serverName,
                                                         int gamePort) {
    // The defaults that ServerSetup::settings can override in prepare; the server name is wrapped
    // in double quotes.
    return {
        {"ServerName", "\"" + serverName + "\""},
        {"ServerPort", std::to_string(gamePort)},
        {"GameMap", "3"},
        {"MaxPlayers", std::to_string(protocol::kMaxPlayersGta3)},
        {"GameHour", "12"},
        {"GameMins", "0"},
        {"BannedFile", "banned.txt"},
        {"LogFile", "server.log"},
    };
}

std::string configurationText(const std::map<std::string, std::string>& entries) {
    std::ostringstream out;
    // std::map orders the lines by key, and a key with an empty value is written alone; for
    // example, {"GameMap", "3"} gives "GameMap 3".
    for (const auto& [key, value] : entries) {
        out << key;
        if (!value.empty()) out << ' ' << value;
        out << '\n';
    }
    return out.str();
}

int pickFreePort() {
    int port = 0;
    int fd = bindLoopback(0, &port);
    if (fd < 0) return 0;
    close(fd);
    return port;
}

bool isFreePort(int port) {
    int bound = 0;
    int fd = bindLoopback(port, &bound);
    if (fd < 0) return false;
    close(fd);
    return true;
}

int pickPortWithQueryPort() {
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        int port = pickFreePort();
        int queryPort = port + protocol::kQueryPortOffset;
        // The query port must also not pass 65535 and must be bindable; after 20 rejected picks
        // the result is 0.
        if (port > 0 && queryPort <= kMaxPort && isFreePort(queryPort)) return port;
    }
    return 0;
}

ServerInstance::~ServerInstance() { discard(); }

bool ServerInstance::prepare(const ServerSetup& setup, std::string* error) {
    std::string pattern = "/tmp/" + setup.folderPrefix + ".XXXXXX";
    // mkdtemp replaces the XXXXXX in the string itself, so pattern then names the new folder.
    if (mkdtemp(pattern.data()) == nullptr) {
        *error = std::string("cannot make a temporary directory: ") + std::strerror(errno);
        return false;
    }
    // Set before anything else can fail, so the discard that follows a failure still removes the
    // folder.
    m_folder = pattern;
    m_port = setup.queryPort ? pickPortWithQueryPort() : pickFreePort();
    std::map<std::string, std::string> entries = standardConfiguration(setup.serverName, m_port);
    // The setup's settings replace or add to the defaults, key by key.
    for (const auto& [key, value] : setup.settings) entries[key] = value;
    if (m_port == 0 || !writeFile(m_folder + "/zevserver.conf", configurationText(entries)) ||
        !writeFile(m_folder + "/banned.txt", setup.banFile)) {
        *error = "cannot write the server's configuration";
        return false;
    }
    return true;
}

bool ServerInstance::start(const ServerSetup& setup, std::string* error) {
    // Ends any server this instance still runs and removes its folder first.
    discard();
    m_keep = false;
    std::error_code failure;
    std::string absolute = std::filesystem::absolute(setup.binary, failure).string();
    if (failure || access(absolute.c_str(), X_OK) != 0) {
        *error = setup.binary + " is not an executable";
        return false;
    }
    // Canonical so that it compares equal to the /proc exe link that findProcess reads.
    m_exe = std::filesystem::canonical(absolute, failure).string();
    if (!prepare(setup, error)) {
        discard();
        return false;
    }
    // As the kernel reports a process's working directory.
    m_cwd = std::filesystem::canonical(m_folder, failure).string();
    // As subreaper, this process inherits the detached server once the first process exits. That
    // makes it a child that adoptDetached can find under getpid().
    if (setup.background) prctl(PR_SET_CHILD_SUBREAPER, 1);
    ProcessOptions options;
    options.command = {absolute};
    if (setup.background) options.command.push_back("-b");
    options.directory = m_folder;
    options.cpu = setup.cpu;
    options.dieWithParent = setup.dieWithParent;
    m_background = setup.background;
    m_firstEnded = false;
    m_pid = spawnProcess(options);
    if (m_pid < 0) {
        *error = std::string("cannot fork the server: ") + std::strerror(errno);
        discard();
        return false;
    }
    claim(m_pid);
    return true;
}

ServerInstance::Readiness ServerInstance::poll(std::string* failure) {
    int status = 0;
    // Reaped only once; after that, m_pid holds the adopted server or -1.
    if (!m_firstEnded && reapProcess(m_pid, &status)) {
        m_firstEnded = true;
        release(m_pid);
        m_pid = -1;
        // A foreground server that ends at all has failed; a background one fails only when it
        // does not exit normally with status 0.
        if (!m_background || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            *failure = "it exited";
            return Readiness::Failed;
        }
    }
    if (!m_background) {
        return read("stdout.txt").find(kServerReadyText) != std::string::npos ? Readiness::Ready
                                                                              : Readiness::Starting;
    }
    if (!m_firstEnded) return Readiness::Starting;
    // Searched on every poll until found; readiness is then read from server.log, not stdout.txt.
    if (m_pid <= 0) m_pid = adoptDetached(m_exe, m_cwd);
    bool ready = m_pid > 0 && read("server.log").find(kServerReadyText) != std::string::npos;
    return ready ? Readiness::Ready : Readiness::Starting;
}

bool ServerInstance::waitReady(int timeoutMs, std::string* failure) {
    long long deadline = monotonicMillis() + timeoutMs;
    while (true) {
        Readiness readiness = poll(failure);
        if (readiness != Readiness::Starting) return readiness == Readiness::Ready;
        if (monotonicMillis() >= deadline) break;
        pauseBriefly();
    }
    *failure = "no start-up line within " + std::to_string(timeoutMs / 1000) + " s";
    return false;
}

bool ServerInstance::stop(int timeoutMs, int* status) {
    *status = 0;
    if (m_pid <= 0) return false;
    bool ended = terminateProcess(m_pid, timeoutMs, status);
    // Released whether the process ended by itself or was killed.
    release(m_pid);
    m_pid = -1;
    return ended;
}

void ServerInstance::discard() {
    int status = 0;
    stop(kDiscardGraceMs, &status);
    // With m_keep set the folder stays on disk; m_folder is cleared either way.
    if (!m_keep && !m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    m_folder.clear();
}

std::string ServerInstance::read(const std::string& name) const {
    std::ifstream in(m_folder + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zevclient
