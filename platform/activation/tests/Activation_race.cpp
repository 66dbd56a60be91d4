/*
 * Drives a server inside the test process from several client threads at once, once for each
 * apartment. The single-threaded case compares thread ids to show that creation, calls and
 * destruction happen on the loop's thread; the multithreaded case checks the sums that concurrent
 * callers get back. Client threads count mismatches in an atomic that is checked after they are
 * joined. Both then wait for the live objects to reach zero, because the server releases them some
 * time after the clients let go.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/activation/Activation.h"
#include "platform/activation/ActivationServer.h"
#include "platform/activation/Frames.h"
#include "platform/activation/tests/Calc_fixture.h"
#include "platform/loop/MessageLoop.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

using namespace platform;
using namespace platform::test;

namespace {

class ActivationRace : public CalcClientTest {};

}  // namespace

TEST_F(ActivationRace, SingleThreadedServerRunsEverythingOnItsLoopThread) {
    MessageLoop loop;
    std::uint64_t loopThread = 0;
    std::thread main([&] {
        // Set before the class is registered, so it holds the loop's thread id by the time a
        // client can connect.
        loopThread = ThisThread();
        ActivationServer server(Apartment::SingleThreaded, &loop);
        server.RegisterClassObject(kCalcClass, factory.get());
        loop.Post([] {});  // the server is listening once the loop runs
        loop.Run();
        server.RevokeAll();
    });
    ASSERT_TRUE(
        WaitFor([&] { return activation::ConnectTo(activation::SocketPath(kCalcClass)) >= 0; }));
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
    // Waiting here, before Quit, lets the running loop do the releases instead of leaving them to
    // RevokeAll.
    EXPECT_TRUE(WaitFor([] { return LiveCalcObjects() == 0; }));
    EXPECT_EQ(LastDestroyThread(), loopThread);
    loop.Quit();
    main.join();
}

TEST_F(ActivationRace, ManyConcurrentObjectsOnOneMultithreadedServer) {
    ActivationServer server(Apartment::MultiThreaded);
    ASSERT_EQ(server.RegisterClassObject(kCalcClass, factory.get()), S_OK);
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
                // The sum depends on the thread as well as the step, so a neighbour's answer
                // shows: at i = 5, thread 3 expects 8 and thread 4 expects 9.
                if (calc->Add(t, i, &sum) != S_OK || sum != t + i)
                    ++wrong;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(WaitFor([] { return LiveCalcObjects() == 0; }));
}
