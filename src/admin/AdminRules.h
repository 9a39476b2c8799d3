// The pure rules of admin datagrams: reading a login, and the address of a ban by address.
#pragma once

#include <string>

class ByteReader;

struct AdminLogin {
    bool wellFormed = false;  // marker "0" and a level of 1 or 2
    int level = 0;
    std::string nick;      // printable characters only, at most protocol::kMaxAdminNickLength
    std::string password;  // from the byte after the nick's stop up to a NUL or the end
};

// Reads a login payload (the reader is past the command byte): marker, level, nick up to "|" or
// 13 kept characters, then the password.
AdminLogin readAdminLogin(ByteReader& payload);

// The ban-address command's text: of its first 20 bytes, up to the first NUL, only the digits
// and dots are kept. Empty when fewer than 7 characters are left.
std::string filterBanAddress(ByteReader& payload);
