/*
 * Keeps a set of live client handlers, without owning them, and applies pausing and time limits to
 * all of them. Each handler holds a pointer back to the set and erases itself when destroyed, so
 * closing a client changes the set.
 */
#include "CControlClients.h"

#include <vector>

#include "CCommanControlServer.h"

namespace TargetAgent {
namespace Communicator {

CControlClients::~CControlClients() {
    // Clears the back pointers, or a handler destroyed later would call remove() on a dead list.
    for (CCommanControlServer* client : mClients) client->setClients(nullptr);
}

void CControlClients::add(CCommanControlServer* client) {
    mClients.insert(client);
    client->setClients(this);
    // setReading() reaches only the clients already in the set, so a newcomer is paused here.
    if (!mReading) client->pauseReading();
}

void CControlClients::setReading(bool reading) {
    if (reading == mReading) return;
    mReading = reading;
    for (CCommanControlServer* client : mClients) {
        if (reading)
            client->resumeReading();
        else
            client->pauseReading();
    }
}

void CControlClients::remove(CCommanControlServer* client) { mClients.erase(client); }

void CControlClients::closeIdle(const Poco::Timespan& timeout) {
    // Each close removes its client from the set: collect first.
    std::vector<CCommanControlServer*> idle;
    for (CCommanControlServer* client : mClients)
        if (client->idleLongerThan(timeout)) idle.push_back(client);
    for (CCommanControlServer* client : idle) client->closeIdle();
}

void CControlClients::closeStalledHandshakes(const Poco::Timespan& timeout) {
    std::vector<CCommanControlServer*> stalled;
    for (CCommanControlServer* client : mClients)
        if (client->handshakeLongerThan(timeout)) stalled.push_back(client);
    for (CCommanControlServer* client : stalled) client->closeStalledHandshake(timeout);
}

}  // namespace Communicator
}  // namespace TargetAgent
