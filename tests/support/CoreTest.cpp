/*
 * Gives each test a fresh set of globals: SetUp clears them, pins the clock at kPinnedWall and
 * points the log's console at the fixture's stream, and TearDown clears them again.
 */
#include "support/CoreTest.h"

#include "admin/Ban.h"
#include "admin/WarnList.h"
#include "core/ArgumentList.h"
#include "core/Clock.h"
#include "core/Conf.h"
#include "core/Log.h"
#include "core/Random.h"
#include "game/PlayerList.h"
#include "game/VehicleList.h"
#include "listing/ASEState.h"
#include "net/AdminServer.h"
#include "net/CRijndael.h"
#include "net/Server.h"

void resetGlobals() {
    Ban* ban = Ban::getInstance();
    ban->load("");
    delete ban;
    delete Server::getInstance();
    delete AdminServer::getInstance();
    delete PlayerList::getInstance();
    delete VehicleList::getInstance();
    ResetWarnList();
    aseResetState();
    Random::setSourceForTesting(nullptr);
    CRijndael::setHardwareAllowed(true);
    delete ArgumentList::getInstance();
    delete Conf::getInstance();
    delete Log::getInstance();
    Clock::unpin();
}

void CoreTest::SetUp() {
    resetGlobals();
    // Pinned only after resetGlobals, because resetGlobals ends by unpinning the clock.
    Clock::pin(kPinnedWall, 0);
    // resetGlobals deleted the log, so this getInstance builds a new one, and that log must be
    // given the console.
    Log::getInstance()->setConsole(&m_console);
}

void CoreTest::TearDown() { resetGlobals(); }
