// The server's sample for the charts: each turn adds the time since the last one at the players
// online then (every change of the player list comes in a datagram, which wakes the loop), and
// when the wall clock enters the next period the one that ended is queued. A period the panel
// saw only in part counts only that part; one it did not see (the server down or unreachable)
// gives no sample, so the chart shows a gap and not an empty server.
#include "zevpanel/Samples.h"
#include "zevpanel/ServerWatch.h"

namespace zevpanel {

void ServerWatch::sample(std::int64_t now, std::int64_t wall) {
    const auto& game = m_admin.game();
    if (!m_admin.loggedIn() || !game.known()) {
        m_sampling = {};
        m_nextSample = 0;
        return;
    }
    const std::int64_t period = m_records.samples.period();
    const std::int64_t slot = wall / period;
    const int players = static_cast<int>(game.players().size());
    auto& run = m_sampling;
    if (run.slot >= 0) {
        const std::int64_t elapsed = std::max<std::int64_t>(0, now - run.lastAt);
        run.playerMs += elapsed * run.lastPlayers;
        run.seenMs += elapsed;
    }
    if (run.slot >= 0 && slot != run.slot && run.seenMs > 0) {
        Sample sample;
        sample.at = run.slot * period;
        sample.span = std::max<std::int64_t>(1, (run.seenMs + 500) / 1000);
        sample.playersAvg = static_cast<double>(run.playerMs) / static_cast<double>(run.seenMs);
        sample.playersMax = std::max(run.peak, run.lastPlayers);
        for (const auto& [id, player] : game.players()) {
            if (player.ping >= 0) ++sample.pings[pingBucket(player.ping)];
        }
        m_records.samples.queue(name(), sample);
    }
    if (slot != run.slot) {
        run = {};
        run.slot = slot;
        run.peak = players;
    }
    run.lastAt = now;
    run.lastPlayers = players;
    run.peak = std::max(run.peak, players);
    m_nextSample = now + ((slot + 1) * period - wall) * 1000;
}

}  // namespace zevpanel
