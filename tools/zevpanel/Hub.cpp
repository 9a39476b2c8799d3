/*
 * Runs the live state of every configured server on one loop thread and serves it to HTTP handlers
 * under one mutex. start() creates an eventfd, begins each ServerWatch and launches run(), which
 * polls the wake descriptor and all server descriptors. turn() then hands queued actions to their
 * server, services each server and counts a change when their versions move. perform() queues a
 * request, wakes the loop and waits on the condition variable that turn() notifies. stop() sets
 * m_stopping and joins the thread, whose exit path ends each server within the grace time.
 */
#include "zevpanel/Hub.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "zevpanel/Clock.h"

namespace zevpanel {

namespace {

// The longest a page waits for a server's answer; the loop gives up on a server's reply sooner.
constexpr int kActionWaitMs = 8000;
// A managed server gets this long to end after SIGTERM when the panel stops, then SIGKILL.
constexpr std::int64_t kStopGraceMs = 12000;

}  // namespace

Hub::Hub(const PanelConfig& config, Records records) : m_config(config) {
    for (const auto& server : m_config.servers) {
        m_servers.push_back(std::make_unique<ServerWatch>(server, records));
    }
}

Hub::~Hub() { stop(); }

bool Hub::start(std::string* error) {
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        *error = "cannot create the loop's wake-up descriptor";
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        for (auto& server : m_servers) server->begin(monotonicMillis(), wallSeconds());
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

void Hub::stop() {
    // Returns at once when the thread never started or stop() already ran, so the destructor after
    // an explicit stop() does nothing more.
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        // This is set under the mutex so run() sees it on its next turn and waitForChange()
        // callers end; notify_all then releases them, and wake() breaks the poll.
        m_stopping = true;
    }
    m_changed.notify_all();
    wake();
    m_thread.join();
    close(m_wakeFd);
    m_wakeFd = -1;
}

void Hub::wake() {
    const std::uint64_t one = 1;
    // Adding to the eventfd counter makes the loop's poll() return at once.
    if (write(m_wakeFd, &one, sizeof one) < 0) {
        // The counter is full only when the loop is far behind, and then it is awake anyway.
    }
}

void Hub::run() {
    std::vector<pollfd> fds;
    for (;;) {
        std::int64_t wakeAt = INT64_MAX;
        // The descriptor list is rebuilt every turn from each server's current fds(), with the
        // wake descriptor always first.
        fds.clear();
        fds.push_back({m_wakeFd, POLLIN, 0});
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) break;
            for (const auto& server : m_servers) {
                for (int fd : server->fds()) fds.push_back({fd, POLLIN, 0});
                wakeAt = std::min(wakeAt, server->nextWake());
            }
        }
        const std::int64_t now = monotonicMillis();
        // The loop sleeps until the earliest nextWake(), clamped to 0 through 1000 ms: a wake 250
        // ms ahead waits 250, one already due waits 0, and none at all waits 1000.
        const std::int64_t wait = std::clamp<std::int64_t>(wakeAt - now, 0, 1000);
        poll(fds.data(), fds.size(), static_cast<int>(wait));
        std::uint64_t count = 0;
        // Reading resets the eventfd counter to 0. When nothing was written, the nonblocking read
        // just fails, and turn() runs after every poll either way.
        if (read(m_wakeFd, &count, sizeof count) < 0) count = 0;
        turn(monotonicMillis(), wallSeconds());
    }
    // On the way out: every server is told, managed ones are stopped, within the grace time.
    std::unique_lock lock(m_mutex);
    const std::int64_t deadline = monotonicMillis() + kStopGraceMs;
    for (auto& server : m_servers) server->end(monotonicMillis());
    for (;;) {
        bool running = false;
        // stillRunning() is called for every server on each pass, since it stands before the ||.
        for (auto& server : m_servers) running = server->stillRunning(monotonicMillis()) || running;
        if (!running || monotonicMillis() > deadline) break;
        // The mutex is released during the 50 ms sleep so handlers can still read views while
        // servers shut down.
        lock.unlock();
        usleep(50 * 1000);
        lock.lock();
    }
}

void Hub::turn(std::int64_t now, std::int64_t wall) {
    std::lock_guard lock(m_mutex);
    while (!m_posted.empty()) {
        Posted posted = std::move(m_posted.front());
        m_posted.pop_front();
        for (auto& server : m_servers) {
            if (server->name() == posted.request.server) {
                server->perform(posted.request, posted.completion, now, wall);
            }
        }
    }
    std::uint64_t versions = 0;
    for (auto& server : m_servers) {
        server->service(now, wall);
        // Only the sum of versions is compared: servers at 3 and 5 give 8, and one moving to 6
        // gives 9, so m_changes grows by one.
        versions += server->version();
    }
    if (versions != m_seenVersions) {
        m_seenVersions = versions;
        ++m_changes;
    }
    // Waiters are notified every turn, not only on a change, so perform() can see its completion
    // marked done.
    m_changed.notify_all();
}

const ServerWatch* Hub::find(const std::string& name) const {
    for (const auto& server : m_servers) {
        if (server->name() == name) return server.get();
    }
    return nullptr;
}

bool Hub::hasServer(const std::string& name) const { return find(name) != nullptr; }

bool Hub::isManaged(const std::string& name) const {
    const auto* server = find(name);
    return server != nullptr && server->managed();
}

nlohmann::json Hub::summaries() const {
    std::lock_guard lock(m_mutex);
    nlohmann::json list = nlohmann::json::array();
    const std::int64_t wall = wallSeconds();
    for (const auto& server : m_servers) list.push_back(server->summary(wall));
    return list;
}

bool Hub::detail(const std::string& name, nlohmann::json* json) const {
    std::lock_guard lock(m_mutex);
    const auto* server = find(name);
    if (server == nullptr) return false;
    *json = server->detail(wallSeconds());
    return true;
}

namespace {

nlohmann::json lines(const std::vector<FeedLine>& found, bool activity) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& line : found) {
        nlohmann::json row;
        row["seq"] = line.seq;
        row["at"] = line.at;
        row["text"] = line.text;
        if (activity) {
            row["kind"] = line.kind;
            if (line.player >= 0) row["player"] = line.player;
        }
        list.push_back(row);
    }
    return list;
}

}  // namespace

bool Hub::activity(const std::string& name, std::int64_t after, nlohmann::json* json) const {
    std::lock_guard lock(m_mutex);
    const auto* server = find(name);
    if (server == nullptr) return false;
    (*json)["events"] = lines(server->activity().after(after, 500), true);
    return true;
}

bool Hub::console(const std::string& name, std::int64_t after, const std::string& query,
                  nlohmann::json* json) const {
    std::lock_guard lock(m_mutex);
    const auto* server = find(name);
    if (server == nullptr) return false;
    (*json)["lines"] = lines(server->console().after(after, 2000, query), false);
    return true;
}

std::string Hub::logFile(const std::string& name, bool previous) const {
    std::lock_guard lock(m_mutex);
    const auto* server = find(name);
    return server == nullptr ? "" : server->logFile(previous);
}

std::string Hub::motdFile(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const auto* server = find(name);
    return server == nullptr ? "" : server->motdFile();
}

std::vector<OnlinePlayer> Hub::onlinePlayers() const {
    std::lock_guard lock(m_mutex);
    std::vector<OnlinePlayer> online;
    for (const auto& server : m_servers) {
        for (auto& player : server->players()) {
            online.push_back(
                {server->name(), player.gameId, std::move(player.nick), std::move(player.address)});
        }
    }
    return online;
}

ActionResult Hub::perform(const ActionRequest& request) {
    // The completion is shared so the loop can still write it after this handler has returned on a
    // timeout.
    auto completion = std::make_shared<Completion>();
    std::unique_lock lock(m_mutex);
    if (find(request.server) == nullptr) return {404, "no server " + request.server, {}};
    m_posted.push_back({request, completion});
    wake();
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(kActionWaitMs),
                            [&] { return completion->done; })) {
        // The posted request stays queued, so the loop may still carry it out after the 504.
        return {504, "the server did not answer in time", {}};
    }
    return completion->result;
}

bool Hub::stopping() const {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

std::uint64_t Hub::changes() const {
    std::lock_guard lock(m_mutex);
    return m_changes;
}

std::uint64_t Hub::waitForChange(std::uint64_t seen, int timeoutMs) const {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return m_changes != seen || m_stopping; });
    // The current count is returned whether the wait ended by a change, by stopping or by the
    // timeout; a caller with seen 7 gets 7 back when nothing changed.
    return m_changes;
}

}  // namespace zevpanel
