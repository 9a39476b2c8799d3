// The listing module's state, shared by its query and master halves. One instance for the
// process; tests reset it with aseResetState().
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "core/Settings.h"
#include "listing/ASE.h"
#include "listing/ASEFormat.h"
#include "listing/ASEReplyLimiter.h"

struct AseState {
    Settings settings;  // what the status reply and the masters are taken from
    bool ready = false;
    int socket = -1;
    bool blocking = false;
    int gamePort = 0;
    int queryPort = 0;
    bool announce = false;
    unsigned char packet[8192] = {};
    std::size_t position = 0;  // where the next reply field goes
    std::size_t limit = 0;     // appends that would start past this are dropped
    std::uint32_t fragmentId = 0;
    const char* gameName = "zev";
    AseVerificationTable verification{};
    std::uint32_t verificationSeed = 0x5A455653;  // this project's own seed

    sockaddr_in primary{};
    sockaddr_in secondary{};
    bool hasSecondary = false;
    bool fallback = false;
    AseHeartbeatSchedule heartbeat;
    AseReplyLimiter replies;
    AseCounters counters;
};

AseState& aseState();
// Closes the socket and returns the state to its start values.
void aseResetState();

// Appends that would start past this many bytes of a status reply are dropped.
constexpr std::size_t kAseStatusReplyLimit = 6144;
// Builds the reply to a status query in `aseState().packet` through the three ASEQuery_want*
// callbacks: the header, the game name and port, then whatever the callbacks append, with the
// end-of-rules byte between the rules and the players. Returns its length, also left in
// `position`.
std::size_t aseBuildStatusReply();
