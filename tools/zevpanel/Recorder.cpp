/*
 * Turns each reported event into a closure that holds copies of its arguments and replays the
 * queued closures into PlayerRecords inside one transaction. The writer comes either from the
 * thread that start() launches or from the owner calling flush() itself. push() wakes the thread
 * only on the first queued write and at kFlushAt; run() then waits up to kFlushEveryMs more to
 * gather a batch, and when the queue is idle it prunes old rows. m_mutex guards the queue, the
 * drop count and the stop flag, while m_flushing keeps flushes one at a time so that rows reach
 * the disk in queue order.
 */
#include "zevpanel/Recorder.h"

#include <chrono>
#include <cstdio>

#include "zevpanel/Clock.h"

namespace zevpanel {

namespace {

// The first pruning waits a while after start, out of the way of the connections being made.
constexpr auto kFirstPrune = std::chrono::minutes(1);
constexpr auto kPruneEvery = std::chrono::hours(1);
constexpr auto kBetweenBatches = std::chrono::milliseconds(50);

}  // namespace

Recorder::Recorder(PlayerRecords& records, const Retention& keep, std::size_t maxQueued)
    : m_records(records), m_keep(keep), m_maxQueued(maxQueued) {}

Recorder::~Recorder() { stop(); }

void Recorder::start() {
    // A second start() while the thread runs does nothing.
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] { run(); });
}

void Recorder::stop() {
    {
        // The flag is set under the lock so the thread cannot test its predicate, miss the flag
        // and then sleep through the notify.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    // The last flush runs after the join, so it writes what was pushed after the thread's final
    // batch, and it also serves an owner that never called start().
    flush();
}

void Recorder::push(Write write) {
    std::size_t size = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.size() >= m_maxQueued) {
            // m_dropped is never reset, so the message is printed only for the first drop ever;
            // later drops are only counted.
            if (m_dropped++ == 0) {
                std::fprintf(stderr,
                             "zevpanel: the records cannot be written fast enough; "
                             "dropping rows until they can\n");
            }
            return;
        }
        m_queue.push_back(std::move(write));
        size = m_queue.size();
    }
    // Only these two sizes need a wake: at 1 the thread is asleep waiting for any work, and at
    // kFlushAt it is waiting for the bound. Pushes 2 to 499 ride on its one-second timed wait.
    if (size == 1 || size == kFlushAt) m_wake.notify_all();
}

std::size_t Recorder::flush() {
    std::lock_guard flushing(m_flushing);
    std::deque<Write> writes;
    {
        std::lock_guard lock(m_mutex);
        // The queue is taken out under m_mutex and written without it, so push() keeps queueing
        // during the disk work.
        writes.swap(m_queue);
    }
    if (writes.empty()) return 0;
    Transaction transaction(m_records.database());
    if (transaction.ok()) {
        for (const auto& write : writes) write(m_records);
        if (transaction.commit()) return writes.size();
    }
    // A busy or failing disk: the rows wait for the next flush, ahead of newer ones. Past the
    // bound the newest go: a leave or a death without the join before it would find no session.
    std::lock_guard lock(m_mutex);
    // Moving from the back to the front puts the failed rows back in their order ahead of newer
    // ones: failed [a, b] with queue [c] becomes [a, b, c].
    while (!writes.empty()) {
        m_queue.push_front(std::move(writes.back()));
        writes.pop_back();
    }
    while (m_queue.size() > m_maxQueued) {
        m_queue.pop_back();
        ++m_dropped;
    }
    return 0;
}

std::size_t Recorder::queued() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

std::uint64_t Recorder::dropped() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

void Recorder::run() {
    using Clock = std::chrono::steady_clock;
    auto nextPrune = Clock::now() + kFirstPrune;
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // Wakes for queued work, for stop, or at nextPrune, whichever comes first.
        m_wake.wait_until(lock, nextPrune, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) break;
        if (!m_queue.empty()) {
            // Gather a second's worth, or up to the bound, in one transaction.
            m_wake.wait_for(lock, std::chrono::milliseconds(kFlushEveryMs),
                            [this] { return m_stopping || m_queue.size() >= kFlushAt; });
            lock.unlock();
            flush();
            lock.lock();
            continue;
        }
        // Also reached on a spurious wake or an early timeout with an empty queue; it simply waits
        // again.
        if (Clock::now() < nextPrune) continue;
        lock.unlock();
        // Each batch is followed by a flush of rows queued meanwhile, so a long prune does not
        // hold back the events. The 50 ms pause uses its own lock because `lock` is released, and
        // it returns true at once when stop() is called, which ends the pruning.
        while (m_records.prune(wallSeconds(), m_keep, kPruneBatch) > 0) {
            flush();
            std::unique_lock pause(m_mutex);
            if (m_wake.wait_for(pause, kBetweenBatches, [this] { return m_stopping; })) break;
        }
        lock.lock();
        // The next prune is counted from the end of this one, not from its start.
        nextPrune = Clock::now() + kPruneEvery;
    }
}

void Recorder::joined(const std::string& server, int gameId, const std::string& nick,
                      const std::string& address, std::int64_t at) {
    // Captured by value: the closure runs later on the writer thread, after the caller's strings
    // may be gone.
    push([=](PlayerRecords& records) { records.joined(server, gameId, nick, address, at); });
}

void Recorder::left(const std::string& server, int gameId, const std::string& reason,
                    std::int64_t at) {
    push([=](PlayerRecords& records) { records.left(server, gameId, reason, at); });
}

void Recorder::died(const std::string& server, int victim, int killer, std::int64_t at) {
    push([=](PlayerRecords& records) { records.died(server, victim, killer, at); });
}

void Recorder::warned(const std::string& nick, std::int64_t at) {
    push([=](PlayerRecords& records) { records.warned(nick, at); });
}

void Recorder::addressLearned(const std::string& server, int gameId, const std::string& address,
                              std::int64_t at) {
    push([=](PlayerRecords& records) { records.addressLearned(server, gameId, address, at); });
}

void Recorder::reconnected(const std::string& server, std::vector<SeenPlayer> current,
                           std::int64_t lastSeenAt, std::int64_t now) {
    // The vector is moved into the closure rather than copied a second time.
    push([=, current = std::move(current)](PlayerRecords& records) {
        records.reconnected(server, current, lastSeenAt, now);
    });
}

void Recorder::closeAll(const std::string& server, const std::string& reason, std::int64_t at) {
    push([=](PlayerRecords& records) { records.closeAll(server, reason, at); });
}

void Recorder::activity(const std::string& server, std::int64_t atMs, const std::string& kind,
                        const std::string& text, int gameId) {
    push([=](PlayerRecords& records) { records.activity(server, atMs, kind, text, gameId); });
}

void Recorder::consoleLine(const std::string& server, std::int64_t atMs, const std::string& text) {
    push([=](PlayerRecords& records) { records.consoleLine(server, atMs, text); });
}

}  // namespace zevpanel
