/*
 * Turns the server's refusal and leave reason bytes into sentences through two switches over the
 * protocol constants. A code they do not name falls through to a sentence that gives the number.
 */
#include "client/Sentences.h"

#include "core/Log.h"
#include "net/Protocol.h"

namespace zevclient {

std::string refusalSentence(int reason, const std::string& nick) {
    using namespace protocol;
    switch (reason) {
        // A switch rejects duplicate case values at compile time, so -1 cannot share a label with
        // any Refusal code.
        case -1:
            return "the server refused the login without giving a reason";
        case Refusal::kNickInUse:
            // The requested nick passes through Log::printable before it is quoted.
            return "the nick '" + Log::printable(nick) +
                   "' is already used by a logged-in admin (choose another with --nick)";
        case Refusal::kBanned:
            return "this address is banned on the server";
        case Refusal::kAlreadyJoined:
            return "an admin is already logged in from this address and port";
        case Refusal::kWrongPassword:
            return "wrong password (the tenth wrong password from one address bans it)";
        case Refusal::kWrongVersion:
            return "the server did not understand the login request (malformed)";
        case Refusal::kAdminPlusDisabled:
            return "admin level 2 (admin+) is not enabled on the server";
        default:
            // For example, reason 42 gives "the server refused the login (reason 42)".
            return "the server refused the login (reason " + std::to_string(reason) + ")";
    }
}

std::string leaveReason(int reason) {
    using namespace protocol;
    switch (reason) {
        case Leave::kQuit:
            return "quit";
        case Leave::kAdmin:
            return "kicked or banned by an admin";
        case Leave::kTimeout:
            return "timed out";
        case Leave::kChatFlood:
            return "chat flood";
        case Leave::kTrainer:
            return "trainer detected";
        case Leave::kClientMismatch:
            return "failed the ping or client check";
        case Leave::kClientCheck:
            return "did not answer the client checks";
        default:
            // For example, 9 gives "reason 9".
            return "reason " + std::to_string(reason);
    }
}

}  // namespace zevclient
