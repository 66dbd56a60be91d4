#pragma once
// The real TarvoSiemens as its tests start and call it (the test kit's communication-server
// helper with the built program).

#include <string>
#include <utility>
#include <vector>

#include "testkit/Paths.h"
#include "testkit/TarvoProcess.h"
#include "testkit/WaitFor.h"

namespace siemens::test {

using testkit::Connect;
using testkit::Create;
using testkit::kShutdown;
using testkit::Request;
using testkit::WaitFor;

using namespace platform;
using namespace driverkit;
using namespace xtarvo;
using namespace std::chrono_literals;

class Program : public testkit::TarvoProcess {
public:
    explicit Program(std::vector<std::string> args, char** env = environ)
        : TarvoProcess(TARVO_SIEMENS, std::move(args), env) {}
};

}  // namespace siemens::test
