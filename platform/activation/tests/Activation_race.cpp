#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/activation/Activation.h"
#include "platform/activation/ActivationServer.h"
#include "platform/activation/Frames.h"
#include "platform/activation/tests/Calc_fixture.h"
#include "platform/loop/MessageLoop.h"
#include "platform/tests/TempRoot.h"
#include "platform/tests/WaitFor.h"

using namespace platform;
using namespace platform::test;

namespace {

// {0C0FFEE0-1111-2222-3333-444455556666}
constexpr CLSID kClass{
    0x0C0FFEE0, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

class ActivationRace : public ::testing::Test {
protected:
    void SetUp() override { RegisterCalcMarshaler(); }
    ComPtr<ICalc> Create(HRESULT* result = nullptr) {
        ComPtr<ICalc> calc;
        HRESULT hr =
            CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, IID_ICalc, calc.PutVoid());
        if (result)
            *result = hr;
        return calc;
    }
    ComPtr<IClassFactory> factory = ComPtr<IClassFactory>::Adopt(NewCalcFactory());
    TempRoot root;
};

}  // namespace

TEST_F(ActivationRace, SingleThreadedServerRunsEverythingOnItsLoopThread) {
    MessageLoop loop;
    std::uint64_t loopThread = 0;
    std::thread main([&] {
        loopThread = ThisThread();
        ActivationServer server(Apartment::SingleThreaded, &loop);
        server.RegisterClassObject(kClass, factory.get());
        loop.Post([] {});  // the server is listening once the loop runs
        loop.Run();
        server.RevokeAll();
    });
    ASSERT_TRUE(
        WaitFor([&] { return activation::ConnectTo(activation::SocketPath(kClass)) >= 0; }));
    {
        std::vector<ComPtr<ICalc>> objects;
        for (int i = 0; i < 3; ++i)
            objects.push_back(Create());
        std::vector<std::thread> callers;
        std::atomic<int> wrong{0};
        for (auto& calc : objects)
            callers.emplace_back([&, c = calc] {
                for (int i = 0; i < 20; ++i) {
                    std::uint64_t id = 0;
                    if (c->ThreadOf(&id) != S_OK || id != loopThread)
                        ++wrong;
                }
            });
        for (auto& t : callers)
            t.join();
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(LastCreateThread(), loopThread);
    }
    EXPECT_TRUE(WaitFor([] { return LiveCalcObjects() == 0; }));
    EXPECT_EQ(LastDestroyThread(), loopThread);
    loop.Quit();
    main.join();
}

TEST_F(ActivationRace, ManyConcurrentObjectsOnOneMultithreadedServer) {
    ActivationServer server(Apartment::MultiThreaded);
    ASSERT_EQ(server.RegisterClassObject(kClass, factory.get()), S_OK);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            ComPtr<ICalc> calc = Create();
            if (!calc) {
                ++wrong;
                return;
            }
            for (int i = 0; i < 200; ++i) {
                std::int32_t sum = 0;
                if (calc->Add(t, i, &sum) != S_OK || sum != t + i)
                    ++wrong;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(WaitFor([] { return LiveCalcObjects() == 0; }));
}
