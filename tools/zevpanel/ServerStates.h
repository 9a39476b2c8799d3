// Per server name, what must survive a panel restart: that an operator stopped the server (so
// the panel does not start it again), and a scheduled restart that an operator skipped once.
// A server never mentioned reads as not stopped and nothing skipped. Every method takes the
// database mutex for its duration. Requires an open Database.
#pragma once

#include <cstdint>
#include <string>

#include "zevpanel/Database.h"

namespace zevpanel {

class ServerStates {
public:
    explicit ServerStates(Database& db);

    bool stoppedByOperator(const std::string& server);
    void setStoppedByOperator(const std::string& server, bool stopped);
    // The time (seconds since the epoch) of the scheduled restart to skip; 0: none.
    std::int64_t skipRestartAt(const std::string& server);
    void setSkipRestartAt(const std::string& server, std::int64_t at);

private:
    Database& m_db;
};

}  // namespace zevpanel
