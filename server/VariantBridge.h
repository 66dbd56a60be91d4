#pragma once
// The toolkit carries values in its own form; items talk VARIANT. These convert between the
// two without loss for the types both know (numbers, booleans, texts, dates and
// one-dimensional arrays of them).

#include "platform/com/HResult.h"

namespace platform {
struct VARIANT;
}
namespace platform::opc {
class Value;
}

namespace quorvix {

// `out` is cleared first. DISP_E_BADVARTYPE for a type VARIANT cannot hold.
platform::HRESULT VariantFromValue(const platform::opc::Value& value, platform::VARIANT& out);
// DISP_E_BADVARTYPE for a VARIANT type the toolkit cannot carry (and for arrays of more than
// one dimension).
platform::HRESULT ValueFromVariant(const platform::VARIANT& value, platform::opc::Value& out);

}  // namespace quorvix
