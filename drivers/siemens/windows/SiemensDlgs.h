#pragma once
// The presenter of the Siemens settings dialogs on Qt (see SiemensDlgHook.h): dialogs 118
// (S7 TCP/IP, S7 LAN), 128 (S5 TCP/IP) and 134 (S5 LAN) run on the Qt thread of the program's
// application while the caller waits; while no application exists, and for the dialogs not
// built yet, the answer is Cancel.

namespace siemens {

void InstallSiemensDlgPresenter();

}  // namespace siemens
