// The live feeds of one server that a page shows: the activity (joins, quits, kills, chat,
// moderation, the panel's own notes) and, for a managed server, its console. Each is a bounded
// ring with sequence numbers, so a page asks for what came after the last line it has.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace zevpanel {

struct FeedLine {
    std::int64_t seq = 0;
    std::int64_t at = 0;  // epoch milliseconds
    std::string kind;     // activity kinds: join, quit, kick, ban, death, chat, message, time,
                          // weather, admin, server; empty for console lines
    std::string text;
    int player = -1;
};

// Lines are cleaned of control characters and terminal escapes as they are added, so what a
// player or a server writes cannot spoof a line where it is shown.
class Feed {
public:
    explicit Feed(std::size_t capacity) : m_capacity(capacity) {}

    const FeedLine& add(std::int64_t at, const std::string& kind, const std::string& text,
                        int player = -1);
    // The lines after `seq` (all kept lines for 0), oldest first, at most `limit` of the newest;
    // with `query`, only the lines that contain it, without regard to case.
    std::vector<FeedLine> after(std::int64_t seq, std::size_t limit,
                                const std::string& query = "") const;
    std::int64_t lastSeq() const { return m_nextSeq - 1; }

private:
    std::size_t m_capacity;
    std::int64_t m_nextSeq = 1;
    std::deque<FeedLine> m_lines;
};

}  // namespace zevpanel
