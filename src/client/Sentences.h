// What the server's reason bytes mean, in words an operator reads.
#pragma once

#include <string>

namespace zevclient {

// The sentence for the refusal [6, reason] of an admin login; `reason` -1 for the bare [6].
// `nick` is the nick the login asked for.
std::string refusalSentence(int reason, const std::string& nick);

// Why a player left, from the reason byte of [9, reason, id].
std::string leaveReason(int reason);

}  // namespace zevclient
