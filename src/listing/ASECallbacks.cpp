/*
 * Supplies the three callbacks that the status reply builder calls in order: the server and map
 * fields, two rules, then one entry per connected player. Each appends through the ASEQuery_*
 * helpers, and those helpers drop fields once the reply limit is reached.
 */
#include <string>

#include "core/Log.h"
#include "core/Settings.h"
#include "game/PlayerList.h"
#include "listing/ASEQuery.h"
#include "listing/ASEState.h"
#include "net/Protocol.h"

void ASEQuery_wantstatus() {
    const Settings& settings = aseState().settings;
    const protocol::MapInfo* map = protocol::findMap(settings.gameMap);
    // An unknown map sends null for both the game type and the map name.
    ASEQuery_status(settings.serverName.first(), map != nullptr ? map->gameType : nullptr,
                    map != nullptr ? map->name : nullptr, "0.5",
                    settings.serverPasswordEnabled ? 1 : 0,
                    PlayerList::getInstance()->getPlayerConnectedCount(), settings.maxPlayers);
}

void ASEQuery_wantrules() {
    ASEQuery_addrule("Patch1Installed", "yes");
    ASEQuery_addrule("ListenServer", Log::getInstance()->getListenMode() ? "yes" : "no");
}

void ASEQuery_wantplayers() {
    PlayerList* players = PlayerList::getInstance();
    for (auto it = players->getIteratorBegin(); it != players->getIteratorEnd(); ++it) {
        // Disconnected slots stay in the player list but are not listed, so the entries match the
        // connected count sent in the status.
        if (!it->second.connected) continue;
        std::string score = std::to_string(it->second.score);
        std::string ping = std::to_string(players->getPlayerPing(it->first));
        ASEQuery_addplayer(it->second.nick, "", "", score.c_str(), ping.c_str(), "");
    }
}
