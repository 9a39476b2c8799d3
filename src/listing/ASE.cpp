/*
 * Stores the settings in the shared listing state before starting the query module, which reads
 * them there. Each later call is forwarded to that module.
 */
#include "listing/ASE.h"

#include "listing/ASEQuery.h"
#include "listing/ASEState.h"

ASE::ASE(int gamePort, const char* address, const Settings& settings) {
    aseState().settings = settings;
    ASEQuery_initialize(gamePort, 1, address);
}

int ASE::Update() { return ASEQuery_check(); }

int ASE::getSocketHandle() const { return ASEQuery_socket(); }

AseCounters ASE::getCounters() const { return aseState().counters; }
