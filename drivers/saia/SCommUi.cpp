/*
 * Looks up the dialog entry once, at construction, and calls it through the kept pointer from then
 * on; each step that fails leaves its reason in m_error and m_dialog null.
 */
#include "drivers/saia/SCommUi.h"

#include "drivers/saia/SCOMMWorker.h"
#include "platform/os/SharedLibrary.h"

namespace saia {

CSCommUi::CSCommUi() {
    const std::optional<std::string> path = platform::LibraryFromSetting(
        platform::settings::kSCommUiLibrary, kDefaultUiLibrary, &m_error);
    void* library = path ? platform::LoadSharedLibrary(*path, &m_error) : nullptr;
    if (!library)
        return;
    m_dialog = reinterpret_cast<scomm::ConnectionDialogFn>(
        platform::FindSymbol(library, "PcdConnectionDialog", &m_error));
    // Text left in m_error by an earlier step would read as a failure although the entry was
    // found.
    if (m_dialog)
        m_error.clear();
}

bool CSCommUi::ShowConnectionDialog(scomm::WindowId window,
                                    scomm::SCommChannelRecord& record) const {
    if (!m_dialog)
        return false;
    // The library works on a copy: a dialog that is not confirmed leaves the record alone.
    scomm::SCommChannelRecord edited = record;
    if (m_dialog(window, &edited) != 1)
        return false;
    record = edited;
    return true;
}

}  // namespace saia
