#pragma once
// The settings dialogs of the Siemens classes without tying the server to a window system: the
// program installs one presenter when it can show windows; without one (no display, tests)
// every dialog answers Cancel and the text stays as it was.

#include <cstdint>
#include <string>

namespace siemens {

// Shows dialog `dialogId` (118, 128, 134, ...) modally on `connection`, captioned with string
// `captionId` instead of its own caption when that is not 0; true and the new text on OK, false
// on Cancel and for a dialog the presenter does not have. Callable from any thread.
using SiemensDlgPresenter = bool (*)(int dialogId, std::uint32_t captionId,
                                     std::string& connection);

// Installs the presenter (null removes it).
void SetSiemensDlgPresenter(SiemensDlgPresenter presenter);

bool ShowSiemensDlg(int dialogId, std::uint32_t captionId, std::string& connection);

}  // namespace siemens
