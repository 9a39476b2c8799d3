// The live loop's way into the player records: each call only queues what happened (the loop
// never waits on the disk per event), and a writer thread writes the queue in one transaction
// at most once a second, at once when it passes a bound, and on stop. The same thread prunes
// the rows past their retention, hourly, in small batches. A panel killed with SIGKILL loses at
// most the last second. With nothing queued the thread sleeps and writes nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zevpanel/PlayerRecords.h"

namespace zevpanel {

class Recorder {
public:
    static constexpr std::int64_t kFlushEveryMs = 1000;
    static constexpr std::size_t kFlushAt = 500;
    // Past this many queued rows (a disk that stalls for minutes) new ones are dropped and
    // counted, so that the panel's memory stays bounded.
    static constexpr std::size_t kMaxQueued = 200000;
    static constexpr int kPruneBatch = 500;

    Recorder(PlayerRecords& records, const Retention& keep, std::size_t maxQueued = kMaxQueued);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    PlayerRecords& records() { return m_records; }

    // Starts the writer thread; stop() writes what is queued and ends it. Without start() the
    // owner calls flush() itself (the tests do).
    void start();
    void stop();

    // What the loop reports; the arguments are those of PlayerRecords.
    void joined(const std::string& server, int gameId, const std::string& nick,
                const std::string& address, std::int64_t at);
    void left(const std::string& server, int gameId, const std::string& reason, std::int64_t at);
    void died(const std::string& server, int victim, int killer, std::int64_t at);
    void warned(const std::string& nick, std::int64_t at);
    void addressLearned(const std::string& server, int gameId, const std::string& address,
                        std::int64_t at);
    void reconnected(const std::string& server, std::vector<SeenPlayer> current,
                     std::int64_t lastSeenAt, std::int64_t now);
    void closeAll(const std::string& server, const std::string& reason, std::int64_t at);
    void activity(const std::string& server, std::int64_t atMs, const std::string& kind,
                  const std::string& text, int gameId);
    void consoleLine(const std::string& server, std::int64_t atMs, const std::string& text);

    // Writes everything queued in one transaction; the number of rows written.
    std::size_t flush();
    std::size_t queued() const;
    std::uint64_t dropped() const;

private:
    using Write = std::function<void(PlayerRecords&)>;

    void push(Write write);
    void run();

    PlayerRecords& m_records;
    Retention m_keep;
    std::size_t m_maxQueued;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Write> m_queue;
    std::uint64_t m_dropped = 0;
    bool m_stopping = false;
    std::mutex m_flushing;  // one flush at a time, so the rows keep their order
    std::thread m_thread;
};

}  // namespace zevpanel
