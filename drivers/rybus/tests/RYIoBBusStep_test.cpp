// The binding against the real libRY_IO on a B-bus line whose station answers out of step: a
// second answer right behind its answer, the answer to the request before in front of it, the
// answer twice, bytes that are no telegram behind it, or every read answered after the master's
// time-out. Two points are read whose reads carry the same address byte in two point groups, so
// an answer taken for the other request shows as a value the point never held.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "drivers/rybus/RYIoLibrary.h"
#include "drivers/rybus/tests/RyStation.h"
#include "platform/registry/Registry.h"
#include "testkit/TempRoot.h"

namespace rybus {
namespace {

using platform::Hive;
using platform::Registry;
using platform::S_OK;
using test::RyStation;
using namespace std::chrono_literals;

constexpr int kStation = 12;
// Point 70 of group "Intern" is read with function byte 0x01 and address byte 38; point 1038
// (index 174, the 38th of the second group) with function byte 0x11 and address byte 38.
constexpr int kFlow = 70;
constexpr int kOtherPoint = 1038;
constexpr int kOther = 174;

long long Ms(RyStation::Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

class RYIoBBusStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(station_.ok());
        auto project = root_.path() / "project";
        std::filesystem::create_directories(project);
        const char* key = "SOFTWARE\\Quorvix\\RY_IO";
        Registry::SetString(Hive::LocalMachine, key, "ProjectFolder", project.string());
        Registry::SetString(Hive::LocalMachine, key, "NamePrefix",
                            "rystep" + std::to_string(::getpid()) + "-");
        Registry::SetString(Hive::LocalMachine, kRysvrSettingsKey, "Library", RYIO_LIB);
        Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1",
                            station_.DevicePath());
    }
    void TearDown() override { lib_.Unload(); }

    // Both points, when both read good.
    bool Read(std::int16_t& flow, std::int16_t& other, std::int32_t& flowAge,
              std::int32_t& otherAge) {
        const bool a = lib_.ReadAnalog(kStation, kFlow, &flow, &flowAge) == S_OK;
        const bool b = lib_.ReadAnalog(kStation, kOtherPoint, &other, &otherAge) == S_OK;
        return a && b;
    }

    // Until both points read the station's values, fresh.
    bool Recovers(std::chrono::seconds limit) {
        const auto end = RyStation::Clock::now() + limit;
        while (RyStation::Clock::now() < end) {
            std::int16_t flow = 0, other = 0;
            std::int32_t flowAge = -1, otherAge = -1;
            if (Read(flow, other, flowAge, otherAge) && flow == station_.Analog(kFlow) &&
                other == station_.Analog(kOther) && flowAge >= 0 && flowAge < 2000 &&
                otherAge >= 0 && otherAge < 2000)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    testkit::TempRoot root_;
    RyStation station_{kStation};
    CRYIoLibrary lib_;
};

// Each case: no good read ever shows a value its point did not hold (on the code before, the
// replayed answer behind the answer gave point 70 the values of point 1038 and back); where every
// answer is out of step, no answer is taken at all (the code before took every one); once the
// station behaves, the line is in step again and both points read the station's values.
TEST_F(RYIoBBusStepTest, AnAnswerOutOfStepIsNeverTakenAndTheLineResynchronises) {
    station_.SetAnalog(kFlow, 1000);
    station_.SetAnalog(kOther, 5000);
    ASSERT_EQ(lib_.Load(), S_OK);
    ASSERT_EQ(lib_.OpenBus(1, 2, false), S_OK);
    ASSERT_TRUE(Recovers(60s)) << "the behaving station's values never read";

    struct Case {
        const char* what;
        RyStation::Mode mode;
        bool everyAnswerOutOfStep;
    };
    RyStation::Mode replay, previousFirst, twice, stray, late;
    replay.replay = true;
    previousFirst.previousFirst = true;
    twice.twice = true;
    stray.strayTail = true;
    late.lateMs = 1200;
    const Case cases[] = {
        {"the answer before each answer right behind it", replay, true},
        {"the answer to the request before in front of each answer", previousFirst, true},
        {"each answer twice", twice, true},
        {"bytes that are no telegram behind each answer", stray, true},
        // A late answer may still be taken by the repetition of its own request: the value the
        // station gave to that very question.
        {"every read answered 1.2 s late, after the time-out", late, false},
    };
    std::int16_t flow = 1000, other = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        station_.SetMode(c.mode);
        const int outOfStepBefore = station_.Replays();
        int good = 0, wrong = 0, taken = 0;
        std::string first;
        const auto start = RyStation::Clock::now();
        auto nextChange = start;
        while (RyStation::Clock::now() - start < 6s) {
            if (RyStation::Clock::now() >= nextChange) {
                station_.SetAnalog(kFlow, ++flow);
                station_.SetAnalog(kOther, ++other);
                nextChange += 300ms;
            }
            const long long elapsed = Ms(RyStation::Clock::now() - start);
            for (int index : {kFlow, kOther}) {
                std::int16_t v = 0;
                std::int32_t age = -1;
                if (lib_.ReadAnalog(kStation, index == kFlow ? kFlow : kOtherPoint, &v, &age) !=
                    S_OK)
                    continue;
                ++good;
                RyStation::Clock::time_point from, to;
                if (!station_.Held(true, index, v, from, to)) {
                    ++wrong;
                    if (first.empty())
                        first = "point index " + std::to_string(index) + " good with " +
                                std::to_string(v) + ", never its value";
                }
                // An answer the station gave while it was out of step (300 ms for one in
                // flight when the case began).
                if (age >= 0 && age < elapsed - 300)
                    ++taken;
            }
            std::this_thread::sleep_for(20ms);
        }
        std::printf(
            "station sends %s: %d good reads, %d wrong, %d taken from its answers; %d "
            "answers out of step\n",
            c.what, good, wrong, taken, station_.Replays() - outOfStepBefore);
        EXPECT_EQ(wrong, 0) << first;
        if (c.everyAnswerOutOfStep) {
            EXPECT_EQ(taken, 0);
        }
        station_.SetMode({});
        EXPECT_TRUE(Recovers(30s)) << "the station behaves again, but its values do not read";
    }
}

}  // namespace
}  // namespace rybus
