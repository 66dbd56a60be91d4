/*
 * Carries out one XML command text: it is parsed, the request or command element under the root is
 * looked up, the matching call goes to the link or the shell, and an answer replaces the caller's
 * text. The answer is a built document or a plain text, and both leave through the same steps at
 * the end. A missing required attribute returns before those steps, so the caller's text stays as
 * it was.
 */
#include "driverkit/XmlCommand.h"

#include <memory>
#include <string>

#include "base/Texte.h"
#include "base/XParser.h"
#include "driverkit/XLink.h"
#include "driverkit/XShell.h"

namespace driverkit {

namespace {

using xbase::CXParser;
using xbase::CXParserElement;

// Names compare as the parser's lookups do everywhere in the system: without case.
constexpr bool kCaseSensitive = false;

// Called before the first element is added, so that the declaration stands at the head of the
// answer.
void AddDeclaration(CXParser& xml) {
    xml.Root().AddChild(std::make_unique<xbase::CXParserObject>(
        &xml.Root(), xbase::CXParserObject::kProcessing,
        "xml version=\"1.0\" encoding=\"utf-8\" standalone='no'"));
}

const xbase::CXAttribute* Attribute(const CXParserElement* element, const char* name) {
    return element->FindAttribute(name, kCaseSensitive);
}

}  // namespace

bool ProcessXmlCommand(CXLink& link, BSTR* text, VARIANT_BOOL* ok, HRESULT* result) {
    *result = platform::S_OK;
    CXParser request;
    if (!request.Parse(platform::Utf8FromBstr(*text)))
        return false;

    CXParser answer;
    bool haveDocument = false;
    std::string plainAnswer;  // "OnEditChannel" answers a text, not a document
    const CXParserElement& root = request.Root();

    // Only one of the two branches runs: a text with both elements is treated as a request. One
    // with neither still succeeds and gets an empty answer.
    if (const CXParserElement* req = root.FindElement("request", kCaseSensitive)) {
        if (req->FindElement("properites", kCaseSensitive)) {
            AddDeclaration(answer);
            CXParserElement* p = answer.Root().AddElement("properites");
            p->AddIntAttribute("bIsOnEditChannelSupported", link.IsEditChannelSupported() ? 1 : 0);
            p->AddIntAttribute("bIsSelectLanguageSupported",
                               link.IsSelectLanguageSupported() ? 1 : 0);
            p->AddIntAttribute("bIsSimulationSupported", link.IsSimulationSupported() ? 1 : 0);
            p->AddIntAttribute("bIsSimulationActive", link.IsSimulationActive() ? 1 : 0);
            haveDocument = true;
        }
    } else if (const CXParserElement* command = root.FindElement("command", kCaseSensitive)) {
        // The toggle stands outside the chain below, so a document may toggle the simulation and
        // carry one more command. Within the chain the first match ends the search, and further
        // commands in the same document are not run.
        if (const CXParserElement* toggle =
                command->FindElement("OnToogleSimulation", kCaseSensitive)) {
            const xbase::CXAttribute* connection = Attribute(toggle, "Connection");
            if (!connection)
                return true;
            // This local hides the BSTR parameter of the same name. The answer repeats what it
            // holds after the call to the link.
            std::string text = connection->TextValue();
            if (link.ToggleSimulation(text)) {
                AddDeclaration(answer);
                CXParserElement* r =
                    answer.Root().AddElement("result")->AddElement("OnToogleSimulation");
                r->AddAttribute("Connection", text);
                r->AddIntAttribute("bIsSimulationActive", link.IsSimulationActive() ? 1 : 0);
                haveDocument = true;
            }
        }
        if (command->FindElement("OnStopRunning", kCaseSensitive)) {
            link.StopRunning();
        } else if (command->FindElement("ShowObserver", kCaseSensitive)) {
            link.ShowObserver();
        } else if (command->FindElement("ShutdownDriver", kCaseSensitive)) {
            Shell().RequestShutdown();
        } else if (const CXParserElement* edit =
                       command->FindElement("OnEditChannel", kCaseSensitive)) {
            const xbase::CXAttribute* channel = Attribute(edit, "Channel");
            if (!channel)
                return true;
            // The channel's text goes back unchanged as the whole answer, without declaration or
            // elements.
            plainAnswer = channel->TextValue();
        } else if (const CXParserElement* release =
                       command->FindElement("ReleaseItem", kCaseSensitive)) {
            // A client item that its client gave up: its use of the channel goes.
            const xbase::CXAttribute* handle = Attribute(release, "Handle");
            if (!handle)
                return true;
            link.ReleaseItem(handle->GetIntValue());
        } else if (const CXParserElement* config =
                       command->FindElement("OnConfigConnection", kCaseSensitive)) {
            const xbase::CXAttribute* connection = Attribute(config, "Connection");
            if (!connection)
                return true;
            // The language is optional, unlike the connection: without it the texts are set to
            // language 0.
            const xbase::CXAttribute* language = Attribute(config, "SelectedLanguage");
            // The dialog shows its texts in the client's language.
            if (xbase::CTexte* texts = link.GetTexts())
                texts->SetLanguage(language ? language->GetIntValue() : 0);
            std::string text = connection->TextValue();
            if (link.ConfigConnection(text)) {
                AddDeclaration(answer);
                answer.Root()
                    .AddElement("result")
                    ->AddElement("OnConfigConnection")
                    ->AddAttribute("Connection", text);
                haveDocument = true;
            }
        }
    }

    std::string out = plainAnswer;
    // A document that cannot be written gives an empty answer, and the call still reports success.
    if (haveDocument && !answer.SaveToString(out))
        out.clear();
    // The new string is made before the old one is freed. When memory runs out, the caller keeps a
    // valid text and *ok is not touched.
    BSTR fresh = platform::BstrFromUtf8(out);
    if (!fresh) {
        *result = platform::E_OUTOFMEMORY;
        return true;
    }
    platform::SysFreeString(*text);
    *text = fresh;
    *ok = platform::VARIANT_TRUE;
    return true;
}

}  // namespace driverkit
