#include "drivers/wago/WagoResources.h"

#include <iterator>

#include "platform/resources/Resources.h"

namespace wago {

namespace {

// The special items are read until an id is missing: keep the ids contiguous.
constexpr platform::StringEntry kStrings[] = {
    {2000, "Analog Outputs"},
    {2001, "Analog Inputs"},
    {2002, "Digital Outputs"},
    {2003, "Digital Inputs"},
};

}  // namespace

void AddWagoResources() {
    platform::ProgramResources().AddStrings(kStrings, std::size(kStrings));
}

}  // namespace wago
