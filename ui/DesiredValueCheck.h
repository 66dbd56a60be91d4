#pragma once
// Whether a desired value typed for an item fits the item's data type, as the OPC server's
// own conversion decides it for a client's write (which then answers E_RANGE): a Byte item
// takes 0 to 255, a Word 0 to 65535, and so on. A value that does not fit would reach the PLC
// cut to the type's width.

#include <string>

namespace quorvix {
class CVar;
}

namespace quorvix::ui {

struct DesiredRange {
    std::string low, high;  // the type's limits as text
};

// True when the text's number (each number of an array item) fits the item's type, and for
// texts, items without a numeric type and text that is no number (the store refuses that).
// False with the type's range when a number does not fit.
bool DesiredValueFits(const CVar& item, const std::string& text, DesiredRange& range);

}  // namespace quorvix::ui
