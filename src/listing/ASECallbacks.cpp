#include <string>

#include "core/Conf.h"
#include "core/Log.h"
#include "game/PlayerList.h"
#include "listing/ASEQuery.h"
#include "net/Protocol.h"

void ASEQuery_wantstatus() {
    Conf* conf = Conf::getInstance();
    const protocol::MapInfo* map = protocol::findMap(conf->getConfEntryValueAsInt("GameMap"));
    ASEQuery_status(conf->getConfEntryValue("ServerName"), map != nullptr ? map->gameType : nullptr,
                    map != nullptr ? map->name : nullptr, "0.5",
                    conf->getConfEntryValueAsInt("ServerPasswordEnabled") == 1 ? 1 : 0,
                    PlayerList::getInstance()->getPlayerConnectedCount(),
                    conf->getConfEntryValueAsInt("MaxPlayers"));
}

void ASEQuery_wantrules() {
    ASEQuery_addrule("Patch1Installed", "yes");
    ASEQuery_addrule("ListenServer", Log::getInstance()->getListenMode() ? "yes" : "no");
}

void ASEQuery_wantplayers() {
    PlayerList* players = PlayerList::getInstance();
    for (auto it = players->getIteratorBegin(); it != players->getIteratorEnd(); ++it) {
        if (!it->second.connected) continue;
        std::string score = std::to_string(it->second.score);
        std::string ping = std::to_string(players->getPlayerPing(it->first));
        ASEQuery_addplayer(it->second.nick, "", "", score.c_str(), ping.c_str(), "");
    }
}
