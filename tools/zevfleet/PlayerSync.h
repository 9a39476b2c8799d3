// Keeps the SDK server's list `players` (one value per player) and counter `players` (their
// number) in line with the game. It remembers what the SDK server holds and so never adds a
// value that is there or removes one that is not; after any failed list call it reads the list
// again before the next change, since a call that timed out may have gone through.
#pragma once

#include <set>
#include <string>

#include "zevfleet/Sdk.h"

namespace zevfleet {

class PlayerSync {
public:
    explicit PlayerSync(SdkClient& sdk) : m_sdk(sdk) {}

    // GET of the list; what it holds becomes what is known. False when the call failed.
    bool readList();
    // PATCH of the counter with its count and capacity. False when the call failed.
    bool setCounter(long long count, long long capacity);

    // Makes the list hold exactly `wanted` and the counter read `count`, one call at a time.
    // False when a call failed or the SDK server is not available this turn: call again later.
    bool sync(const std::set<std::string>& wanted, long long count);
    bool inSync(const std::set<std::string>& wanted, long long count) const {
        return m_listKnown && m_held == wanted && m_count == count;
    }

    const std::set<std::string>& held() const { return m_held; }

private:
    bool applyList(const std::set<std::string>& wanted);

    SdkClient& m_sdk;
    bool m_listKnown = false;
    std::set<std::string> m_held;
    long long m_count = -1;  // -1: not known
};

}  // namespace zevfleet
