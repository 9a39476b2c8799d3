/*
 * Turns one console or log line into a BanNotice by finding "BANNED: '" and matching the known
 * endings from the end of the line. Join-flood and admin-password bans yield an address,
 * chat-flood bans a player id, and admin bans the admin's nick with either a player id or an
 * address; anything else gives nullopt.
 */
#include "zevpanel/BanNotice.h"

#include <cstdlib>

namespace zevpanel {

namespace {

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The player id after "', PlayerID = " at `at`; -1 when there is none.
int playerIdAt(const std::string& text, std::size_t at) {
    const std::string marker = "', PlayerID = ";
    if (text.compare(at, marker.size(), marker) != 0) return -1;
    const char* digits = text.c_str() + at + marker.size();
    char* end = nullptr;
    const long id = std::strtol(digits, &end, 10);
    // Only ids 0 to 127 count; no digits, a negative or a larger number gives -1, which makes the
    // line no ban.
    return end == digits || id < 0 || id > 127 ? -1 : static_cast<int>(id);
}

}  // namespace

std::optional<BanNotice> readBanNotice(const std::string& line) {
    const std::string marker = "BANNED: '";
    const auto start = line.find(marker);
    // "UNBANNED: '" holds the marker two characters in, so a match starting two before it is an
    // unban line.
    if (start == std::string::npos || line.rfind("UNBANNED: '", start) == start - 2) {
        return std::nullopt;
    }
    const std::string rest = line.substr(start + marker.size());
    BanNotice notice;
    // The banned text is quoted as it was; a nick may hold quotes itself, so the known endings
    // are matched from the end of the line.
    if (endsWith(rest, "' for Join Flood.")) {
        // 17 is the length of this ending and 40 that of the password ending below; the address is
        // what precedes it.
        notice.address = rest.substr(0, rest.size() - 17);
        notice.reason = "join flood";
        notice.bannedBy = "the server";
        return notice;
    }
    if (endsWith(rest, "', Too many bad admin password attempts.")) {
        notice.address = rest.substr(0, rest.size() - 40);
        notice.reason = "too many wrong admin passwords";
        notice.bannedBy = "the server";
        return notice;
    }
    if (endsWith(rest, " ... banned due to chat flood.")) {
        const auto quote = rest.rfind("', PlayerID = ");
        if (quote == std::string::npos) return std::nullopt;
        notice.player = playerIdAt(rest, quote);
        notice.reason = "chat flood";
        notice.bannedBy = "the server";
        return notice.player >= 0 ? std::optional(notice) : std::nullopt;
    }
    const auto by = rest.rfind(" by Admin ");
    if (by == std::string::npos) return std::nullopt;
    // The nick is everything after " by Admin " (10 characters) to the end of the line.
    notice.bannedBy = rest.substr(by + 10);
    const auto quote = rest.rfind("', PlayerID = ", by);
    if (quote != std::string::npos) {
        notice.player = playerIdAt(rest, quote);
        return notice.player >= 0 ? std::optional(notice) : std::nullopt;
    }
    if (by < 2 || rest.compare(by - 2, 2, "',") != 0) return std::nullopt;
    notice.address = rest.substr(0, by - 2);
    return notice;
}

}  // namespace zevpanel
