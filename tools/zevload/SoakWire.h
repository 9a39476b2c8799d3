// The game datagrams of the soak beyond the load generator's (LoadProtocol.h): the gameplay
// reports a scripted player sends. Builders write into caller buffers and return the length, 0
// when it does not fit. The admin's and the listing's side come from the client library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zevload {

// Game datagrams (sealed by the caller).
int buildChat(unsigned char* out, int capacity, const std::string& text);  // [3, 0, text, NUL]
int buildDeath(unsigned char* out, int capacity, int killerId, int weapon);
int buildDeathPosition(unsigned char* out, int capacity, float x, float y);
int buildMoney(unsigned char* out, int capacity, std::int32_t money);
int buildSkin(unsigned char* out, int capacity, int skin);
int buildSkinQuery(unsigned char* out, int capacity, int id);

// The lines of a ban file, each ended by "\n" (a last line without one counts).
std::vector<std::string> splitBanFile(const std::string& content);

}  // namespace zevload
