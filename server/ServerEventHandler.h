#pragma once
// CServerEventHandler: the toolkit's lifetime events as Quorvix hears them. When the last
// client object goes, a stop that waits for the clients stops waiting, and a hidden Quorvix
// (service or client-started) takes no new clients and closes its main window.

#include "platform/opc/Entry.h"

namespace quorvix {

class IOpcHost;

// The server type Quorvix hands the toolkit; the handler acts only for it.
constexpr std::uint32_t kQuorvixServerType = 1;

class CServerEventHandler : public platform::opc::EventHandler {
public:
    CServerEventHandler(IOpcHost& host, platform::opc::Entry& entry);
    // On a toolkit thread: it only sets an event and posts.
    void OnLastObjectReleased() override;

private:
    IOpcHost& m_host;
    platform::opc::Entry& m_entry;
};

}  // namespace quorvix
