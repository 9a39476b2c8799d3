/*
 * Keeps one game endpoint, created on first use, and binds it to ServerPort on the address
 * gameIPAddress.first() gives.
 */
#include "net/Server.h"

#include "core/Settings.h"

Server* Server::s_instance = nullptr;

Server* Server::getInstance() {
    if (s_instance == nullptr) s_instance = new Server();
    return s_instance;
}

Server::~Server() {
    if (s_instance == this) s_instance = nullptr;
}

bool Server::startServer(const Settings& settings) {
    return startListening(settings.serverPort, settings.gameIPAddress.first());
}
