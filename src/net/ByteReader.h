// Bounded little-endian reading of one datagram. A read past the end returns 0 (or nothing) and
// sets a sticky error, so a handler reads every field, checks ok() once, and drops the datagram
// quietly when it was short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

class ByteReader {
public:
    ByteReader(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}

    bool ok() const { return m_ok; }
    std::size_t position() const { return m_position; }
    std::size_t remaining() const { return m_size - m_position; }
    const unsigned char* current() const { return m_data + m_position; }

    std::uint8_t u8() {
        unsigned char byte = 0;
        take(&byte, 1);
        return byte;
    }
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }

    std::uint16_t u16() {
        unsigned char bytes[2] = {};
        take(bytes, 2);
        return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }

    std::uint32_t u32() {
        unsigned char bytes[4] = {};
        take(bytes, 4);
        return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
               static_cast<std::uint32_t>(bytes[2]) << 16 |
               static_cast<std::uint32_t>(bytes[3]) << 24;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

    float f32() {
        std::uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    // Copies `count` bytes to `out`; on a short datagram `out` is zero-filled instead.
    void bytes(unsigned char* out, std::size_t count) {
        if (!take(out, count)) std::memset(out, 0, count);
    }

    void skip(std::size_t count) { take(nullptr, count); }

    // A text field: the bytes up to the first NUL, at most `maxLength` of them and never past the
    // end; the reader moves past the text, and past its NUL when one ended it. A text cut short
    // by `maxLength` or by the end is no error. Empty after an error.
    std::string text(std::size_t maxLength) {
        if (!m_ok) return {};
        std::size_t limit = remaining() < maxLength ? remaining() : maxLength;
        const char* start = reinterpret_cast<const char*>(current());
        std::size_t length = strnlen(start, limit);
        m_position += length < limit ? length + 1 : length;
        return std::string(start, length);
    }

    // The bytes not yet read, which count as read from then on (a field that runs to the end of
    // the datagram). Empty after an error.
    std::span<const unsigned char> rest() {
        if (!m_ok) return {};
        std::span<const unsigned char> bytes(current(), remaining());
        m_position = m_size;
        return bytes;
    }

private:
    bool take(unsigned char* out, std::size_t count) {
        if (!m_ok || count > m_size - m_position) {
            m_ok = false;
            return false;
        }
        if (out != nullptr && count > 0) std::memcpy(out, m_data + m_position, count);
        m_position += count;
        return true;
    }

    const unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
    bool m_ok = true;
};
