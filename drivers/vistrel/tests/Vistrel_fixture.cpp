/*
 * Prepares a running server and a worker opened on it for each test, and gives the tests short
 * calls for working on channels. Each test drives the worker's jobs itself; the helpers take the
 * worker's lock around every channel request or query, so they must not be called with work that
 * relies on holding it in between. Add records each channel in a list shared with Release and
 * TearDown, which decides who gives it back.
 */
#include "drivers/vistrel/Vistrel.h"
#include "drivers/vistrel/tests/VistrelFixture.h"
#include "platform/com/Bstr.h"
#include "testkit/DeviceText.h"
#include "xtarvo/XTarvo.h"

namespace vistrel::test {

void WorkerTest::SetUp() {
    ASSERT_TRUE(server.Start()) << server.Error();
    worker = std::make_unique<QuickWorker>();
    ASSERT_TRUE(testkit::OpenText(*worker, vistrel::ReadVistrelText, Connection(), false));
}

void WorkerTest::TearDown() {
    // Channels go back through the worker, so this loop has to run before the worker is reset.
    for (CSpsChannel* c : channels)
        worker->ReleaseChannel(c);
    channels.clear();
    worker.reset();
}

std::string WorkerTest::Connection(const std::string& application) const {
    return server.Address() + "," + std::to_string(server.Port()) + "," + application;
}

CSpsChannel* WorkerTest::Add(const std::string& address) {
    auto* created = new CSpsChannel;
    EXPECT_TRUE(created->Parse(address)) << address;
    // Only the pointer that ShareChannel returns is kept, handed out and later released; the
    // created one is not used again.
    auto* channel = static_cast<CSpsChannel*>(worker->ShareChannel(created));
    channels.push_back(channel);
    return channel;
}

void WorkerTest::Release(CSpsChannel* channel) {
    // Taking the entry out keeps TearDown from releasing the channel a second time. The channel
    // must come from Add and still be listed, since erasing the end iterator is undefined.
    channels.erase(std::find(channels.begin(), channels.end(), channel));
    worker->ReleaseChannel(channel);
}

void WorkerTest::RequestRead(CSpsChannel* channel, uint32_t delay) {
    worker->Lock(xbase::CLockAble::kInfinite);
    channel->RequestRead(delay, 0);
    worker->Unlock();
}

void WorkerTest::RequestWrite(CSpsChannel* channel, const std::string& text) {
    xtarvo::XValue value{};
    value.text = platform::BstrFromUtf8(text);
    worker->Lock(xbase::CLockAble::kInfinite);
    // Value and request are set under one lock, so no job can run between them.
    EXPECT_TRUE(channel->SetWriteValue(xtarvo::XT_TEXT, value, 45000.5));
    channel->RequestWrite();
    worker->Unlock();
    platform::SysFreeString(value.text);
}

std::string WorkerTest::ReadText(CSpsChannel* channel) {
    worker->Lock(xbase::CLockAble::kInfinite);
    std::string text = channel->GetReadText();
    worker->Unlock();
    return text;
}

int32_t WorkerTest::Status(CSpsChannel* channel) {
    worker->Lock(xbase::CLockAble::kInfinite);
    int32_t status = channel->GetErrorCode();
    worker->Unlock();
    return status;
}

bool WorkerTest::ReadPending(CSpsChannel* channel) {
    worker->Lock(xbase::CLockAble::kInfinite);
    bool pending = channel->IsReadPending();
    worker->Unlock();
    return pending;
}

bool WorkerTest::WritePending(CSpsChannel* channel) {
    worker->Lock(xbase::CLockAble::kInfinite);
    bool pending = channel->IsWritePending();
    worker->Unlock();
    return pending;
}

int32_t WorkerTest::WriteError(CSpsChannel* channel) {
    worker->Lock(xbase::CLockAble::kInfinite);
    int32_t error = channel->GetWriteErrorCode();
    worker->Unlock();
    return error;
}

}  // namespace vistrel::test
