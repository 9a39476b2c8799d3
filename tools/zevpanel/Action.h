// What a page asks of a server, and what came of it. The routes check the user's role before an
// action reaches the live loop; the loop performs it on the server and writes the action log.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace zevpanel {

enum class ActionKind {
    Kick,
    Ban,      // a player, with reason and minutes
    Warn,     // an admin private message that the action log keeps
    Message,  // a private message
    Address,  // a player's address, asked of the server again
    Chat,     // admin chat to every player
    Time,
    Weather,
    Motd,      // save the message of the day
    Password,  // the server password
    ResetScores,
    ResetMoney,
    BanAddress,  // an address or zero-octet pattern, with reason and minutes
    Unban,       // a ban record of the panel
    Start,
    Stop,
    Restart,
    SkipRestart,
};

const char* actionName(ActionKind kind);

struct ActionRequest {
    ActionKind kind = ActionKind::Chat;
    std::string server;
    std::string user;  // who asks, for the action log
    int player = -1;
    std::string text;  // chat, message, warning, MOTD, password, reason
    int minutes = 0;   // ban duration; 0 is permanent
    int hour = 0;
    int minute = 0;
    int weather = 0;
    std::string address;
    std::int64_t banId = 0;
    std::string target;  // whom the action log names, set by the loop before the action
    // A ban or an unban for every server of the panel (Ban: of the player on `server`).
    bool allServers = false;
    // One server's share of an all-servers action: the hub writes the one action-log entry.
    bool part = false;
};

// "permanently", "for 2 hours", "for 90 minutes": a ban's length in the panel's sentences.
std::string banDurationText(int minutes);

struct ActionResult {
    int status = 200;     // the HTTP status the route answers with
    std::string message;  // a sentence for the page
    nlohmann::json data = nlohmann::json::object();
};

}  // namespace zevpanel
