/*
 * Builds the bytes of each admin command and checks every argument first, returning an empty Bytes
 * when a check fails. Player commands share withPlayer and text commands share withText. Chat and
 * private messages both go through isChatLine and chatDatagram, so they obey the same length and
 * printable rules.
 */
#include "client/AdminCommands.h"

#include <limits>

#include "net/ByteWriter.h"
#include "net/Protocol.h"

namespace zevclient::command {

namespace {

using namespace protocol;

constexpr int kMaxPlayerIdByte = std::numeric_limits<std::int8_t>::max();
constexpr const char* kPrivatePrefix = "/msg ";

bool isChatLine(const std::string& text) {
    return !text.empty() && text.size() <= kMaxChatText && isPrintableText(text);
}

// [code, head bytes, text, NUL]; empty when it does not fit one datagram.
Bytes withText(std::uint8_t code, std::size_t zeros, std::uint8_t head, bool withHead,
               const std::string& text) {
    unsigned char buffer[kMaxDatagram];
    ByteWriter writer(buffer, sizeof(buffer));
    writer.u8(code);
    writer.zeros(zeros);
    if (withHead) writer.u8(head);
    writer.bytes(text.data(), text.size());
    writer.u8(0);
    if (!writer.ok()) return {};
    return Bytes(buffer, buffer + writer.size());
}

Bytes textCommand(std::uint8_t code, const std::string& text) {
    return withText(code, 0, 0, false, text);
}

Bytes chatDatagram(const std::string& line) {
    return withText(AdminCode::kChat, 0, kChatType, true, line);
}

Bytes withPlayer(std::uint8_t code, int playerId) {
    if (playerId < 0 || playerId > kMaxPlayerIdByte) return {};
    return {code, static_cast<unsigned char>(playerId)};
}

}  // namespace

bool isPrintableText(const std::string& text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

Bytes quit() { return {AdminCode::kQuit}; }
Bytes keepAlive() { return {AdminCode::kKeepAlive}; }
Bytes kick(int playerId) { return withPlayer(AdminCode::kKick, playerId); }
Bytes ban(int playerId) { return withPlayer(AdminCode::kBan, playerId); }
Bytes playerAddress(int playerId) { return withPlayer(AdminCode::kPlayerAddress, playerId); }
Bytes banList() { return {AdminCode::kBanList}; }
Bytes shutdown() { return {AdminCode::kShutdown}; }
Bytes motdReload() { return {AdminCode::kMotdReload}; }
Bytes resetScores() { return {AdminCode::kResetScores}; }
Bytes resetMoney() { return {AdminCode::kResetMoney}; }

Bytes unban(const std::string& entry) {
    // Text fields end with a NUL, so one inside the entry would split it; such entries are refused
    // rather than cut.
    if (entry.size() > kMaxUnbanText || entry.find('\0') != std::string::npos) return {};
    return textCommand(AdminCode::kUnban, entry);
}

Bytes password(const std::string& newPassword) {
    if (newPassword.empty() || newPassword.size() > kMaxPasswordLength ||
        newPassword.find('\0') != std::string::npos) {
        return {};
    }
    return textCommand(AdminCode::kPassword, newPassword);
}

Bytes banAddress(const std::string& address) {
    // Only the characters and the field width are checked here; a short address is left to the
    // server's own minimum.
    if (address.size() > kBanAddressField ||
        address.find_first_not_of("0123456789.") != std::string::npos) {
        return {};
    }
    return textCommand(AdminCode::kBanAddress, address);
}

Bytes setTime(int hour, int minute) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return {};
    return {AdminCode::kSetTime, static_cast<unsigned char>(hour),
            static_cast<unsigned char>(minute)};
}

Bytes setWeather(int weather) {
    if (weather < 0 || weather >= kWeatherCount) return {};
    return {AdminCode::kSetWeather, static_cast<unsigned char>(weather)};
}

Bytes addMoney(std::int32_t amount) {
    // Five bytes hold the code and the 32-bit amount, so the writer cannot overflow and every
    // amount is accepted.
    unsigned char buffer[5];
    ByteWriter writer(buffer, sizeof(buffer));
    writer.u8(AdminCode::kAddMoney);
    writer.i32(amount);
    return Bytes(buffer, buffer + writer.size());
}

Bytes motdSave(const std::string& text) {
    std::string body = text;
    // Example: "hi" becomes "hi\n", three bytes, while "hi\n" stays as it is; the size check comes
    // after the addition, hence the one extra.
    if (body.empty() || body.back() != '\n') body.push_back('\n');
    if (body.find('\0') != std::string::npos || body.size() > kMaxMotdText + 1) return {};
    return withText(AdminCode::kMotdSave, kMotdFieldBeforeText, 0, false, body);
}

bool isPlainChat(const std::string& text) {
    // Example: "hello" and "/me waves" pass, but "/msg bob hi" and "/kick 3" do not. An empty
    // string passes here and is refused by isChatLine.
    return !text.starts_with("/") || text.starts_with("/me ") || text.starts_with("/slap ");
}

bool isRecipientList(const std::string& to) {
    if (to.find(' ') != std::string::npos) return false;
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = to.find(',', start);
        std::size_t end = comma == std::string::npos ? to.size() : comma;
        // Example: "ann,#3" gives two tokens and true. "ann,,bob", a trailing comma or an empty
        // string each give an empty token and false, and one token more than kMaxRecipients fails
        // on the count.
        if (end == start || end - start > kMaxRecipientToken || ++count > kMaxRecipients) {
            return false;
        }
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

Bytes chat(const std::string& text) {
    if (!isChatLine(text) || !isPlainChat(text)) return {};
    return chatDatagram(text);
}

Bytes privateMessage(const std::string& to, const std::string& text) {
    std::string line = kPrivatePrefix + to + " " + text;
    // The whole line, prefix included, must fit a chat line, so a longer recipient list leaves
    // less room for the text.
    if (!isRecipientList(to) || !isChatLine(text) || !isChatLine(line)) return {};
    return chatDatagram(line);
}

}  // namespace zevclient::command
