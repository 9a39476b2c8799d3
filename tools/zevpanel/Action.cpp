/*
 * Turns action kinds into the short names the action log stores, and ban lengths into the phrase
 * the panel's sentences use. banDurationText picks the largest whole unit that divides the length
 * exactly.
 */
#include "zevpanel/Action.h"

namespace zevpanel {

const char* actionName(ActionKind kind) {
    switch (kind) {
        case ActionKind::Kick:
            return "kick";
        case ActionKind::Ban:
            return "ban";
        case ActionKind::Warn:
            return "warn";
        case ActionKind::Message:
            return "message";
        case ActionKind::Address:
            return "address";
        case ActionKind::Chat:
            return "chat";
        case ActionKind::Time:
            return "time";
        case ActionKind::Weather:
            return "weather";
        case ActionKind::Motd:
            return "motd";
        case ActionKind::Password:
            return "password";
        case ActionKind::ResetScores:
            return "reset-scores";
        case ActionKind::ResetMoney:
            return "reset-money";
        case ActionKind::BanAddress:
            return "ban-address";
        case ActionKind::Unban:
            return "unban";
        case ActionKind::Start:
            return "start";
        case ActionKind::Stop:
            return "stop";
        case ActionKind::Restart:
            return "restart";
        case ActionKind::SkipRestart:
            return "skip-restart";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to ActionKind.
    return "?";
}

std::string banDurationText(int minutes) {
    // Zero or a negative count of minutes means a ban with no end, as ActionRequest::minutes
    // treats 0.
    if (minutes <= 0) return "permanently";
    const auto count = [](int value, const char* one, const char* many) {
        // The singular form is used only for exactly 1: 60 gives "for 1 hour" and 120 gives "for 2
        // hours".
        return "for " + std::to_string(value) + " " + (value == 1 ? one : many);
    };
    // Checked from the largest unit down: 10080 is "for 1 week", 2880 is "for 2 days", 120 is "for
    // 2 hours", and 90, which no larger unit divides, is "for 90 minutes".
    if (minutes % (60 * 24 * 7) == 0) return count(minutes / (60 * 24 * 7), "week", "weeks");
    if (minutes % (60 * 24) == 0) return count(minutes / (60 * 24), "day", "days");
    if (minutes % 60 == 0) return count(minutes / 60, "hour", "hours");
    return count(minutes, "minute", "minutes");
}

}  // namespace zevpanel
