// QuorvixDemo: writes the demo workbook into the data root and makes it the service's
// workbook, with the XML-DA endpoint in the registry store. run.sh calls it before it starts
// "Quorvix /service".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo/DemoWorkbook.h"
#include "platform/DataRoot.h"

namespace {

const char* const kUsage =
    "usage: QuorvixDemo [--address ADDRESS] [--port PORT]\n"
    "       QuorvixDemo --help | --version\n"
    "\n"
    "Writes the demo workbook Demo.opc into the data root, names it in ServiceFile.txt and\n"
    "sets the XML-DA endpoint, for \"Quorvix /service\"; prints the workbook's path.\n"
    "\n"
    "  --address ADDRESS  the address XML-DA listens on (default 127.0.0.1)\n"
    "  --port PORT        its port (default 8081)\n"
    "\n"
    "Data root: $QUORVIX_ROOT, else $XDG_DATA_HOME/quorvix or ~/.local/share/quorvix.\n";

// Returns 2, the exit code for a faulty command line; a refused data root or a failed write ends
// in 1.
int Wrong(const std::string& what) {
    std::fprintf(stderr, "QuorvixDemo: %s (QuorvixDemo --help lists the options)\n", what.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    long port = 8081;
    // Looks for --help and --version first, so they win wherever they stand, even as the value in
    // "--port --help", and nothing has been written when they return.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("QuorvixDemo 1.0.1\n");
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg != "--address" && arg != "--port")
            return Wrong("unknown option '" + arg + "'");
        // The next argument is taken as the value whatever it looks like: "--address --port" makes
        // "--port" the address.
        if (i + 1 >= argc)
            return Wrong("'" + arg + "' needs a value");
        if (arg == "--address") {
            address = argv[++i];
        } else {
            // The whole argument must be a number: "80x" stops at the x. An empty argument reads
            // as 0, and an overflowing one as the largest or smallest long, so the range check
            // refuses both.
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 1 || port > 65535)
                return Wrong(std::string("no port: '") + argv[i] + "'");
        }
    }
    if (std::string problem = platform::CheckDataRoot(); !problem.empty()) {
        std::fprintf(stderr, "QuorvixDemo: the data root is refused: %s\n", problem.c_str());
        return 1;
    }
    auto workbook = platform::DataRoot() / "Demo.opc";
    std::string error;
    // The service is prepared only once the workbook is written. The cast cannot cut the port,
    // which is between 1 and 65535 here.
    if (!demo::WriteWorkbook(workbook, demo::DemoWorkbookText(), error) ||
        !demo::PrepareService(workbook, address, static_cast<std::uint16_t>(port), error)) {
        std::fprintf(stderr, "QuorvixDemo: %s\n", error.c_str());
        return 1;
    }
    // Standard output gets the path alone, as errors go to stderr, so a script can capture it.
    std::printf("%s\n", workbook.c_str());
    return 0;
}
