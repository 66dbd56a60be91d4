// QuorvixDemo: writes the demo workbook into the data root and makes it the service's
// workbook, with the XML-DA endpoint in the registry store. run.sh calls it before it starts
// "Quorvix /service".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo/DemoWorkbook.h"
#include "platform/DataRoot.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: QuorvixDemo [--address ADDRESS] [--port PORT]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    long port = 8081;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return Usage();
        if (arg == "--address") {
            address = argv[++i];
        } else if (arg == "--port") {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 1 || port > 65535)
                return Usage();
        } else {
            return Usage();
        }
    }
    if (std::string problem = platform::CheckDataRoot(); !problem.empty()) {
        std::fprintf(stderr, "QuorvixDemo: the data root is refused: %s\n", problem.c_str());
        return 1;
    }
    auto workbook = platform::DataRoot() / "Demo.opc";
    std::string error;
    if (!demo::WriteWorkbook(workbook, demo::DemoWorkbookText(), error) ||
        !demo::PrepareService(workbook, address, static_cast<std::uint16_t>(port), error)) {
        std::fprintf(stderr, "QuorvixDemo: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", workbook.c_str());
    return 0;
}
