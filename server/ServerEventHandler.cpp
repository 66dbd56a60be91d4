/*
 * Ends an idle hidden run from a toolkit callback; host and entry must outlive the handler.
 */
#include "server/ServerEventHandler.h"

#include "server/OpcHost.h"

namespace quorvix {

CServerEventHandler::CServerEventHandler(IOpcHost& host, platform::opc::Entry& entry)
    : m_host(host), m_entry(entry) {}

void CServerEventHandler::OnLastObjectReleased() {
    m_host.SignalShutdownWaiter();
    if (m_host.IsHidden() && m_entry.ClientCount() == 0 &&
        m_entry.ServerType() == kQuorvixServerType) {
        // Comes before the close, so no new client joins an ending run.
        m_host.RevokeClassObjects();
        m_host.PostCloseMainWindow();
    }
}

}  // namespace quorvix
