/*
 * Turns a platform message box request into a modal Qt box and the pressed button back into a
 * platform id. The request's type bits choose the icon, the set of buttons and the default one;
 * its language id chooses the captions. One list ties each caption to its Qt role and id, and the
 * buttons are created in that order, so an index stands for the same choice from creation to
 * answer. Platform code gets the box as its presenter, which can be installed only once a
 * QApplication exists.
 */
#include "uikit/MessageBoxPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/ui/MessageBoxHook.h"

namespace uikit {

// The tables are built once on first use and live until the program ends, so the reference may be
// kept. German is the default branch and so also serves 1031.
const ButtonTexts& ButtonTextsFor(unsigned languageId) {
    static const ButtonTexts german{"OK",         "Abbrechen",    "&Ja",        "&Nein",
                                    "&Abbrechen", "&Wiederholen", "&Ignorieren"};
    static const ButtonTexts english{"OK", "Cancel", "&Yes", "&No", "&Abort", "&Retry", "&Ignore"};
    static const ButtonTexts french{"OK",          "Annuler",    "&Oui",    "&Non",
                                    "&Abandonner", "&Réessayer", "&Ignorer"};
    static const ButtonTexts italian{"OK",          "Annulla",  "&Sì",    "&No",
                                     "&Interrompi", "&Riprova", "&Ignora"};
    static const ButtonTexts spanish{"Aceptar", "Cancelar",    "&Sí",    "&No",
                                     "&Anular", "&Reintentar", "&Omitir"};
    switch (languageId) {
        case 1033:
            return english;
        case 1036:
            return french;
        case 1040:
            return italian;
        case 1034:
            return spanish;
        default:
            return german;
    }
}

// The cast only relabels the address, so a handle must come from a QWidget pointer and be turned
// back by AsWidget before use.
platform::Window* AsWindow(QWidget* widget) {
    return reinterpret_cast<platform::Window*>(widget);
}
QWidget* AsWidget(platform::Window* window) {
    return reinterpret_cast<QWidget*>(window);
}

int PresentMessageBox(const platform::MessageBoxRequest& request) {
    using namespace platform;
    QMessageBox box(AsWidget(request.parent));
    box.setWindowTitle(QString::fromStdString(request.caption));
    box.setText(QString::fromStdString(request.text));
    box.setTextFormat(Qt::PlainText);  // outside text never becomes markup
    // The icon is one number within these bits and is compared as a whole; a value without a case
    // leaves the box without an icon.
    switch (request.type & 0xF0) {
        case MB_ICONHAND:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONEXCLAMATION:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONASTERISK:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
    }
    if (request.type & (MB_SYSTEMMODAL | MB_TASKMODAL))
        box.setWindowModality(Qt::ApplicationModal);

    const ButtonTexts& t = ButtonTextsFor(request.languageId);
    struct Choice {
        const std::string* text;
        QMessageBox::ButtonRole role;
        int id;
    };
    std::vector<Choice> choices;
    switch (request.type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            choices = {{&t.ok, QMessageBox::AcceptRole, IDOK},
                       {&t.cancel, QMessageBox::RejectRole, IDCANCEL}};
            break;
        case MB_ABORTRETRYIGNORE:
            choices = {{&t.abort, QMessageBox::RejectRole, IDABORT},
                       {&t.retry, QMessageBox::AcceptRole, IDRETRY},
                       {&t.ignore, QMessageBox::AcceptRole, IDIGNORE}};
            break;
        case MB_YESNOCANCEL:
            choices = {{&t.yes, QMessageBox::YesRole, IDYES},
                       {&t.no, QMessageBox::NoRole, IDNO},
                       {&t.cancel, QMessageBox::RejectRole, IDCANCEL}};
            break;
        case MB_YESNO:
            choices = {{&t.yes, QMessageBox::YesRole, IDYES}, {&t.no, QMessageBox::NoRole, IDNO}};
            break;
        case MB_RETRYCANCEL:
            choices = {{&t.retry, QMessageBox::AcceptRole, IDRETRY},
                       {&t.cancel, QMessageBox::RejectRole, IDCANCEL}};
            break;
        default:
            choices = {{&t.ok, QMessageBox::AcceptRole, IDOK}};
            break;
    }
    std::vector<QPushButton*> buttons;
    for (const Choice& c : choices)
        buttons.push_back(box.addButton(QString::fromStdString(*c.text), c.role));
    // MB_YESNO with MB_DEFBUTTON2 gives index 1, the No button. Index 2 in a box of two buttons
    // fails the bound check below, and the choice of default stays with Qt.
    size_t def = (request.type & MB_DEFBUTTON3) ? 2 : (request.type & MB_DEFBUTTON2) ? 1 : 0;
    if (def < buttons.size())
        box.setDefaultButton(buttons[def]);
    // Escape answers the cancelling choice, as a box closed without a press does.
    int unattended = UnattendedAnswer(request.type);
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i].id == unattended)
            box.setEscapeButton(buttons[i]);

    box.exec();
    // The press is matched by pointer, since Qt may lay the buttons out in another order than they
    // were added.
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return choices[i].id;
    return unattended;
}

// Without a QApplication, or with a mere QCoreApplication, platform's presenter is left untouched.
bool InstallMessageBoxPresenter() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    platform::SetMessageBoxPresenter(&PresentMessageBox);
    return true;
}

}  // namespace uikit
