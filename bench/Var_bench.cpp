// A client's read and write of one item through the toolkit's tag handler: the cost of the
// item's lock, the VARIANT on its side and the toolkit's value on the other.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "base/XObject.h"
#include "platform/opc/Entry.h"
#include "server/ItemEnvironment.h"
#include "server/Var.h"

namespace {

namespace opc = platform::opc;
using quorvix::CVar;

// Stands in for the server around the item: PublishTag accepts the tag and does nothing more, and
// CycleTime returns one time taken at construction, so no clock call falls into the measurement.
class BenchEnvironment : public quorvix::IItemEnvironment {
public:
    bool PublishTag(CVar&, const std::shared_ptr<opc::Tag>&) override { return true; }
    xbase::CXDateTime CycleTime(const CVar&) override { return now; }
    xbase::CXDateTime now = xbase::CXDateTime::GetNow();
};

struct Item {
    explicit Item(std::int32_t kind) {
        quorvix::SetItemEnvironment(&env);
        device.SetKind(xbase::kKindDevice);
        var = new CVar;
        var->SetParent(&device);
        var->SetName("I");
        var->SetAccess(2);
        var->SetValueKind(kind);
        var->SetDataType(kind == quorvix::kVarArray ? 18 : kind == quorvix::kVarText ? 2 : 7);
        var->Start();
        var->SetState(quorvix::kStateConnected);
        // The item is itself the opc::Tag that Entry works on: the cast pointer shares ownership
        // of the same object, it makes no second one.
        tag = std::static_pointer_cast<opc::Tag>(var->shared_from_this());
    }
    ~Item() {
        // The order matters: the tag's share goes first, then the item's own, while device and env
        // still exist. The environment is cleared last because env dies right after this body and
        // the global pointer would dangle.
        tag.reset();
        var->ReleaseShared();
        quorvix::SetItemEnvironment(nullptr);
    }
    BenchEnvironment env;
    xbase::CXObject device;
    CVar* var;
    std::shared_ptr<opc::Tag> tag;
    opc::Entry entry;
};

void BM_ReadNumber(benchmark::State& state) {
    Item item(quorvix::kVarNumber);
    item.var->SetCurrentNumber(1234);
    opc::ValueQT out;
    for (auto _ : state) {
        // VT_EMPTY asks for no particular type, which in OPC means the item's own.
        item.entry.ReadTag(item.tag, opc::VT_EMPTY, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ReadNumber);

void BM_ReadText(benchmark::State& state) {
    Item item(quorvix::kVarText);
    // 64 characters exceed the small-string buffer of the common standard libraries, so copying
    // this text as a std::string includes a heap allocation.
    item.var->SetCurrentText(std::string(64, 'x'));
    opc::ValueQT out;
    for (auto _ : state) {
        item.entry.ReadTag(item.tag, opc::VT_EMPTY, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ReadText);

void BM_ReadArray(benchmark::State& state) {
    Item item(quorvix::kVarArray);
    item.var->SetCurrentArray(std::vector<double>(state.range(0), 7));
    opc::ValueQT out;
    for (auto _ : state) {
        item.entry.ReadTag(item.tag, opc::VT_EMPTY, out);
        benchmark::DoNotOptimize(out);
    }
    // Counts array elements, not reads: with Arg(256) one iteration adds 256, which makes the two
    // sizes comparable per element.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadArray)->Arg(16)->Arg(256);

void BM_WriteNumber(benchmark::State& state) {
    Item item(quorvix::kVarNumber);
    // Built once outside the loop, so its construction is not timed; each pass writes the same 5.
    const opc::Value value = opc::Value::I2(5);
    for (auto _ : state)
        benchmark::DoNotOptimize(item.entry.WriteTag(item.tag, value));
}
BENCHMARK(BM_WriteNumber);

}  // namespace
