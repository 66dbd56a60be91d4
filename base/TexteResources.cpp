// The texts of the base library that every program of the suite carries.

#include <string>

#include "base/Texte.h"
#include "platform/resources/Resources.h"

namespace xbase {

namespace {

// Entry 15000 follows the layout described by 14999: its key line is empty, German and English are
// filled in, and the last three lines are empty. Text 29002 must stay identical to the msgid in
// kGerman, because the text itself is part of the lookup key.
const platform::StringEntry kStrings[] = {
    {14999,
     "Strings from 15000 on are catalogue texts: the key (context::English text), then the "
     "German, English, French, Italian and Spanish texts, each on its own line."},
    {15000, "\n<Übersetzung fehlt>\n<missing translation>\n\n\n"},
    {29002, "An object with the name '%s' already exists.\n\nShould I create a unique name?"},
};

// The German catalogue of the base library's keys. UTF-8.
const char kGerman[] = R"po(# German texts of the base library.
msgid  ""
msgstr "Project-Id-Version: base_DE\n"
       "MIME-Version: 1.0\n"
       "Content-Type: text/plain; charset=utf8\n"
       "Content-Transfer-Encoding: 8bit\n"

msgid  "Base::+ infinite"
msgstr "+ unendlich"

msgid  "Base::- infinite"
msgstr "- unendlich"

msgid  "Texts::Textname: '%s'"
msgstr "Textname: '%s'"

msgid  "Texts::Text: '%s'"
msgstr "Text: '%s'"

msgid  "An object with the name '%s' already exists.\n"
       "\n"
       "Should I create a unique name?"
msgstr "Ein Objekt mit dem Namen '%s' existiert bereits.\n"
       "\n"
       "Soll ein eindeutiger Name erzeugt werden?"

msgid  "Base::An object with the name '%s' already exists.\n"
       "\n"
       "Should I create a unique name?"
msgstr "Ein Objekt mit dem Namen '%s' existiert bereits.\n"
       "\n"
       "Soll ein eindeutiger Name erzeugt werden?"
)po";

}  // namespace

// Can be called more than once: the strings are handed over on each call, while the catalogue is
// added only if its text is not there yet.
void AddBaseResources() {
    platform::ResourceModule& program = platform::ProgramResources();
    program.AddStrings(kStrings, sizeof kStrings / sizeof kStrings[0]);
    std::string po;
    // Finding the resource is not enough, since other text may be stored under the same name. Only
    // the complete kGerman text inside it counts as already added.
    if (program.FindResource("PO", "PO_I18N_DE", po) && po.find(kGerman) != std::string::npos)
        return;  // added before
    program.AddResource("PO", "PO_I18N_DE", kGerman);
}

}  // namespace xbase
