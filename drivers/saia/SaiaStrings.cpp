/*
 * Hands a static table of numbered texts to the program's resources under a once flag, so several
 * threads may call it at any time and in any order, and the table still goes in a single time.
 */
#include "drivers/saia/SaiaStrings.h"

#include <iterator>
#include <mutex>

#include "platform/resources/Resources.h"

namespace saia {

void AddSaiaStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const platform::StringEntry kStrings[] = {
            {100, "TarvoSAIA"},
            {1000, "SAIA S-Comm"},
            // The built-in items.
            {2000, "PLC-Status"},
            {2001, "PLC-Info"},
            {2002, "SetMode (0=Offline, 1=Online)"},
            {2003, "LogWriteJobs (0=NO, 1=YES)"},
            {2004, "LogReadJobs (0=NO, 1=YES)"},
            {2005, "LogCommunication (0=NO, 1=YES)"},
            {2006, "LogLowLevelAPI (0=NO, 1=YES)"},
        };
        platform::ProgramResources().AddStrings(kStrings, std::size(kStrings));
    });
}

}  // namespace saia
