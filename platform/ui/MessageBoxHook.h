#pragma once
// Message boxes without tying the libraries to a window system. The windowed program installs
// a presenter; without one (no display, servers, tests) the message goes to the program log
// and the box
// answers what pressing nothing can safely mean: the cancelling choice of its buttons.

#include <string>

namespace platform {

class Window;  // a top-level window of the windowed program; opaque here

// Button sets and flags of a box (values as the system's message box types).
enum MessageBoxType : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_TYPEMASK = 0xF,
    MB_ICONHAND = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONASTERISK = 0x40,
    MB_ICONSTOP = MB_ICONHAND,
    MB_ICONERROR = MB_ICONHAND,
    MB_ICONWARNING = MB_ICONEXCLAMATION,
    MB_ICONINFORMATION = MB_ICONASTERISK,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_APPLMODAL = 0x0,
    MB_SYSTEMMODAL = 0x1000,
    MB_TASKMODAL = 0x2000,
};

// Buttons a box answers.
enum MessageBoxResult : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
};

struct MessageBoxRequest {
    Window* parent = nullptr;  // null: no owner
    std::string text;
    std::string caption;
    unsigned type = MB_OK;
    unsigned languageId = 1033;  // language of the box's buttons
};

using MessageBoxPresenter = int (*)(const MessageBoxRequest& request);

// Installs the presenter of the windowed program (null removes it). Call before other threads
// show boxes.
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

// Shows the box through the presenter, or writes it to the program log and answers
// UnattendedAnswer(type).
int ShowMessageBox(const MessageBoxRequest& request);

// The answer of a box that nobody can press: Cancel, No, Abort or OK, as the buttons offer.
int UnattendedAnswer(unsigned type);

}  // namespace platform
