// `Quorvix --check WORKBOOK`: reads the workbook as the service would, every item's address
// checked by its device's communication server, and names what it refused or corrected.

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/log/ProgramLog.h"
#include "platform/os/TextFile.h"
#include "server/Data.h"
#include "server/DocumentEnvironment.h"
#include "server/ItemEnvironment.h"
#include "server/QuorvixDoc.h"
#include "server/WorkbookProblems.h"

namespace quorvix {

int CheckWorkbook(const std::string& named) {
    if (named.empty()) {
        std::fprintf(stderr, "usage: Quorvix --check WORKBOOK\n");
        return kCheckUsage;
    }
    // Named as the user typed it, read by its absolute path.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(named, error);
    const std::string path = error ? named : absolute.string();
    if (std::string why = platform::WhyNoRegularFile(path); !why.empty()) {
        std::fprintf(stderr, "Quorvix: %s: %s\n", path.c_str(), why.c_str());
        return kCheckProblems;
    }
    // A check touches nothing: what it finds goes to standard error, never into the log of a
    // service that runs on the same data root.
    platform::SetProgramLogEnabled(false);
    CDocumentEnvironment environment;
    SetItemEnvironment(&environment);
    int result = kCheckClean;
    {
        // No program around it: the document starts no run and shows no box.
        CQuorvixDoc document(nullptr);
        const bool loaded = document.OnOpenDocument(path);
        const CData* data = document.GetData();
        const std::size_t count = data ? data->GetLoadProblems().size() : 0;
        if (data)
            for (const WorkbookProblem& problem : data->GetLoadProblems())
                std::fprintf(stderr, "%s: %s\n", path.c_str(), DescribeProblem(problem).c_str());
        if (!loaded || count > 0)
            result = kCheckProblems;
        if (!loaded)
            std::fprintf(stderr, "%s: the workbook does not load\n", path.c_str());
        else
            std::fprintf(
                stderr, "%s: %zu %s\n", path.c_str(), count,
                count == 1 ? "entry refused or corrected" : "entries refused or corrected");
        document.DeleteContents();
    }
    SetItemEnvironment(nullptr);
    return result;
}

}  // namespace quorvix
