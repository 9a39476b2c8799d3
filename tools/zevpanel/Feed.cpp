/*
 * Keeps one feed as a deque of at most m_capacity lines. Each line is stored after
 * cleanConsoleText and numbered with the next sequence number. after() walks from the newest line
 * back to the given seq, filters by the lowered query and reverses the result to oldest first.
 */
#include "zevpanel/Feed.h"

#include <algorithm>
#include <cctype>

#include "zevpanel/ManagedProcess.h"

namespace zevpanel {

const FeedLine& Feed::add(std::int64_t at, const std::string& kind, const std::string& text,
                          int player) {
    if (m_lines.size() == m_capacity) m_lines.pop_front();
    m_lines.push_back(FeedLine{m_nextSeq++, at, kind, cleanConsoleText(text), player});
    return m_lines.back();
}

std::vector<FeedLine> Feed::after(std::int64_t seq, std::size_t limit,
                                  const std::string& query) const {
    std::string needle = query;
    std::transform(needle.begin(), needle.end(), needle.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::vector<FeedLine> found;
    for (auto line = m_lines.rbegin(); line != m_lines.rend() && found.size() < limit; ++line) {
        if (line->seq <= seq) break;
        if (!needle.empty()) {
            std::string text = line->text;
            std::transform(text.begin(), text.end(), text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (text.find(needle) == std::string::npos) continue;
        }
        found.push_back(*line);
    }
    std::reverse(found.begin(), found.end());
    return found;
}

}  // namespace zevpanel
