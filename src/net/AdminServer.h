// The admin endpoint: AdminPort on AdminIPAddress.
#pragma once

#include "net/ServerInterface.h"

struct Settings;

class AdminServer : public ServerInterface {
public:
    // Created on first use; delete the returned object to destroy it (its socket is closed).
    static AdminServer* getInstance();
    ~AdminServer() override;

    bool startServer(const Settings& settings);

private:
    AdminServer() = default;
    static AdminServer* s_instance;
};
