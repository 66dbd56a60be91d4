#pragma once
// The update hint that the document hands to its views, and the views as the document sees
// them: observers it tells of every update. The windows register their views; headless
// (service and client-started modes, tests) there may be none.

#include <cstdint>
#include <string>

namespace quorvix {

// Codes the document sends around the run and the contents.
enum ViewHintCode : int {
    kHintRefresh = 2,    // the window's timer while the run is on: values to redraw
    kHintItemAdded = 7,  // the tree added an item to a group: node and item count
    kHintLanguageChanged = 8,
    kHintTextRenamed = 9,
    kHintDeviceSheetOk = 11,
    kHintRunStarting = 19,
    kHintRunStopped = 20,
    kHintSelectionChanged = 25,  // the tree's selection: the node, 0 when none
    kHintContentsReplaced = 26,
    kHintRunStarted = 27,
    kHintStopRequested = 28,
};

struct CViewHint {
    int code = 0;
    uint16_t number = 0;
    std::string text1;
    std::string text2;
    int value = 0;           // with code 7 the group's item count after the addition
    std::intptr_t node = 0;  // with codes 7 and 25 the tree node id of the group or device
};

class IDocumentObserver {
public:
    virtual ~IDocumentObserver() = default;
    // On the thread that updates the document (the user-interface thread). Unknown codes are
    // ignored.
    virtual void OnUpdate(const CViewHint& hint) = 0;
};

}  // namespace quorvix
