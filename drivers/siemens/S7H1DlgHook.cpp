/*
 * Keeps the installed dialog presenter in one atomic pointer shared by all threads and answers
 * false while none is installed.
 */
#include "drivers/siemens/S7H1DlgHook.h"

#include <atomic>

namespace siemens {

namespace {
std::atomic<S7H1DlgPresenter> g_presenter{nullptr};
}  // namespace

void SetS7H1DlgPresenter(S7H1DlgPresenter presenter) {
    g_presenter.store(presenter);
}

bool ShowS7H1Dlg(std::string& connection, bool lanCaption) {
    // Loaded once, so a removal between the null test and the call cannot make the call go through
    // null.
    S7H1DlgPresenter presenter = g_presenter.load();
    return presenter != nullptr && presenter(connection, lanCaption);
}

}  // namespace siemens
