#pragma once
// Test doubles for the object core: a catalogue behind the catalogue hooks, a document that
// hands it out, a parent that keeps named children, and a message box presenter that records.

#include <map>
#include <string>
#include <vector>

#include "base/CoreSeams.h"
#include "base/XDocument.h"
#include "base/XObject.h"
#include "platform/ui/MessageBoxHook.h"

namespace coretest {

struct Entry {
    std::string text;
    uint16_t number;
};

// One fake catalogue at a time; its address stands for the CTexte the core passes around.
struct FakeCatalogue {
    std::map<std::string, Entry> entries;
    std::vector<std::string> asked;
    int language = 1;

    FakeCatalogue();
    ~FakeCatalogue();
    xbase::CTexte* texts() { return reinterpret_cast<xbase::CTexte*>(this); }
};

struct FakeDocument : xbase::IXDocument {
    xbase::CTexte* texts = nullptr;
    bool running = false;
    xbase::CTexte* GetTexts() override { return texts; }
    quorvix::CDevices* GetDevices() override { return nullptr; }
    bool IsRunning() override { return running; }
};

// A parent that answers FindByName from its children, as the system's containers of named
// objects do.
class Folder : public xbase::CXObject {
public:
    std::vector<xbase::CXObject*> children;
    ~Folder() override {
        for (auto* c : children)
            delete c;
    }
    xbase::CXObject* Add(const std::string& name, int32_t kind = 0) {
        auto* obj = new xbase::CXObject;
        obj->SetName(name);
        obj->SetKind(kind);
        obj->SetParent(this);
        children.push_back(obj);
        return obj;
    }
    xbase::CXObject* FindByName(const std::string& name, const platform::CRuntimeClass*) override {
        for (auto* c : children)
            if (c->GetName() == name)
                return c;
        return nullptr;
    }
};

// Records the boxes shown and answers with `answer`.
struct BoxRecorder {
    static inline std::vector<platform::MessageBoxRequest> shown;
    static inline int answer = platform::IDOK;
    static int Present(const platform::MessageBoxRequest& r) {
        shown.push_back(r);
        return answer;
    }
    BoxRecorder() {
        shown.clear();
        platform::SetMessageBoxPresenter(&Present);
    }
    ~BoxRecorder() { platform::SetMessageBoxPresenter(nullptr); }
};

}  // namespace coretest
