// What a server's own log says about a ban it made: the lines "BANNED: '...'" of the console
// and the log file tell who banned (an admin's nick, or the server's flood and password guards)
// and why, which the ban list itself does not. The panel puts that beside the ban it finds in
// the list.
#pragma once

#include <optional>
#include <string>

namespace zevpanel {

struct BanNotice {
    // The address when the line names one; otherwise the banned player's id, whose address the
    // caller knows.
    std::string address;
    int player = -1;
    std::string reason;
    std::string bannedBy;
};

// Reads one line of a server's console or log file; nullopt when it is not a ban.
std::optional<BanNotice> readBanNotice(const std::string& line);

}  // namespace zevpanel
