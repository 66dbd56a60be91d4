// Speed of the configuration tree (build, walk, undo-style extract and graft) and of the
// duration texts that every item's read rate goes through.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/StringHelpers.h"
#include "base/XTree.h"

using namespace xbase;

namespace {

struct Counter : CTreeVisitor {
    bool Visit(CXTreeNode*) override { return true; }
};

// A root with `devices` devices of 10 groups each.
void Build(CXTree& tree, int devices) {
    int32_t root = tree.NextId();
    tree.SetRoot(root, new CXObject);
    for (int d = 0; d < devices; ++d) {
        auto* dev = new CXObject;
        dev->SetName("Dev" + std::to_string(d));
        int32_t devId = tree.NextId();
        tree.AddNode(devId, root, dev, CXTree::kAppend);
        for (int g = 0; g < 10; ++g) {
            auto* group = new CXObject;
            group->SetName("G" + std::to_string(g));
            tree.AddNode(tree.NextId(), devId, group, CXTree::kAppend);
        }
    }
}

void BM_TreeBuild(benchmark::State& state) {
    for (auto _ : state) {
        CXTree tree;
        Build(tree, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(tree.GetNodeCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 11);
}
BENCHMARK(BM_TreeBuild)->Arg(10)->Arg(1000);

void BM_TreeWalk(benchmark::State& state) {
    CXTree tree;
    Build(tree, static_cast<int>(state.range(0)));
    Counter pre, post;
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.Walk(0, &pre, &post));
    state.SetItemsProcessed(state.iterations() * tree.GetNodeCount());
}
BENCHMARK(BM_TreeWalk)->Arg(10)->Arg(1000);

// Remove a device and undo it: the cost of one undo step in a tree of that size.
void BM_TreeExtractGraft(benchmark::State& state) {
    CXTree tree;
    Build(tree, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int32_t id = tree.GetRoot()->GetChild(0)->GetId();
        CXTree* part = tree.ExtractSubTree(id);
        benchmark::DoNotOptimize(tree.GraftTree(part, tree.GetRoot()->GetId(), 0));
    }
}
BENCHMARK(BM_TreeExtractGraft)->Arg(10)->Arg(1000);

void BM_DurationRoundTrip(benchmark::State& state) {
    uint32_t v = 0;
    std::string text;
    for (auto _ : state) {
        uint32_t shown = FormatDuration(text, v);
        uint32_t back = 0;
        ParseDuration(text, back);
        benchmark::DoNotOptimize(back == shown);
        v = v * 7 + 1234567;
    }
}
BENCHMARK(BM_DurationRoundTrip);

}  // namespace
