/*
 * Checks how a list worker shares, counts and orders its channels, using a channel whose whole
 * address is one text. The tests pass freshly allocated channels to ShareChannel, go on with the
 * pointer it returns, and give that pointer to ReleaseChannel once for each share. The last test
 * also takes the worker's lock and calls DoYourWork by hand, so that the order of the write jobs
 * can be read between the steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "driverkit/XListWorker.h"
#include "testkit/FakeTick.h"

using namespace driverkit;

namespace {

class CTextChannel : public CXChannel {
public:
    explicit CTextChannel(std::string text) : m_text(std::move(text)) {}
    int32_t SetWriteValue(int32_t, const XValue&, platform::DATE) override { return 0; }
    int32_t GetValue(int32_t&, XValue&, platform::DATE&) override { return 0; }
    int32_t GetType() const override { return 0; }
    int32_t GetSize() const override { return -1; }
    void FormatAddress(std::string& text) const override { text = m_text; }
    // Asks the other channel for its text through FormatAddress, so no cast to this class is
    // needed. The sign gives the order: "MW10" against "MW12" is negative, and equal texts give 0,
    // which makes two channels the same address.
    int CompareAddress(const CXChannel& other) const override {
        std::string theirs;
        other.FormatAddress(theirs);
        return m_text.compare(theirs);
    }

private:
    std::string m_text;
};

class CListWorker : public CXListWorker {
public:
    // Set here so that the choice holds before the first ShareChannel.
    explicit CListWorker(bool listsTextless) { SetListsTextless(listsTextless); }
    const CXChannelArray& Channels() const { return m_channels; }
};

}  // namespace

TEST(ListWorker, EqualTextsShareOneChannelAndTheLastReleaseUnlistsIt) {
    CListWorker worker(false);
    CXChannel* first = worker.ShareChannel(new CTextChannel("MW10"));
    // The text is already listed, so the first channel comes back, not the object just made. Code
    // that shares a channel must use the returned pointer from then on.
    CXChannel* again = worker.ShareChannel(new CTextChannel("MW10"));
    CXChannel* other = worker.ShareChannel(new CTextChannel("MW12"));
    EXPECT_EQ(again, first);
    EXPECT_NE(other, first);
    EXPECT_EQ(worker.GetChannelCount(), 2);
    EXPECT_EQ(first->GetWorker(), &worker);

    // `again` and `first` are one pointer shared twice, so this release drops one of two shares
    // and the count stays at 2.
    worker.ReleaseChannel(again);
    EXPECT_EQ(worker.GetChannelCount(), 2);
    worker.ReleaseChannel(first);
    EXPECT_EQ(worker.GetChannelCount(), 1);
    EXPECT_EQ(worker.Channels().front(), other);
    // The text is free again: a new channel under it is a new one.
    CXChannel* fresh = worker.ShareChannel(new CTextChannel("MW10"));
    EXPECT_EQ(worker.GetChannelCount(), 2);
    worker.ReleaseChannel(fresh);
    worker.ReleaseChannel(other);
    EXPECT_EQ(worker.GetChannelCount(), 0);
}

TEST(ListWorker, AChannelWithoutTextIsListedOnlyWhenTheWorkerSaysSo) {
    for (bool listsTextless : {false, true}) {
        SCOPED_TRACE(listsTextless);
        CListWorker worker(listsTextless);
        CXChannel* a = worker.ShareChannel(new CTextChannel(""));
        CXChannel* b = worker.ShareChannel(new CTextChannel(""));
        // Never found by text: each stays a channel of its own.
        EXPECT_NE(a, b);
        // The unlisted channels are left out of the count but still exist, so both must be
        // released in either case.
        EXPECT_EQ(worker.GetChannelCount(), listsTextless ? 2 : 0);
        worker.ReleaseChannel(a);
        worker.ReleaseChannel(b);
        EXPECT_EQ(worker.GetChannelCount(), 0);
    }
}

// A write to be tried again goes behind every write asked for up to now, and stays ahead of
// the ones asked for later: it holds up none of them, and none starves it.
TEST(ListWorker, AWriteTriedAgainGoesBehindTheWritesWaiting) {
    testkit::FakeTick tick(5000);
    CListWorker worker(false);
    worker.DoYourWork();
    CXChannel* a = worker.ShareChannel(new CTextChannel("A"));
    CXChannel* b = worker.ShareChannel(new CTextChannel("B"));
    CXChannel* c = worker.ShareChannel(new CTextChannel("C"));
    for (CXChannel* x : {a, b, c})
        x->SetAccess(2);
    auto order = [&] {
        // Sorts a copy, so looking at the order leaves the worker's own list as it is.
        CXChannelArray jobs = worker.Channels();
        jobs.SortJobs(CXChannelArray::kWriteJobs);
        std::string names;
        for (CXChannel* x : jobs) {
            std::string text;
            x->FormatAddress(text);
            names += text;
        }
        return names;
    };
    worker.Lock(xbase::CLockAble::kInfinite);
    a->RequestWrite();
    b->RequestWrite();
    EXPECT_EQ(order(), "ABC");
    a->RequeueWrite();
    EXPECT_EQ(order(), "BAC");
    EXPECT_TRUE(a->IsWritePending());
    worker.Unlock();
    tick.Advance(10);
    worker.DoYourWork();
    worker.Lock(xbase::CLockAble::kInfinite);
    // `c` asks after the work pass, so it stays behind `a`, although `a` was put back in the
    // queue.
    c->RequestWrite();
    EXPECT_EQ(order(), "BAC");
    worker.Unlock();
    for (CXChannel* x : {a, b, c})
        worker.ReleaseChannel(x);
}
