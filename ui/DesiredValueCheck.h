#pragma once
// A desired value typed for an item, taken as the OPC server takes a client's write of the same
// text: converted to the item's OPC type (a Bool item takes -1 as TRUE, an Int item 3.7 as 4),
// refused where the type cannot hold the number (a Byte item takes 0 to 255: a client's write
// gets E_RANGE), then stored by the item's write handler. A text goes to that handler as typed,
// which refuses a text longer than the item's characters as it refuses a client's; an array's
// text is read as a client's text of it is (ParseArrayText: an empty element, also after a
// trailing comma, is no number), and an array of another length than its item is refused by
// the item's own rule (CVar::TakesElements), as a client's is. An item whose data type has no
// value with its conversion takes none (CVar::NoValueReason), as a client's write gets
// E_BADTYPE. The window and XML-DA thus send the PLC the same value, and refuse the same.

#include <string>

namespace quorvix {
class CVar;
}

namespace quorvix::ui {

struct DesiredRange {
    // The type's limits as text; a text item's length in `high`; for an array of the wrong
    // length, the elements typed in `low` and the item's in `high`; for an element that is no
    // number, its position in `low`.
    std::string low, high;
    std::string why;  // NoValue: the item's reason
};

enum class DesiredResult {
    Stored,
    NotANumber,    // nothing stored: a 0 in its place would go to the plant
    OutOfRange,    // nothing stored; the range names the type's limits
    TooLong,       // nothing stored: the text would land cut; `high` is the item's length
    Empty,         // nothing stored: an array item's text names no element
    WrongCount,    // nothing stored: the array would land cut or change only its first elements
    EmptyElement,  // nothing stored: the element at `low` is empty (a trailing comma's)
    ElementNotANumber,  // nothing stored: the element at `low` is no number
    NoValue,            // nothing stored: the item has no value of its type (`why`)
};

// Stores the text as the item's desired value. Items whose type is not known yet take the
// text as typed.
DesiredResult StoreDesiredValue(CVar& item, const std::string& text, DesiredRange& range);

}  // namespace quorvix::ui
