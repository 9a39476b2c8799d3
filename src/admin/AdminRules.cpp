/*
 * Reads the login fields and the ban-by-address text from a ByteReader placed after the command
 * byte. A payload that is short or malformed is not rejected: it gives a login that is not well
 * formed, or an empty address.
 */
#include "admin/AdminRules.h"

#include <cstdint>

#include "net/ByteReader.h"
#include "net/Protocol.h"

AdminLogin readAdminLogin(ByteReader& payload) {
    AdminLogin login;
    const std::uint8_t marker = payload.u8();
    login.level = payload.u8();
    if (!payload.ok()) return login;
    login.wellFormed = marker == '0' && (login.level == protocol::kAdminLevel ||
                                         login.level == protocol::kAdminPlusLevel);
    while (payload.remaining() > 0 && *payload.current() != '|' &&
           login.nick.size() < protocol::kMaxAdminNickLength) {
        const std::uint8_t byte = payload.u8();
        // Unprintable bytes are consumed but dropped, so they do not count toward the nick's
        // length limit.
        if (byte >= 0x20 && byte <= 0x7E) login.nick.push_back(static_cast<char>(byte));
    }
    // The byte the nick stopped at, normally the bar, is not part of the password.
    payload.skip(1);
    login.password = payload.text(payload.remaining());
    return login;
}

std::string filterBanAddress(ByteReader& payload) {
    std::string kept;
    for (char c : payload.text(protocol::kBanAddressField)) {
        if ((c >= '0' && c <= '9') || c == '.') kept.push_back(c);
    }
    // The minimum is checked against the kept characters, not the raw field, so stripped letters
    // cannot pad a short address past it.
    return kept.size() < protocol::kMinBanAddress ? std::string() : kept;
}
