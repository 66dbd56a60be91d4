#pragma once
// A server's string table as its start leaves it (its own texts, then the shell's where it has
// none) holds the observer's section and key names, each as the framework names them: a server
// whose own table spells one differently would move its observer's settings.

#include <gtest/gtest.h>

#include <string>

#include "driverkit/MainDialog.h"
#include "driverkit/TheApp.h"
#include "platform/resources/Resources.h"

namespace driverkit::test {

inline void ExpectObserverStrings(const ServerProgram& program) {
    AddShellStrings(program.Table());
    for (const platform::StringEntry& entry : ObserverStrings()) {
        std::string text;
        EXPECT_TRUE(platform::ProgramResources().LoadString(entry.id, text))
            << program.name << " " << entry.id;
        EXPECT_EQ(text, entry.text) << program.name << " " << entry.id;
    }
}

}  // namespace driverkit::test
