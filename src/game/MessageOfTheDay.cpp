#include "game/MessageOfTheDay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/AtomicFile.h"
#include "net/ByteWriter.h"
#include "net/Protocol.h"

namespace {

// The bytes of the file that count: the packet of 2024 bytes it once filled, less its code byte
// and the NUL that always ends the text.
constexpr std::size_t kMaxFileBytes = 2022;

}  // namespace

MessageOfTheDay::MessageOfTheDay(std::string path) : m_path(std::move(path)) {}

bool MessageOfTheDay::load() {
    std::FILE* file = std::fopen(m_path.c_str(), "r");
    if (file == nullptr) return false;
    char read[kMaxFileBytes];
    std::size_t count = std::fread(read, 1, sizeof(read), file);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return false;
    if (count > 0 && read[count - 1] == '\n') {
        --count;
        if (count > 0 && read[count - 1] == '\r') --count;
    }
    m_text.assign(read, strnlen(read, count));
    m_loaded = true;
    return true;
}

bool MessageOfTheDay::save(const std::string& text) const {
    return replaceFileAtomically(m_path, text);
}

std::size_t MessageOfTheDay::writePacket(unsigned char* out, std::size_t capacity) const {
    ByteWriter writer(out, capacity);
    writer.u8(protocol::GameCode::kMotd);
    writer.bytes(m_text.data(), std::min(m_text.size(), protocol::kMaxMotdText));
    writer.u8(0);
    return writer.ok() ? writer.size() : 0;
}

bool MessageOfTheDay::setUrl(const char* url) {
    // The join reply carries the field whole, so a longer address is cut to keep its final NUL.
    m_url.assign(url != nullptr ? url : "");
    if (m_url.size() >= protocol::kMotdUrlField) m_url.resize(protocol::kMotdUrlField - 1);
    if (m_url.compare(0, 7, "http://") == 0) return true;
    m_url.clear();
    return false;
}
