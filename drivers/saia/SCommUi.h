#pragma once
// CSCommUi: the settings dialog's binding of the S-Comm user-interface library, loaded from the
// setting "SCommUiLibrary" of HKLM "SOFTWARE\Quorvix\TarvoSAIA". Without the library or its
// entry, ShowConnectionDialog does nothing.

#include <cstdint>
#include <string>

#include "drivers/saia/SComm.h"

namespace saia {

class CSCommUi {
public:
    CSCommUi();

    bool IsBound() const { return m_dialog != nullptr; }
    const std::string& LibraryError() const { return m_error; }
    // S-Comm's channel dialog on the record: true when the user confirmed (the record then
    // holds the new settings); false, and the record as it was, otherwise.
    bool ShowConnectionDialog(scomm::WindowId window, scomm::SCommChannelRecord& record) const;

private:
    scomm::ConnectionDialogFn m_dialog = nullptr;
    std::string m_error;
};

}  // namespace saia
