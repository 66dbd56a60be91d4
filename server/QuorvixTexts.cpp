#include "server/QuorvixTexts.h"

#include <mutex>

#include "platform/resources/Resources.h"

namespace quorvix {

namespace {

// The German catalogue of the configuration tree's and the document's keys.
const char kGerman[] = R"po(
msgid  "Data::Device"
msgstr "Steuerung"

msgid  "Data::Group"
msgstr "Gruppe"

msgid  "Data::Rename"
msgstr "Umbenennen"

msgid  "Data::Untitled"
msgstr "Unbenannt"

msgid  "Base::Untitled"
msgstr "Unbenannt"

msgid  "Options:Sheet::Options"
msgstr "Optionen"
)po";

}  // namespace

void AddQuorvixTexts() {
    static std::once_flag once;
    std::call_once(once,
                   [] { platform::ProgramResources().AddResource("PO", "PO_I18N_DE", kGerman); });
}

}  // namespace quorvix
