/*
 * Passes a message box to the installed presenter, or logs it and returns a fixed answer chosen by
 * its button set.
 */
#include "platform/ui/MessageBoxHook.h"

#include <atomic>
#include <string>

#include "platform/log/ProgramLog.h"

namespace platform {

namespace {
std::atomic<MessageBoxPresenter> g_presenter{nullptr};
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    g_presenter.store(presenter);
}

int UnattendedAnswer(unsigned type) {
    // The mask drops icon and default-button flags: 0x24 (MB_YESNO with MB_ICONQUESTION) leaves
    // 0x4 and answers IDNO.
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
        case MB_YESNOCANCEL:
        case MB_RETRYCANCEL:
            return IDCANCEL;
        case MB_YESNO:
            return IDNO;
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        default:
            return IDOK;
    }
}

int ShowMessageBox(const MessageBoxRequest& request) {
    // One load serves both test and call, so removing the presenter in between cannot lead to a
    // call through null.
    if (MessageBoxPresenter presenter = g_presenter.load())
        return presenter(request);
    int answer = UnattendedAnswer(request.type);
    // Text and caption go out as data, never as a format.
    std::string line = "Message box '" + request.caption + "': " + request.text + " (answered " +
                       std::to_string(answer) + ")";
    AppendLogLine(LogLevel::Info, line);
    return answer;
}

}  // namespace platform
