// A game player for tests that drive the server from outside (the browser tests): joins with a
// nick, stays in the game as a real client does (answers pings and client checks), says the
// given chat lines, and leaves with a quit on SIGTERM or after the given time. With --move it
// walks (or, with --vehicle, drives vehicle N) round a circle, reporting its state five times a
// second in the record of the server's client type.
//
//   zevtestplayer --port P --nick NICK [--host 127.0.0.1] [--address-base 127.0.0.1]
//                 [--seconds S] [--password TEXT] [--chat TEXT]...
//                 [--move X,Y,RADIUS [--vehicle N]]
//
// Prints "joined ID", or "refused REASON" (a refusal name, "empty_nick" or "no_answer") and
// exits 1; once joined, "removed REASON" when the server drops it (kicked, banned, ...), and
// "chat TEXT-LENGTH" for each line it sent.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "client/StateFeed.h"
#include "net/Protocol.h"
#include "support/TestClient.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void onStop(int) { g_stop = 1; }

struct Options {
    int port = 0;
    std::string nick;
    std::string host = "127.0.0.1";
    std::string address = "127.0.0.1";
    std::string password;
    int seconds = 0;
    std::vector<std::string> chat;
    bool move = false;
    double centreX = 0;
    double centreY = 0;
    double radius = 0;
    int vehicle = 0;
};

// A full round of the circle takes this long; reports go out this often.
constexpr double kRoundSeconds = 20.0;
constexpr auto kReportEvery = std::chrono::milliseconds(200);

bool parse(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (i + 1 >= argc) return false;
        std::string value = argv[++i];
        if (name == "--port") {
            options->port = std::atoi(value.c_str());
        } else if (name == "--nick") {
            options->nick = value;
        } else if (name == "--host") {
            options->host = value;
        } else if (name == "--address-base") {
            options->address = value;
        } else if (name == "--seconds") {
            options->seconds = std::atoi(value.c_str());
        } else if (name == "--password") {
            options->password = value;
        } else if (name == "--chat") {
            options->chat.push_back(value);
        } else if (name == "--move") {
            options->move = std::sscanf(value.c_str(), "%lf,%lf,%lf", &options->centreX,
                                        &options->centreY, &options->radius) == 3;
            if (!options->move) return false;
        } else if (name == "--vehicle") {
            options->vehicle = std::atoi(value.c_str());
            if (options->vehicle < 1 || options->vehicle > 100) return false;
        } else {
            return false;
        }
    }
    return options->port > 0 && options->port < 65536 && !options->nick.empty();
}

// The length of the nick as the server reads it from a join request: control and high bytes
// are skipped (0x02 with the six after it), a "|" ends it, at most 12 characters count. The
// ping check uses this length.
std::size_t serverNickLength(const std::string& nick) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < nick.size() && length < protocol::kMaxNickLength; ++i) {
        auto byte = static_cast<unsigned char>(nick[i]);
        if (byte == '|') break;
        if (byte == 0x02) {
            i += 6;
        } else if (byte >= 0x20 && byte < 0x7F) {
            ++length;
        }
    }
    return length;
}

void putValue(Bytes& datagram, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        datagram.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

const char* refusalName(const Bytes& answer) {
    if (answer.size() < 2) return "empty_nick";
    const char* name = protocol::reasonName(protocol::kJoinRefusalNames, answer[1]);
    return name != nullptr ? name : "unknown";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: zevtestplayer --port P --nick NICK [--host ADDRESS] "
                     "[--address-base ADDRESS] [--seconds S] [--password TEXT] [--chat TEXT]... "
                     "[--move X,Y,RADIUS [--vehicle N]]\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = onStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    TestClient client(static_cast<std::uint16_t>(options.port), options.address, options.host);
    if (!client.peer().ok()) {
        std::fprintf(stderr, "zevtestplayer: cannot bind %s\n", options.address.c_str());
        return 2;
    }
    std::optional<Bytes> answer = client.join(options.nick, options.password);
    if (!answer || answer->empty()) {
        std::printf("refused no_answer\n");
        return 1;
    }
    if ((*answer)[0] != protocol::GameCode::kJoin || !client.joined()) {
        std::printf("refused %s\n", (*answer)[0] == protocol::GameCode::kRefused
                                        ? refusalName(*answer)
                                        : "unknown");
        return 1;
    }
    std::printf("joined %d\n", client.id());
    // The join reply's second byte is the server's client type, which picks the record format.
    const int clientType = (*answer)[1];

    using Clock = std::chrono::steady_clock;
    const auto end = options.seconds > 0 ? Clock::now() + std::chrono::seconds(options.seconds)
                                         : Clock::time_point::max();
    // Chat lines go out spaced, under the server's flood limit.
    auto nextChat = Clock::now() + std::chrono::milliseconds(300);
    std::size_t chatSent = 0;
    const auto nickLength = static_cast<std::uint32_t>(serverNickLength(options.nick));
    const auto start = Clock::now();
    auto nextReport = start;
    while (!g_stop && Clock::now() < end) {
        if (options.move && Clock::now() >= nextReport) {
            nextReport += kReportEvery;
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            const double angle = 2 * M_PI * seconds / kRoundSeconds;
            zevclient::PlayerPlace place;
            place.vehicle = options.vehicle;
            place.x = static_cast<float>(options.centreX + options.radius * std::cos(angle));
            place.y = static_cast<float>(options.centreY + options.radius * std::sin(angle));
            place.z = 10.0f;
            // Facing along the circle, anticlockwise.
            place.heading = static_cast<float>(std::remainder(angle + M_PI / 2, 2 * M_PI));
            Bytes report = {protocol::GameCode::kPlayerState};
            const auto record = zevclient::encodeStateRecord(clientType, place);
            report.insert(report.end(), record.begin(), record.end());
            client.send(report);
        }
        if (chatSent < options.chat.size() && Clock::now() >= nextChat) {
            const std::string& text = options.chat[chatSent++];
            Bytes line = {protocol::GameCode::kChat, 0};
            line.insert(line.end(), text.begin(), text.end());
            line.push_back(0);
            client.send(line);
            std::printf("chat %zu\n", text.size());
            nextChat = Clock::now() + std::chrono::milliseconds(700);
        }
        std::optional<Bytes> datagram = client.receive(options.move ? 50 : 100);
        if (!datagram || datagram->empty()) continue;
        switch ((*datagram)[0]) {
            case protocol::GameCode::kPing: {
                // The check: value + id - nick length + byte == check value, with byte 0.
                Bytes reply = {protocol::GameCode::kPingReply, 0};
                putValue(reply, protocol::kCheckValue - static_cast<std::uint32_t>(client.id()) +
                                    nickLength);
                client.send(reply);
                break;
            }
            case protocol::GameCode::kClientCheck: {
                Bytes reply = {protocol::GameCode::kClientCheck};
                putValue(reply, protocol::kCheckValue);
                client.send(reply);
                break;
            }
            case protocol::GameCode::kRefused: {
                const char* name =
                    datagram->size() >= 2
                        ? protocol::reasonName(protocol::kJoinRefusalNames, (*datagram)[1])
                        : nullptr;
                if (datagram->size() >= 2 && (*datagram)[1] == protocol::Refusal::kKicked) {
                    name = "kicked";
                }
                std::printf("removed %s\n", name != nullptr ? name : "unknown");
                return 0;
            }
            default:
                break;
        }
    }
    client.send(Bytes{protocol::GameCode::kQuit});
    std::printf("left\n");
    return 0;
}
