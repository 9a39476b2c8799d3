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
    return "?";
}

}  // namespace zevpanel
