// The ban list: loading a ban file, writeList, isBanned and readListToBuffer, checked by their
// properties rather than against a second matcher: the file round-trips through load and
// writeList, every entry bans itself, the two isBanned forms agree, an entry with a 0 octet
// matches any value there, an entry that does not ban an address alone changes no answer when
// added to a list, and the list text is cut after whole entries.
//
// Input: a 16-bit little-endian length and that many bytes of ban file, a byte that sets the
// room given to readListToBuffer (8 bytes per unit), then queries separated by NUL bytes. Each
// query is matched as text and, through its first four bytes, as a socket address. The wildcard
// checks take the address that inet_addr reads from the query's text (255.255.255.255 for text
// it cannot read) and zero the octets picked by bits 0-3 of the query's last byte.
#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "admin/Ban.h"
#include "net/ServerInterface.h"

namespace {

std::string g_path;

std::string readFile(const std::string& path) {
    std::string content;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) fuzz::fail(__FILE__, __LINE__, "cannot read the ban file back");
    char chunk[4096];
    std::size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof(chunk), file)) > 0) content.append(chunk, count);
    std::fclose(file);
    return content;
}

// Writing what was loaded gives the file back, with a last "\n" added when it had none; no entry
// holds a "\n". Together: the entries are the file's lines. Loading the written file again gives
// the same entries.
void checkRoundTrip(Ban& ban, const std::string& file) {
    const std::vector<std::string> entries = ban.getEntries();
    for (const std::string& entry : entries) FUZZ_CHECK(entry.find('\n') == std::string::npos);
    FUZZ_CHECK(ban.writeList());
    std::string expected = file;
    if (!expected.empty() && expected.back() != '\n') expected.push_back('\n');
    FUZZ_CHECK(readFile(g_path) == expected);
    FUZZ_CHECK(ban.load(g_path.c_str()) == Ban::LoadResult::Loaded);
    FUZZ_CHECK(ban.getEntries() == entries);
}

// The text is the list's text ("entry|" for each) cut after a whole entry, the last one that fits
// in `capacity`; nothing past it is written.
void checkListText(const Ban& ban, std::size_t capacity) {
    constexpr std::uint8_t kUntouched = 0xA5;
    fuzz::HeapBytes buffer(std::vector<std::uint8_t>(capacity, kUntouched));
    int count =
        ban.readListToBuffer(reinterpret_cast<char*>(buffer.data()), static_cast<int>(capacity));
    FUZZ_CHECK(count >= 0 && static_cast<std::size_t>(count) <= capacity);
    std::size_t end = 0;
    for (const std::string& entry : ban.getEntries()) {
        if (end == static_cast<std::size_t>(count)) {
            FUZZ_CHECK(end + entry.size() + 1 > capacity);
            break;
        }
        FUZZ_CHECK(end + entry.size() + 1 <= static_cast<std::size_t>(count));
        FUZZ_CHECK(std::memcmp(buffer.data() + end, entry.data(), entry.size()) == 0);
        FUZZ_CHECK(buffer.data()[end + entry.size()] == '|');
        end += entry.size() + 1;
    }
    FUZZ_CHECK(end == static_cast<std::size_t>(count));
    for (std::size_t i = end; i < capacity; ++i) FUZZ_CHECK(buffer.data()[i] == kUntouched);
}

std::vector<std::string> splitQueries(const std::vector<std::uint8_t>& rest) {
    std::string all(rest.begin(), rest.end());
    std::vector<std::string> queries;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        queries.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return queries;
}

using Octets = std::array<std::uint8_t, 4>;

std::string dotted(const Octets& octets) {
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
           std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

// A pattern that must ban the query, and one that must not (none when every octet is zeroed).
struct Patterns {
    std::string bans;
    std::string misses;
};

Patterns patternsFor(const std::string& query) {
    in_addr_t read = inet_addr(query.c_str());
    Octets octets{};
    std::memcpy(octets.data(), &read, octets.size());
    const unsigned zeroed = query.empty() ? 0 : static_cast<std::uint8_t>(query.back()) & 0x0F;
    for (int i = 0; i < 4; ++i) {
        if ((zeroed >> i & 1) != 0) octets[i] = 0;
    }
    Patterns patterns{dotted(octets), ""};
    for (std::uint8_t& octet : octets) {
        if (octet == 0) continue;
        octet = static_cast<std::uint8_t>(octet % 255 + 1);  // another value, never 0
        patterns.misses = dotted(octets);
        break;
    }
    return patterns;
}

void checkQueries(Ban& ban, const std::vector<std::string>& queries) {
    std::vector<bool> banned;
    for (const std::string& query : queries) {
        banned.push_back(ban.isBanned(query.c_str()));
        if (query.size() < 4) continue;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        std::memcpy(&from.sin_addr, query.data(), 4);
        const std::string text = ServerInterface::getAsciiAddress(&from);
        FUZZ_CHECK(ban.isBanned(&from) == ban.isBanned(text.c_str()));
    }

    // Added to the loaded list, without its file: an entry that does not ban the query changes
    // nothing, one that does bans it.
    FUZZ_CHECK(ban.load("") == Ban::LoadResult::Missing);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const char* query = queries[i].c_str();
        const Patterns patterns = patternsFor(queries[i]);
        if (!patterns.misses.empty()) {
            ban.addIP(patterns.misses.c_str());
            FUZZ_CHECK(ban.isBanned(query) == banned[i]);
            FUZZ_CHECK(ban.removeIP(patterns.misses.c_str()));
        }
        ban.addIP(patterns.bans.c_str());
        FUZZ_CHECK(ban.isBanned(query));
        FUZZ_CHECK(ban.removeIP(patterns.bans.c_str()));
    }

    // Each pattern alone.
    delete &ban;
    Ban& alone = *Ban::getInstance();
    for (const std::string& query : queries) {
        const Patterns patterns = patternsFor(query);
        FUZZ_CHECK(!alone.isBanned(query.c_str()));
        alone.addIP(patterns.bans.c_str());
        FUZZ_CHECK(alone.isBanned(query.c_str()));
        FUZZ_CHECK(alone.removeIP(patterns.bans.c_str()));
        if (patterns.misses.empty()) continue;
        alone.addIP(patterns.misses.c_str());
        FUZZ_CHECK(!alone.isBanned(query.c_str()));
        FUZZ_CHECK(alone.removeIP(patterns.misses.c_str()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietProcess();
    g_path = fuzz::scratchPath("banned.txt");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    std::vector<std::uint8_t> file = input.record(65535);
    if (!fuzz::writeFile(g_path, file.data(), file.size())) {
        fuzz::fail(__FILE__, __LINE__, "cannot write the ban file");
    }
    Ban& ban = *Ban::getInstance();
    FUZZ_CHECK(ban.load(g_path.c_str()) == Ban::LoadResult::Loaded);
    checkRoundTrip(ban, std::string(file.begin(), file.end()));

    checkListText(ban, static_cast<std::size_t>(input.u8()) * 8);
    for (const std::string& entry : ban.getEntries()) {
        if (entry.find('\0') == std::string::npos) FUZZ_CHECK(ban.isBanned(entry.c_str()));
    }
    checkQueries(ban, splitQueries(input.rest()));
    return 0;
}
