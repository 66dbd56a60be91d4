/*
 * Holds the presenter in one atomic pointer; showing a dialog loads it once, so the pointer tested
 * for null is the one called.
 */
#include "drivers/siemens/SiemensDlgHook.h"

#include <atomic>

namespace siemens {

namespace {
std::atomic<SiemensDlgPresenter> g_presenter{nullptr};
}  // namespace

void SetSiemensDlgPresenter(SiemensDlgPresenter presenter) {
    g_presenter.store(presenter);
}

bool ShowSiemensDlg(int dialogId, std::uint32_t captionId, std::string& connection) {
    SiemensDlgPresenter presenter = g_presenter.load();
    return presenter != nullptr && presenter(dialogId, captionId, connection);
}

}  // namespace siemens
