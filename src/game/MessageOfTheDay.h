// The message of the day: a text file that every joining player receives once it is loaded, and
// the address of a rich message that the join reply names.
#pragma once

#include <cstddef>
#include <string>

class MessageOfTheDay {
public:
    // The file the server reads and an admin rewrites, in the working directory.
    static constexpr const char* kDefaultPath = "motd.txt";

    // Nothing is loaded until load() succeeds; the file is not touched here.
    explicit MessageOfTheDay(std::string path);

    // Reads the file: its first 2022 bytes up to the first NUL, without one final line end
    // ("\n" or "\r\n"). False, leaving the loaded message as it was, when the file cannot be
    // opened or read (a folder opens but cannot be read).
    bool load();
    // Replaces the file whole with `text`, or not at all; the loaded message stays as it was.
    bool save(const std::string& text) const;

    bool isLoaded() const { return m_loaded; }
    // Writes [21, text, NUL] to `out`, the loaded text (empty when none is) cut to
    // protocol::kMaxMotdText, and returns its length; 0 when it does not fit `capacity`.
    std::size_t writePacket(unsigned char* out, std::size_t capacity) const;

    // Takes `url` as the rich message's address, cut to fit its field with a NUL. False, with no
    // address, when it does not begin with "http://" (exact case).
    bool setUrl(const char* url);
    // The address, or empty.
    const std::string& url() const { return m_url; }

private:
    std::string m_path;
    std::string m_text;
    bool m_loaded = false;
    std::string m_url;
};
