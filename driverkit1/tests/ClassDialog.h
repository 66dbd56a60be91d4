#pragma once
// The settings dialog of a first-generation class as a client meets it through ConfigConnection:
// the dialog the presenter is asked for, the text it hands back, and what stays on Cancel.

#include <gtest/gtest.h>

#include <string>

#include "driverkit1/SpsServerClass.h"
#include "platform/com/Bstr.h"
#include "xtarvo/XTarvo.h"

namespace driverkit1::test {

namespace dialog {
inline std::string g_presented;  // "<dialog id>:<text shown>"
inline std::string g_chosen;     // what OK hands back
// Cancels on the text "cancel", else answers OK with g_chosen.
inline bool Presenter(int dialogId, std::string& connection) {
    g_presented = std::to_string(dialogId) + ":" + connection;
    if (connection == "cancel")
        return false;
    connection = g_chosen;
    return true;
}
}  // namespace dialog

// ConfigConnection runs dialog `dialogId` on `text` through the presenter: without one (no
// display) and on Cancel the text stays as it was, OK makes it `chosen`; a null text is refused.
inline void ExpectConnectionDialog(xtarvo::IXTarvo* link, int dialogId, const std::string& text,
                                   const std::string& chosen) {
    dialog::g_chosen = chosen;
    const struct {
        bool presenter;
        std::string text;
        bool changed;
        std::string after;
    } cases[] = {
        // Without a display every dialog answers Cancel.
        {false, text, false, text},
        {true, "cancel", false, "cancel"},
        {true, text, true, chosen},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        dialog::g_presented.clear();
        SetClassDlgPresenter(k.presenter ? &dialog::Presenter : nullptr);
        platform::Bstr t(k.text);
        platform::VARIANT_BOOL changed =
            k.changed ? platform::VARIANT_FALSE : platform::VARIANT_TRUE;
        EXPECT_EQ(link->ConfigConnection(t.InOut(), &changed), platform::S_OK);
        EXPECT_EQ(changed == platform::VARIANT_TRUE, k.changed);
        EXPECT_EQ(t.Utf8(), k.after);
        if (k.presenter) {
            EXPECT_EQ(dialog::g_presented, std::to_string(dialogId) + ":" + k.text);
        }
    }
    SetClassDlgPresenter(nullptr);
    platform::VARIANT_BOOL changed;
    EXPECT_EQ(link->ConfigConnection(nullptr, &changed), platform::E_POINTER);
}

}  // namespace driverkit1::test
