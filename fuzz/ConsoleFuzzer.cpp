// The admin console's reading of what a server sends: the login reply, every notice and reply
// as an event line, and the ban list, over a sequence of datagrams that share one picture of
// the game; and the level-2 state feed that the panel's radar reads, as either game. Each
// datagram is an exact-size heap copy, so a read past its end is a sanitizer report. Every line
// shown must be printable: a server cannot move the operator's cursor or forge a line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "client/AdminWire.h"
#include "client/GamePicture.h"
#include "client/StateFeed.h"
#include "zevadmin/Events.h"

namespace {

void checkPrintable(const std::string& line) {
    for (char c : line) {
        auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte >= 0x20 && byte < 0x7F);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    zevclient::GamePicture game;
    zevadmin::EventOptions options;
    options.showPings = (input.u8() & 1) != 0;
    while (!input.empty()) {
        fuzz::HeapBytes datagram(input.record(2048));
        zevclient::JoinInfo info;
        if (zevclient::decodeJoinReply(datagram.data(), datagram.size(), &info)) {
            game.reset(info);
            for (const std::string& line : zevadmin::formatLogin(game, "fuzz", 2)) {
                checkPrintable(line);
            }
        }
        checkPrintable(zevadmin::formatEvent(datagram.data(), datagram.size(), game, options));
        game.apply(zevclient::decodeAdminEvent(datagram.data(), datagram.size()));
        for (const std::string& entry :
             zevadmin::banListEntries(datagram.data(), datagram.size())) {
            checkPrintable(entry);
        }
        for (int clientType : {1, 2}) {
            int id = -1;
            zevclient::PlayerPlace place;
            if (zevclient::decodeStateFeed(datagram.data(), datagram.size(), clientType, &id,
                                           &place)) {
                FUZZ_CHECK(id >= 0 && id < 256);
                FUZZ_CHECK(place.vehicle >= 0);
            }
        }
    }
    return 0;
}
