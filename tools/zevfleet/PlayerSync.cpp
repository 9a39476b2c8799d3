/*
 * Mirrors the player set and count into the SDK server's list and counter. sync first makes the
 * list match through applyList: a list that is not known is read first, then removals go out, then
 * additions, and m_held is updated after each successful call. A failed list call marks the list
 * unknown, which forces a fresh read next time. The counter is patched only when the count has
 * changed.
 */
#include "zevfleet/PlayerSync.h"

#include <vector>

#include "zevfleet/GameServer.h"

namespace zevfleet {

bool PlayerSync::readList() {
    if (!m_sdk.available()) return false;
    SdkResponse response = m_sdk.getList();
    std::vector<std::string> values;
    if (!response.ok() || !parseListValues(response.body, &values)) return false;
    m_held = std::set<std::string>(values.begin(), values.end());
    m_listKnown = true;
    return true;
}

bool PlayerSync::setCounter(long long count, long long capacity) {
    if (!m_sdk.available() || !m_sdk.patchCounter(count, capacity)) return false;
    m_count = count;
    return true;
}

bool PlayerSync::sync(const std::set<std::string>& wanted, long long count) {
    if (!applyList(wanted)) return false;
    // m_count starts at -1, so the first sync always patches the counter.
    if (m_count == count) return true;
    if (!m_sdk.available() || !m_sdk.patchCounter(count, std::nullopt)) return false;
    m_count = count;
    return true;
}

bool PlayerSync::applyList(const std::set<std::string>& wanted) {
    if (!m_listKnown && !readList()) return false;
    // Collected first, because erasing from m_held while iterating it would invalidate the loop.
    std::vector<std::string> gone;
    for (const std::string& value : m_held) {
        if (wanted.count(value) == 0) gone.push_back(value);
    }
    for (const std::string& value : gone) {
        // No call was made, so the list stays known.
        if (!m_sdk.available()) return false;
        if (!m_sdk.removeValue(value)) {
            m_listKnown = false;
            return false;
        }
        m_held.erase(value);
    }
    for (const std::string& value : wanted) {
        if (m_held.count(value) != 0) continue;
        if (!m_sdk.available()) return false;
        if (!m_sdk.addValue(value)) {
            m_listKnown = false;
            return false;
        }
        m_held.insert(value);
    }
    return true;
}

}  // namespace zevfleet
