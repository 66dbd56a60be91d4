#pragma once
// Ready records without blocks. Read and WriteReady give their caller a block of records, with
// texts and element blocks, that the caller frees (XTarvo.h). For a call from another process
// the stub is that caller: it would copy them into its reply and free them at once. A server
// object that is an XRecordSource as well hands the stub the same records one by one instead,
// and the stub writes each straight into the reply; none of that memory is made. Read and
// WriteReady keep their blocks for every other caller.

#include <cstddef>

#include "xtarvo/XTarvo.h"

namespace xtarvo {

class XRecordSink {
public:
    // The next `count` records as Read would hand them out. A text or element block they hold
    // stays the caller's: the sink copies what it needs.
    virtual void Put(const XItemValue* records, std::size_t count) = 0;

protected:
    ~XRecordSink() = default;
};

class XRecordSource {
public:
    // Hands what Read (`reads`) or WriteReady would hand out now to `sink`, in the same order
    // and with the same effects on the object. Its result: what Read or WriteReady would have
    // answered.
    virtual platform::HRESULT HandOut(bool reads, XRecordSink& sink) = 0;

protected:
    ~XRecordSource() = default;
};

}  // namespace xtarvo
