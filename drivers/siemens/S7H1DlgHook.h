#pragma once
// The S7 TCP/IP settings dialog (dialog 118) without tying the server to a window system: the
// program installs the presenter when it can show windows; without one (no display, tests)
// the dialog answers Cancel and the text stays as it was.

#include <string>

namespace siemens {

// Shows the dialog modally on `connection`; true and the new text on OK. `lanCaption`: the
// S7 LAN caption (string 3067) instead of the S7 TCP/IP one. Callable from any thread.
using S7H1DlgPresenter = bool (*)(std::string& connection, bool lanCaption);

// Installs the presenter (null removes it).
void SetS7H1DlgPresenter(S7H1DlgPresenter presenter);

bool ShowS7H1Dlg(std::string& connection, bool lanCaption);

}  // namespace siemens
