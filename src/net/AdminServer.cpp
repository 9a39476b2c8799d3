/*
 * Keeps one admin listener, created on first use, and starts it on the admin port and address
 * taken from the settings.
 */
#include "net/AdminServer.h"

#include "core/Settings.h"

AdminServer* AdminServer::s_instance = nullptr;

AdminServer* AdminServer::getInstance() {
    if (s_instance == nullptr) s_instance = new AdminServer();
    return s_instance;
}

AdminServer::~AdminServer() {
    // Only the registered instance clears the pointer, so the next getInstance call builds a fresh
    // listener.
    if (s_instance == this) s_instance = nullptr;
}

bool AdminServer::startServer(const Settings& settings) {
    return startListening(settings.adminPort, settings.adminIPAddress.first());
}
