#pragma once
// CServerTraceHandler: names the toolkit's four user trace groups and keeps the trace options
// in the registry, key HKEY_LOCAL_MACHINE\SOFTWARE\Quorvix\TraceOptions.

#include "platform/opc/Trace.h"

namespace platform {
class HiveSettings;
}

namespace quorvix {

// The trace options key below HKEY_LOCAL_MACHINE.
extern const char* const kTraceOptionsKey;

class CServerTraceHandler : public platform::opc::TraceHandler {
public:
    // "U1 " to "U4 " for the user groups; other masks leave the buffer alone.
    void GetUserMaskText(std::uint32_t mask, std::string& buffer) override;
    // The stored options over the defaults, applied to the trace (at start-up).
    void LoadTraceOptions(platform::opc::Trace& trace);
    // Options changed at run time are written to the key, which is not created: without it
    // the registry's error comes back (0x80070002).
    platform::HRESULT SaveTraceOptions(const platform::opc::TraceOptions& options) override;
};

// The stored options over the defaults; the file trace is on by default when a file is named.
// A value that cannot be used is named among the settings' problems and keeps its default.
platform::opc::TraceOptions ReadTraceOptions(platform::HiveSettings& settings);
// The same, read on its own (the start has named the problems before).
platform::opc::TraceOptions ReadTraceOptions();

}  // namespace quorvix
