// The server's own words about its bans. The ban list says only which addresses are banned; the
// lines "BANNED: '...'" of the console (a managed server) or the log file (an attached one) say
// who and why, and the panel puts that beside the records it keeps.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "zevpanel/BanNotice.h"
#include "zevpanel/BanRecords.h"
#include "zevpanel/ServerWatch.h"

namespace zevpanel {

namespace {

// How long a notice waits for its ban to show in the list.
constexpr std::int64_t kNoticeMs = 60000;
constexpr std::size_t kTailBytes = 64 * 1024;

}  // namespace

void ServerWatch::onServerLine(const std::string& line, std::int64_t now, std::int64_t wall) {
    const auto notice = readBanNotice(line);
    // The panel's own bans reach the feed with the panel user's name instead.
    if (!notice || notice->bannedBy == panelNick()) return;
    std::string address = notice->address;
    if (notice->player >= 0) {
        const auto known = m_addresses.find(notice->player);
        if (known == m_addresses.end()) return;
        address = known->second;
    }
    note(wall, "ban",
         address + " banned by " + notice->bannedBy +
             (notice->reason.empty() ? "" : " (" + notice->reason + ")"));
    m_notices.push_back({address, notice->reason, notice->bannedBy, now + kNoticeMs});
    // The list shows the new entry at the next look; look soon.
    if (m_admin.loggedIn()) m_nextListRefresh = now + 200;
}

void ServerWatch::applyBanNotices(std::int64_t now) {
    std::vector<Notice> waiting;
    for (const auto& notice : m_notices) {
        const auto record = m_records.bans.findActive(name(), notice.address);
        if (record && record->source == "server" && record->bannedBy.empty()) {
            m_records.bans.add(name(), notice.address, notice.reason, notice.bannedBy,
                               record->created, record->expires, "server");
        } else if (!record && notice.until > now) {
            waiting.push_back(notice);
        }
    }
    m_notices = std::move(waiting);
}

void ServerWatch::tailLog(std::int64_t now, std::int64_t wall) {
    if (m_managed || m_facts.logFile.empty()) return;
    const int fd = open(m_facts.logFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return;
    }
    // The first look, when the panel starts, begins at the end: old lines were dealt with
    // before. A shorter file is a new one (the server empties its log at start).
    if (m_logOffset < 0) m_logOffset = info.st_size;
    if (now < 0) {
        close(fd);
        return;
    }
    if (info.st_size < m_logOffset) {
        m_logOffset = 0;
        m_logPartial.clear();
    }
    char buffer[kTailBytes];
    const ssize_t got = pread(fd, buffer, sizeof buffer, m_logOffset);
    close(fd);
    if (got <= 0) return;
    m_logOffset += got;
    m_logPartial.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (auto end = m_logPartial.find('\n'); end != std::string::npos;
         end = m_logPartial.find('\n', start)) {
        onServerLine(m_logPartial.substr(start, end - start), now, wall);
        start = end + 1;
    }
    m_logPartial.erase(0, start);
    if (m_logPartial.size() > kTailBytes) m_logPartial.clear();
}

// The metrics file of a server that writes one gives its uptime; the panel's own view of an
// attached server starts only when it connected.
void ServerWatch::readMetrics(std::int64_t wall) {
    if (m_facts.metricsFile.empty()) return;
    std::FILE* file = std::fopen(m_facts.metricsFile.c_str(), "re");
    if (file == nullptr) return;
    char line[256];
    long long uptime = -1;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::sscanf(line, "zevserver_uptime_seconds %lld", &uptime) == 1) break;
    }
    std::fclose(file);
    if (uptime >= 0) m_uptimeSince = wall - uptime;
}

}  // namespace zevpanel
