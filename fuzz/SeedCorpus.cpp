// Writes the committed seed corpus: zevfuzz_seeds <corpus folder>. One small input per command
// code of the game and admin ports and per edge case worth starting from, in the input layouts
// the fuzzers' headers describe. Run it again after changing a layout.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SessionFixture.h"
#include "core/Conf.h"
#include "game/PlayerList.h"
#include "net/CRijndael.h"
#include "net/Envelope.h"
#include "net/GeneralKey.h"
#include "net/Protocol.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The corpus folder from the command line; main sets it before any seed writer runs, and write
// puts each fuzzer's files in a subfolder under it.
std::string g_root;

// Joins the parts in the order given; an empty list, or empty parts, give an empty vector. Nearly
// every input below is assembled this way.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Only the characters, with no terminator: callers append {0} wherever a field must end in a NUL.
// A std::string built with the s suffix keeps embedded NULs, and they are copied too.
Bytes text(const std::string& characters) { return Bytes(characters.begin(), characters.end()); }

// Little-endian, low byte first, as FuzzInput::u16 reads it: 4000 (0x0FA0) becomes A0 0F.
Bytes u16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

// The low half, then the high half, so the whole value is little-endian: 0x01020304 becomes 04 03
// 02 01.
Bytes u32(std::uint32_t value) { return cat({u16(value & 0xFFFF), u16(value >> 16)}); }

// Each float's bit pattern, not a converted value, written as a little-endian 32-bit word. On a
// little-endian host that matches the float's bytes in memory. An empty list gives no bytes, which
// the "deaths" seed uses to send code 37 bare.
Bytes floats(std::initializer_list<float> values) {
    Bytes out;
    for (float value : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        out = cat({out, u32(bits)});
    }
    return out;
}

// A record of the game, admin and state fuzzers: a control byte, a 16-bit length, the bytes.
Bytes record(std::uint8_t control, const Bytes& datagram) {
    // The length is cut to 16 bits and written little-endian ahead of the datagram. Every datagram
    // here is far below 65536 bytes.
    return cat({{control}, u16(static_cast<std::uint16_t>(datagram.size())), datagram});
}

// A record of the query fuzzer's texts: a length byte and the bytes.
Bytes shortText(const std::string& characters) {
    // The length is the size cut to one byte. The 255-character server name of "full-table" is the
    // longest that still fits.
    return cat({{static_cast<std::uint8_t>(characters.size())}, text(characters)});
}

// Creates the fuzzer's subfolder on every call and ignores mkdir's result, so an existing folder
// is fine and a real failure shows up when the file cannot be opened. "wb" replaces an existing
// file, so a rerun overwrites the corpus. A failed open or a short write ends the program with
// status 1.
void write(const std::string& target, const std::string& name, const Bytes& bytes) {
    std::string folder = g_root + "/" + target;
    mkdir(folder.c_str(), 0755);
    std::string path = folder + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(file);
}

// The output buffer is the datagram plus kEnvelopeOverhead. sealEnvelope returns how many bytes it
// wrote, and the vector is shrunk to that count.
Bytes sealWith(const CRijndael& cipher, const Bytes& datagram) {
    Bytes out(datagram.size() + kEnvelopeOverhead);
    int size = sealEnvelope(cipher, datagram.data(), static_cast<int>(datagram.size()), out.data(),
                            static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(size));
    return out;
}

// Loads the general key with default Settings. Any status but kOk ends the program with status 1,
// without a message.
CRijndael generalCipher() {
    unsigned char key[kGeneralKeySize];
    if (loadGeneralKey(Settings(), key) != GeneralKeyStatus::kOk) std::exit(1);
    CRijndael cipher;
    // A key length and a block length of 16 bytes each, with the sm_chain0 chain.
    cipher.MakeKey(reinterpret_cast<const char*>(key), CRijndael::sm_chain0, 16, 16);
    return cipher;
}

// State records.
const Bytes kHeading = {0x11, 0x22, 0x33, 0x44};
// Twenty bytes: a 0, the four heading bytes, a 1, then x, y and 7 as floats, then the bytes 2 and
// 5. The "truncated-field" seed and the console's cut form are built against this layout.
Bytes onFoot(float x, float y) { return cat({{0}, kHeading, {1}, floats({x, y, 7}), {2, 5}}); }
// The same record with 3, 1 appended, 22 bytes; it is chosen wherever the seed targets a GTA:VC
// map.
Bytes onFootVc(float x, float y) { return cat({onFoot(x, y), {3, 1}}); }
// Eighteen bytes: the vehicle number cut to a byte, the heading, the caller's position tag, then
// x, y and 3 as floats. The tag is 0x0D on GTA:VC and 0x0E on GTA3 in the game and state seeds.
Bytes driving(int vehicle, std::uint8_t positionTag, float x, float y) {
    return cat({{static_cast<std::uint8_t>(vehicle)}, kHeading, {positionTag}, floats({x, y, 3})});
}

// ---- game port -------------------------------------------------------------------------------

// The datagram each game code is seeded with, from player 0 ("Ann") unless it is a join.
Bytes gameDatagram(int code, bool vc) {
    // Codes 5 and 25 carry this 32-bit value; the "wrong-checks" seed sends 1 and 2 in its place.
    const std::uint32_t check = protocol::kCheckValue;
    switch (code) {
        case 3:
            return cat({{3, 0}, text("hello everyone"), {0}});
        case 5:  // passes the check: v + id - nick length + b
            // With 7 in the second byte, the word is kCheckValue - 4 in unsigned 32-bit
            // arithmetic: 0, plus 3, minus 7.
            return cat({{5, 7}, u32(check - 0 + 3 - 7)});
        case 10:
            // The state record takes the form of the map's game, so the GTA3 and GTA:VC seeds
            // differ here.
            return cat({{10}, vc ? onFootVc(10, 20) : onFoot(10, 20)});
        case 11:
            return {11, 1, 16};
        case 12:
            return cat({{12}, u32(42)});
        case 20:
        case 24:
            // Codes 20 and 24 share the same one-byte argument.
            return {static_cast<std::uint8_t>(code), 1};
        case 23:
            return {23, 5};
        case 25:
            return cat({{25}, u32(check)});
        case 36:
            return cat({{36}, u32(1000)});
        case 37:
            return cat({{37}, floats({1, 2, 3})});
        case 42:
            return {42, 3};
        case 2:
        case 4:
        case 19:
        case 41:
            return {static_cast<std::uint8_t>(code)};
        // The bare code plus three filler bytes. Code 1 would also land here, but the loop in
        // gameSeeds starts at 2 and seeds the joins separately.
        default:  // codes the dispatcher ignores
            return {static_cast<std::uint8_t>(code), 1, 2, 3};
    }
}

// Per map, writes the join seeds, one seed for each code from 2 to 42, and a relay scenario. Then
// it writes map-independent scenarios, each a setup byte followed by records. Setup bits 0-1 index
// {3, 1, 2, 5}, so setup 0 is GTA3 Portland, 1 GTA:VC Deathmatch and 2 GTA:VC Stunt.
void gameSeeds() {
    const CRijndael general = generalCipher();
    // Built once, with the fixture's server password, and reused for both the sealed and the plain
    // join seeds.
    const Bytes join = fuzz::joinRequest("Dan", fuzz::kServerPassword);
    struct Map {
        const char* name;
        std::uint8_t setup;
        bool vc;
    };
    // Setup 0 and 1 pick maps 3 and 1, the GTA3 and GTA:VC forms that gameDatagram switches on
    // through vc.
    const Map maps[] = {{"gta3", 0, false}, {"vc", 1, true}};
    for (const Map& map : maps) {
        const std::string suffix = std::string("-") + map.name;
        // Code 1 as a newcomer sends it: sealed with the general key.
        write("game", "code01-join-sealed" + suffix,
              cat({{map.setup}, record(0x80 | 3, sealWith(general, join))}));
        // Control 3 sends from newcomerAddress(0) without bit 7, so the dispatcher gets the join
        // unopened. The sealed seed above sends from the same address with 0x80 set.
        write("game", "code01-join-plain" + suffix, cat({{map.setup}, record(3, join)}));
        // Starts at 2 because code 1 is seeded as the two joins above. Each datagram comes from
        // control 0, the first joined player.
        for (int code = 2; code <= 42; ++code) {
            char name[32];
            // "%02d" gives names from code02 to code42, so each name sorts in code order; 32 bytes
            // is ample.
            std::snprintf(name, sizeof(name), "code%02d", code);
            // The score is the client's only on the Stunt map.
            std::uint8_t setup = code == 12 && map.vc ? 2 : map.setup;
            // Only on the GTA:VC pass does code 12 get setup 2, the Stunt map; the file name then
            // reads, for example, "code12-vc".
            write("game", name + suffix, cat({{setup}, record(0, gameDatagram(code, map.vc))}));
        }
        // The same tags the state seeds use for a driver in each game.
        const std::uint8_t tag = map.vc ? 0x0D : 0x0E;
        // Player 0 drives vehicle 5 at the origin, player 1 sends code 10 with the byte 105, and
        // player 2 stands on foot at (1000, 1000). Then player 0 drives to (900, 900).
        write("game", "relay-driver-passenger-far" + suffix,
              cat({{map.setup},
                   record(0, cat({{10}, driving(5, tag, 0, 0)})),
                   record(1, {10, 105}),
                   record(2, cat({{10}, map.vc ? onFootVc(1000, 1000) : onFoot(1000, 1000)})),
                   record(0, cat({{10}, driving(5, tag, 900, 900)}))}));
    }

    // Code 3 lines with second byte 0 and a NUL-terminated text, taking turns over the three
    // players: slash commands, a /msg mixing names and #numbers, a malformed "#a2", and a line
    // opening with 0x02 and five hex characters. The last line has second byte 3.
    write("game", "chat-commands",
          cat({{0},
               record(0, cat({{3, 0}, text("/me waves"), {0}})),
               record(1, cat({{3, 0}, text("/slap Ann"), {0}})),
               record(2, cat({{3, 0}, text("/kick 1"), {0}})),
               record(0, cat({{3, 0}, text("/msg bob,#0,Cy,#2 hi there"), {0}})),
               record(1, cat({{3, 0}, text("/msg #a2 nobody"), {0}})),
               record(2, cat({{3, 0}, {0x02, 'F', 'F', '0', '0', '0'}, text("red"), {0}})),
               record(0, cat({{3, 3}, text("logged only"), {0}}))}));
    // The same 300-byte line twice from one player, then a /msg with a recipient but no text.
    write("game", "chat-long-and-repeated",
          cat({{0},
               record(0, cat({{3, 0}, Bytes(300, 'a'), {0}})),
               record(0, cat({{3, 0}, Bytes(300, 'a'), {0}})),
               record(0, cat({{3, 0}, text("/msg bob"), {0}}))}));
    // Setup 0x80 turns on random weather and bans on chat flood, on GTA3 Portland. Three lines
    // come from player 1, then the lone byte 0x40: bit 6 makes it a one-second tick with no length
    // after it.
    write("game", "chat-flood-ban",
          cat({{0x80},
               record(1, cat({{3, 0}, text("one"), {0}})),
               record(1, cat({{3, 0}, text("two"), {0}})),
               record(1, cat({{3, 0}, text("three"), {0}})),
               {0x40}}));
    // Code 11 with several argument pairs, three of them repeated from player 1. The last record
    // is code 37 with no floats, just the code byte.
    write("game", "deaths",
          cat({{0},
               record(0, {11, 0, 3}),
               record(1, {11, 100, 0}),
               record(1, {11, 0, 16}),
               record(1, {11, 0, 16}),
               record(1, {11, 0, 16}),
               record(2, cat({{37}, floats({})}))}));
    // Codes 5 and 25 with values other than the check, then code 19 bare.
    write("game", "wrong-checks",
          cat({{0},
               record(0, cat({{5, 7}, u32(1)})),
               record(1, cat({{25}, u32(2)})),
               record(2, {19})}));
    // Joins from all four newcomer addresses (controls 3-6), a rejoin as "Ann" from player 0's own
    // address, and reserved and case-varied nicks from newcomer 2. The last three are built by
    // hand: code 1, two bytes and the 32-bit check, then the nick and '|'. One has control bytes
    // for a nick, one has '3' for its first byte, and one has a wrong check of 1.
    write("game", "joins-full-banned-flood",
          cat({{0},
               record(3, fuzz::joinRequest("Dan", "")),
               record(4, fuzz::joinRequest("Eve", "")),
               record(5, fuzz::joinRequest("Fay", "")),
               record(6, fuzz::joinRequest("Gus", "")),
               record(0, fuzz::joinRequest("Ann", "")),
               record(5, fuzz::joinRequest("ANN", "")),
               record(5, fuzz::joinRequest("Admin", "")),
               record(5, fuzz::joinRequest("[zev]x", "")),
               record(5, cat({{1, '2', 0}, u32(protocol::kCheckValue), {0x01, 0x05, '|', 0}})),
               record(5, cat({{1, '3', 0}, u32(protocol::kCheckValue), text("Hal|"), {0}})),
               record(5, cat({{1, '2', 0}, u32(1), text("Hal|"), {0}}))}));
    // Setup 0x30 sets bit 4, a join password, and bit 5, a message of the day. A wrong password
    // comes from newcomer 0, then the right one from newcomer 2.
    write("game", "password-and-motd",
          cat({{0x30},
               record(3, fuzz::joinRequest("Dan", "wrong")),
               record(5, fuzz::joinRequest("Eve", fuzz::kServerPassword))}));
    // 0x4C sets bits 2, 3 and 6: Testmode, StatLogging and DebugOutput, on map 3, GTA3 Portland.
    write("game", "testmode-statlogging",
          cat({{0x4C},
               record(0, cat({{10}, onFoot(1, 1), {29, 4}})),
               record(0, {23, 9}),
               record(1, cat({{10}, driving(7, 0x0E, 5, 5)}))}));
    // A rejoin within the flood window, then the periodic tasks until it ages out and bans.
    Bytes ticks = cat({{0},
                       record(0, {2}),
                       record(0, fuzz::joinRequest("Ann", "")),
                       record(0, fuzz::joinRequest("Ann", ""))});
    // Controls 0x40 to 0x45 each have bit 6 set, so each is one tick with no length or datagram;
    // the low bits differ and go to fixture.tick.
    for (int i = 0; i < 6; ++i) ticks.push_back(static_cast<std::uint8_t>(0x40 | i));
    // 0x7F is one more tick, then Ann joins once more after the waiting.
    ticks = cat({ticks, {0x7F}, record(0, fuzz::joinRequest("Ann", ""))});
    write("game", "ticks-rejoin-timeouts", ticks);
}

// ---- admin port ------------------------------------------------------------------------------

Bytes adminDatagram(int code) {
    switch (code) {
        case 3:
            return cat({{3, 0}, text("hello from the admin"), {0}});
        case 13:
            // A level 1 login as "Second" with the fixture's admin password.
            return fuzz::adminLogin(1, "Second", fuzz::kAdminPassword);
        case 14:
        case 15:
        case 29:
            // Codes 14, 15 and 29 each take the single byte 1.
            return {static_cast<std::uint8_t>(code), 1};
        case 16:
            return cat({{16}, text("1.2.3.4"), {0}});
        case 27:
            return cat({{27}, text("newpass"), {0}});
        case 28:
            // The same address text the "ban-address" rules seed feeds to filterBanAddress.
            return cat({{28}, text("1.2.3.4x5"), {0}});
        case 31:
            // 23 and 59; the "time-weather-money" seed sends the neighbours just past them, 24, 0
            // and 0, 60.
            return {31, 23, 59};
        case 35:
            return {35, 2};
        case 38:
            return {38, 1, 2, 3, 4};
        case 40:
            // Four zero bytes, then a text ending in a newline and a NUL. The
            // "motd-save-reload-password" seed sends 1, 2, 3, 4 and a CRLF text with no NUL.
            return cat({{40, 0, 0, 0, 0}, text("A new message\n"), {0}});
        default:
            // Every other code, 0 included, goes out as the bare code byte.
            return {static_cast<std::uint8_t>(code)};
    }
}

void adminSeeds() {
    // Setup 0x13: admin plus, remote shutdown, "motd.txt" present.
    for (int code = 0; code <= 42; ++code) {
        char name[32];
        std::snprintf(name, sizeof(name), "code%02d", code);
        // A login comes from an address that has not logged in.
        std::uint8_t sender = code == 13 ? 1 : 0;
        // Files code00 to code42 in the admin folder, each the setup byte 0x13 and one record.
        write("admin", name, cat({{0x13}, record(sender, adminDatagram(code))}));
    }
    // Setup 0x01; a level 2 login with the admin plus password from sender 2, then code 30 bare
    // from that same sender.
    write("admin", "login-plus-valid",
          cat({{0x01},
               record(2, fuzz::adminLogin(2, "Plus", fuzz::kAdminPlusPassword)),
               record(2, {30})}));
    // Logins under setup 0 from senders 0 to 3. They include a nick containing '|', a nick
    // differing only in case, a level 2 login, and nicks of thirteen and fourteen characters.
    write("admin", "login-refusals",
          cat({{0x00},
               record(0, fuzz::adminLogin(1, "Again", fuzz::kAdminPassword)),
               record(3, fuzz::adminLogin(1, "Banned", fuzz::kAdminPassword)),
               record(1, cat({{13, '1', 1}, text("Bad|"), text(fuzz::kAdminPassword), {0}})),
               record(1, fuzz::adminLogin(1, "BOSS", fuzz::kAdminPassword)),
               record(1, fuzz::adminLogin(2, "Plus", fuzz::kAdminPlusPassword)),
               record(1, fuzz::adminLogin(1, "Thirteen13chr", fuzz::kAdminPassword)),
               record(2, fuzz::adminLogin(1, "Fourteen14char", fuzz::kAdminPassword))}));
    // Starts with the setup byte 0; each pass appends one wrong login from sender 1.
    Bytes wrong = {0x00};
    for (int i = 0; i < 11; ++i) {
        // A second passes halfway: password checks are limited to ten a second.
        std::uint8_t control = i == 5 ? 1 | 1 << 2 : 1;
        wrong = cat({wrong, record(control, fuzz::adminLogin(1, "Guess", "nope"))});
    }
    write("admin", "login-wrong-until-banned", wrong);
    // Remote shutdown at 0 s, 10 s and 12 s; then at 0 s and 3 s.
    write("admin", "shutdown-window",
          cat({{0x02},
               record(0, {18}),
               record(7 << 2, {18}),
               record(3 << 2, {18}),
               record(2 << 2, {18})}));
    // Admin chat with a /msg that mixes #0, a name, #99 and x, then a /kick, a /me, a /msg with no
    // text and a 200-byte line.
    write("admin", "chat-private",
          cat({{0x00},
               record(0, cat({{3, 0}, text("/msg #0,bob,#99,x hello"), {0}})),
               record(0, cat({{3, 0}, text("/kick 3"), {0}})),
               record(0, cat({{3, 0}, text("/me waves"), {0}})),
               record(0, cat({{3, 0}, text("/msg bob"), {0}})),
               record(0, cat({{3, 0}, Bytes(200, 'z'), {0}}))}));
    // Code 15 with 0, code 28 with a dotted address and with "abc", code 17, code 16 with that
    // same address and with another, then code 17 again.
    write("admin", "bans-and-list",
          cat({{0x00},
               record(0, {15, 0}),
               record(0, cat({{28}, text("10.20.30.40"), {0}})),
               record(0, cat({{28}, text("abc"), {0}})),
               record(0, {17}),
               record(0, cat({{16}, text("10.20.30.40"), {0}})),
               record(0, cat({{16}, text("9.9.9.9"), {0}})),
               record(0, {17})}));
    // Setup 0x08: code 26, code 40 with a CRLF text and no NUL, code 26 again, then code 27 bare
    // and with "pw" unterminated.
    write("admin", "motd-save-reload-password",
          cat({{0x08},
               record(0, {26}),
               record(0, cat({{40, 1, 2, 3, 4}, text("Hi\r\n")})),
               record(0, {26}),
               record(0, {27}),
               record(0, cat({{27}, text("pw")}))}));
    // Setup 0x04 with the time pairs just outside 23:59, codes 35 and 34, and code 38 with all
    // four bytes 0xFF.
    write("admin", "time-weather-money",
          cat({{0x04},
               record(0, {31, 24, 0}),
               record(0, {31, 0, 60}),
               record(0, {35, 4}),
               record(0, {35, 3}),
               record(0, {34}),
               record(0, {38, 0xFF, 0xFF, 0xFF, 0xFF})}));
    // Setup 0x41. Three records have bit 7 set in their control bytes and carry a chat line, a
    // sealed-password join and an on-foot state record; then codes 2 and 30 come bare.
    write("admin", "game-side",
          cat({{0x41},
               record(0x80, cat({{3, 0}, text("player speaks"), {0}})),
               record(0x80 | 2, fuzz::joinRequest("Dan", fuzz::kServerPassword)),
               record(0x80 | 1, cat({{10}, onFoot(3, 4)})),
               record(0, {2}),
               record(0, {30})}));
}

// ---- envelope --------------------------------------------------------------------------------

void envelopeSeeds() {
    // The first byte of each file is the envelope fuzzer's selector: 0, 1, 2, 4, 5, 8, 9, 0x0A or
    // 0x18.
    const CRijndael general = generalCipher();
    write("envelope", "general-join",
          cat({{0}, sealWith(general, fuzz::joinRequest("Dan", fuzz::kServerPassword))}));
    // Twenty bytes, not a multiple of 16.
    write("envelope", "general-short-20", cat({{0}, Bytes(20, 0x41)}));
    // The player key is the first the fuzzer draws, so this opens under it too.
    write("envelope", "unique-garbage", cat({{1}, Bytes(32, 0x5A)}));
    write("envelope", "stranger", cat({{2}, Bytes(16, 0)}));
    // A 16-bit length field, then size - 2 fill bytes; every call passes a size of 16 or more.
    auto plain = [](std::uint16_t length, std::size_t size, std::uint8_t fill) {
        Bytes out = cat({u16(length), Bytes(size - 2, fill)});
        return out;
    };
    // Field values against body sizes: 1 in 16, 14 in 32, 30 in 32, 1025 in 1024 and 1022 in 1024.
    write("envelope", "plain-1", cat({{4}, plain(1, 16, 0)}));
    write("envelope", "plain-14", cat({{4}, plain(14, 32, 7)}));
    write("envelope", "plain-overlong-field", cat({{4}, plain(30, 32, 7)}));
    write("envelope", "plain-field-1025", cat({{5}, plain(1025, 1024, 1)}));
    write("envelope", "plain-full-1022", cat({{5}, plain(1022, 1024, 9)}));
    // Sizes 1, 13, 14, 1021 and 1022. With the two length bytes of the plain forms, 14 and 1022
    // fill 16 and 1024 bytes exactly, and 13 and 1021 fall one short.
    write("envelope", "round-trip-1", cat({{8}, {4}}));
    write("envelope", "round-trip-13", cat({{9}, Bytes(13, 3)}));
    write("envelope", "round-trip-14", cat({{8}, Bytes(14, 3)}));
    write("envelope", "round-trip-1021", cat({{9}, Bytes(1021, 3)}));
    write("envelope", "round-trip-1022", cat({{8}, Bytes(1022, 3)}));
    write("envelope", "round-trip-tight", cat({{0x18}, Bytes(30, 3)}));
    write("envelope", "round-trip-stranger", cat({{0x0A}, Bytes(5, 3)}));
}

// ---- state records ---------------------------------------------------------------------------

void stateSeeds() {
    // The setup byte is 0 for the GTA3 forms and 1 for the GTA:VC forms; the record controls pick
    // the sender.
    write("state", "gta3-on-foot", cat({{0}, record(0, onFoot(1, 2))}));
    write("state", "vc-on-foot", cat({{1}, record(0, onFootVc(1, 2))}));
    // The heading, then 2 and 0xFF, with no tag 1 block.
    write("state", "gta3-byte-ff", cat({{0}, record(0, cat({{0}, kHeading, {2, 0xFF}}))}));
    // Player 1 sends 105 and 14 (13 on GTA:VC), the same byte as the driver's position tag, then
    // three floats.
    write("state", "gta3-driver-passenger",
          cat({{0},
               record(0, driving(5, 0x0E, 10, 10)),
               record(1, cat({{105, 14}, floats({50, 60, 70})}))}));
    write("state", "vc-driver-passenger",
          cat({{1},
               record(0, driving(5, 0x0D, 10, 10)),
               record(1, cat({{105, 13}, floats({50, 60, 70})}))}));
    write("state", "selector-230", cat({{0}, record(2, cat({{230, 2, 9, 1}, floats({1, 1, 1})}))}));
    write("state", "two-bytes", cat({{1}, record(0, {0xC9, 1})}));
    // Player 1 stands 299.9 from the origin, and player 2 at (180, 240), exactly 300 away, since
    // 180² + 240² = 300².
    write("state", "visibility-boundary",
          cat({{0},
               record(0, onFoot(0, 0)),
               record(1, onFoot(299.9f, 0)),
               record(2, onFoot(180, 240))}));
    // Tag 1 followed by two bytes where onFoot carries twelve.
    write("state", "truncated-field", cat({{0}, record(0, cat({{0}, kHeading, {1, 0, 0}}))}));
    // Control 3 sends from an address other than the three joined players'.
    write("state", "absent-id", cat({{0}, record(3, onFoot(1, 1))}));
    // A 3, the heading, then each tag from 0 to 17 with twelve bytes of its own value: 5 + 18 × 13
    // = 239 bytes.
    for (int vc = 0; vc < 2; ++vc) {
        Bytes every = cat({{3}, kHeading});
        for (int tag = 0; tag <= 17; ++tag) {
            every = cat({every,
                         {static_cast<std::uint8_t>(tag)},
                         Bytes(12, static_cast<std::uint8_t>(tag))});
        }
        write("state", vc != 0 ? "vc-every-tag" : "gta3-every-tag",
              cat({{static_cast<std::uint8_t>(vc)}, record(0, every)}));
    }
}

// ---- query -----------------------------------------------------------------------------------

struct QueryPlayer {
    std::string nick;
    std::int16_t score;
    std::uint16_t newStamp;
    std::uint16_t oldStamp;
};

// Laid out as QueryFuzzer reads it: the flags, game port 4000, fragment id 0x01020304, the server
// name, MaxPlayers "32" and the player count. Then comes each player, ending in a 0 byte, so bit 0
// is clear and the player counts as connected; the extra entries follow.
Bytes query(std::uint8_t flags, const std::string& name, const std::vector<QueryPlayer>& table,
            const Bytes& extra) {
    Bytes out = cat({{flags},
                     u16(4000),
                     u32(0x01020304),
                     shortText(name),
                     shortText("32"),
                     {static_cast<std::uint8_t>(table.size())}});
    for (const QueryPlayer& p : table) {
        out = cat({out,
                   shortText(p.nick),
                   u16(static_cast<std::uint16_t>(p.score)),
                   u16(p.newStamp),
                   u16(p.oldStamp),
                   {0}});
    }
    return cat({out, extra});
}

// An extra entry with all six fields of `size` bytes each.
Bytes extraEntry(std::size_t size) {
    // 0x3F sets all six presence bits, so each field gets a 16-bit length and that many 'x'.
    Bytes out = {0x3F};
    for (int f = 0; f < 6; ++f)
        out = cat({out, u16(static_cast<std::uint16_t>(size)), Bytes(size, 'x')});
    return out;
}

void querySeeds() {
    // 3 << 2 puts GameMap 3 in bits 2-4, with listen mode and the password off.
    write("query", "no-players", query(3 << 2, "Fuzz Server", {}, {}));
    // Listen mode on, GameMap 1. Bob's score of -5 goes out as the 16-bit 65531, and one nick is
    // empty.
    write("query", "three-players",
          query(1 | (1 << 2), "Fuzz Server",
                {{"Ann", 3, 140, 100}, {"bob", -5, 5, 65000}, {"", 0, 0, 0}}, {}));
    std::vector<QueryPlayer> full;
    for (int i = 0; i < 32; ++i) full.push_back({"player" + std::to_string(i), 100, 40, 0});
    // Password on, GameMap 5, a 255-character name, which asField cuts to 254, and a table of 32
    // players.
    write("query", "full-table", query(2 | (5 << 2), std::string(255, 'N'), full, {}));
    // Two extra entries of six 250-byte fields, 1500 bytes of text each.
    write("query", "fragmented",
          query(4 << 2, "Fuzz Server", {}, cat({extraEntry(250), extraEntry(250)})));
    Bytes many;
    // Six entries whose fields are all 254 bytes, the most a field carries.
    for (int i = 0; i < 6; ++i) many = cat({many, extraEntry(254)});
    write("query", "over-the-limit", query(0, "x", {}, many));
    // GameMap 7 with an empty name. One entry has no fields; the next has presence 0x21, field 0
    // "abc" and field 5 of length zero.
    write("query", "missing-fields",
          query(7 << 2, "", {}, cat({{0x00}, {0x21, 3, 0, 'a', 'b', 'c', 0, 0}})));
}

// ---- configuration and command line ---------------------------------------------------------

void confSeeds() {
    // Configuration text with no length prefix: the whole file is the input.
    write("conf", "valid",
          text("# zevserver.conf\nServerName \"Fuzz Server\"\nServerPort 4000\nGameMap 3\n"
               "MaxPlayers 32\nGameHour 12\nGameMins 30\nBannedFile banned.txt\nAdminServer 1\n"
               "AdminPassword secret\nMOTDURL http://motd.invalid/\n"));
    // Unquoted spaces, mixed and empty quotes, an unmatched quote, indented and tabbed comments, a
    // key with no value, a duplicated key and a CRLF line.
    write("conf", "quotes-and-spaces",
          text("ServerName My Server\nOther \"a b\"  c \"\" d\"e\" f\nBad \"unmatched value\n"
               "   # comment\n\t# not a comment\nKeyOnly\nDup 1\nDup 2 3\nCR value\r\n"));
    // A 50-character name, a port with trailing letters, MaxPlayers 27, hour 24 and minute 60.
    write("conf", "bad-values",
          text("ServerName " + std::string(50, 'n') +
               "\nServerPort 4000abc\nGameMap 1\n"
               "MaxPlayers 27\nGameHour 24\nGameMins 60\n"));
    write("conf", "gamemap-0", text("ServerName a\nServerPort abc\nGameMap 0\n"));
    write("conf", "no-final-newline", text("ServerName a\nServerPort 1\nGameMap 5\nMaxPlayers 1"));
}

void argsSeeds() {
    // The words separated by single NULs, with no NUL after the last one.
    auto words = [](std::initializer_list<const char*> list) {
        Bytes out;
        bool first = true;
        for (const char* word : list) {
            if (!first) out.push_back(0);
            first = false;
            out = cat({out, text(word)});
        }
        return out;
    };
    write("args", "conf", words({"-c", "a.conf"}));
    write("args", "conf-two-values", words({"--conf=a.conf", "b.conf"}));
    write("args", "equals", words({"-p=12", "-m=", "-n", "My", "Server"}));
    write("args", "negative", words({"-p", "-5", "-", "-?"}));
    write("args", "leading-value", words({"x", "-q", "--help", "-t", "-i", "-b"}));
    write("args", "repeated", words({"-p", "8", "-p", "9", "-s", "pw", "--pass", "x"}));
}

// ---- ban list --------------------------------------------------------------------------------

Bytes banInput(const std::string& file, std::uint8_t room, const std::string& queries) {
    // A 16-bit length, the ban file's text, the room byte, then the queries separated by NULs.
    return cat({u16(static_cast<std::uint16_t>(file.size())), text(file), {room}, text(queries)});
}

void banSeeds() {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs; a plain literal would stop at the first one.
    write("ban", "wildcards",
          banInput("1.2.3.4\n10.0.0.0\n192.168.1.0\n", 255,
                   "1.2.3.4\0"s
                   "10.200.3.4\0"s
                   "192.168.1.7\0"s
                   "192.168.2.7\0"s
                   "\x0a\x01\x02\x03"s));
    write("ban", "everything", banInput("0.0.0.0\n", 1, "8.8.8.8\0abc"s));
    write("ban", "no-final-newline-and-empty-line",
          banInput("1.2.3.4\n\n5.6.7.8", 2, "5.6.7.8\0\0"s));
    write("ban", "unreadable-entry",
          banInput("abc\n1.1.1.1\n1.1.1.1\n", 3, "255.255.255.255\0abc"s));
    write("ban", "empty", banInput("", 0, "1.2.3.4"));
    write("ban", "inet-aton-forms",
          banInput("10.1\n0x7f.1\n", 20,
                   "10.0.0.1\0"s
                   "127.0.0.1\0"s
                   "17.1.1.1"s));
}

// ---- text rules ------------------------------------------------------------------------------

void rulesSeeds() {
    // The selector byte (RulesFuzzer takes it modulo 7), the parameter byte, then the rule's
    // bytes.
    auto rule = [](int selector, std::uint8_t parameter, const Bytes& bytes) {
        return cat({{static_cast<std::uint8_t>(selector), parameter}, bytes});
    };
    const Bytes check = u32(protocol::kCheckValue);
    // Two bytes and the check fill the six bytes joinNick skips. The nick before '|' is fifteen
    // letters long.
    write("rules", "join-long-nick",
          rule(0, 0, cat({{'2', 0}, check, text("ABCDEFGHIJKLMNO|secret"), {0}})));
    // Kind 3, whose bracketed "[ZEV]" form expectedReserved does not treat as reserved.
    write("rules", "join-colour-nick",
          rule(0, 3, cat({{'2', 3}, check, {0x02, 1, 2, 3, 4, 5, 6}, text("[ZEV]Dan|"), {0}})));
    write("rules", "join-control-only", rule(0, 0, cat({{'2', 0}, check, {1, 2, 3, '|', 0}})));
    // Five characters, the shortest nick expectedReserved looks at.
    write("rules", "join-admin", rule(0, 0, cat({{'2', 0}, check, text("aDmIn|"), {0}})));
    // '0' then level 1, the only form adminLogin accepts besides level 2.
    write("rules", "admin-login", rule(1, 0, cat({{'0', 1}, text("Boss|adminpw"), {0}})));
    write("rules", "admin-login-long", rule(1, 0, cat({{'0', 2}, text("Fourteen14char|x"), {0}})));
    // 300 bytes against the 126 the chat check allows.
    write("rules", "chat-300", rule(2, 0, cat({{0}, Bytes(300, 'c'), {0}})));
    write("rules", "chat-colours",
          rule(2, 0, cat({{0, 0x02, 1, 2, 3, 4, 5}, text("hi\x7f\x80"), {0}})));
    // Four recipients where at most three are kept, then a 16-character token against the
    // 12-character bound.
    write("rules", "msg-four", rule(3, 32, text("a,b,c,d text")));
    write("rules", "msg-long-token", rule(3, 32, text("abcdefghijklmnop,b hi")));
    write("rules", "msg-no-text", rule(3, 5, text("bob")));
    write("rules", "recipient-2", rule(4, 32, text("#2")));
    write("rules", "recipient-a2", rule(4, 32, text("#a2")));
    // Twenty digits, more than an int holds; parameter 32 gives maxPlayers 32.
    write("rules", "recipient-huge", rule(4, 32, text("#99999999999999999999")));
    write("rules", "ban-address", rule(5, 0, text("1.2.3.4x5")));
    write("rules", "ban-abc", rule(5, 0, text("abc")));
    // A bound of 31, with a NUL after seven characters, so the read stops before "tail".
    write("rules", "text", rule(6, 31, cat({text("1.2.3.4"), {0}, text("tail")})));
}

// The console fuzzer's input: an options byte, then datagrams as 16-bit length and bytes.
Bytes datagrams(std::initializer_list<Bytes> list) {
    // The options byte 1, then each datagram with its 16-bit length.
    Bytes out = {1};
    for (const Bytes& datagram : list) {
        out = cat({out, u16(static_cast<std::uint16_t>(datagram.size())), datagram});
    }
    return out;
}

void consoleSeeds() {
    // The admin join reply: fixed fields, the server name and address fields, then players.
    Bytes reply = cat({{1, 1, 3, 2, 0, 32, 12, 30, 2},
                       Bytes(12, 0),
                       text("Test Server"),
                       Bytes(39, 0),
                       text("http://motd"),
                       Bytes(244, 0),
                       {3},
                       u16(5),
                       u32(100),
                       text("Ann"),
                       {7}});
    write("console", "login-then-game",
          datagrams({reply,
                     cat({{8, 4}, text("Bob"), {0}, text("127.0.0.9"), {0}}),
                     cat({{3, 4}, text("hello"), {0}}),
                     {11, 4, 3, 16},
                     {12, 4, 2, 0},
                     {22, 3, 40, 0},
                     {32, 12, 31},
                     {33, 2},
                     {35, 1},
                     cat({{36, 3}, u32(50)}),
                     {9, 1, 4}}));
    write("console", "replies",
          datagrams({cat({{17}, text("1.2.3.4|10.0.0.0|")}),
                     {16, 1},
                     {18, 0},
                     {26, 1},
                     {27, 1},
                     {28, 1},
                     cat({{29, 3}, text("127.0.0.9"), {0}}),
                     {30},
                     {34},
                     cat({{38}, u32(5)}),
                     {40, 0}}));
    // An empty datagram, then single code bytes with none of their arguments.
    write("console", "short-datagrams",
          datagrams({{}, {1}, {3}, {8}, {9}, {11}, {12}, {17}, {22}, {29}, {32}, {36}}));
    // The level-2 state feed the radar reads: on foot, driving, a passenger, an on-foot form
    // cut of its trailing values, as either game.
    Bytes cutOnFoot = onFoot(1, 2);
    // Drops the trailing 2 and 5, leaving 18 of the 20 bytes.
    cutOnFoot.resize(cutOnFoot.size() - 2);
    write("console", "state-feed",
          datagrams({cat({{10, 3}, onFoot(100, -200)}),
                     cat({{10, 4}, onFootVc(5, 6)}),
                     cat({{10, 5}, driving(12, 14, 300, 400)}),
                     cat({{10, 6}, driving(12, 13, 300, 400)}),
                     {10, 7, 112},
                     cat({{10, 8}, cutOnFoot})}));
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument is expected; anything else prints the usage and returns 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    // Failure is ignored here; it surfaces in write, which exits with status 1.
    mkdir(g_root.c_str(), 0755);
    // The fuzzers' own process setup: no console output, the clock pinned and key draws from the
    // fixed sequence.
    fuzz::quietProcess();
    gameSeeds();
    adminSeeds();
    envelopeSeeds();
    stateSeeds();
    querySeeds();
    confSeeds();
    argsSeeds();
    banSeeds();
    rulesSeeds();
    consoleSeeds();
    return 0;
}
