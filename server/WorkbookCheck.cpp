// `Quorvix --check WORKBOOK`: reads the settings of the registry store and the workbook as the
// service would, every item's address checked by its device's communication server, and names
// what it refused or corrected.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/DataRoot.h"
#include "platform/log/ProgramLog.h"
#include "platform/opc/HttpAccess.h"
#include "platform/os/TextFile.h"
#include "platform/registry/KnownSettings.h"
#include "platform/registry/Registry.h"
#include "server/Data.h"
#include "server/DocumentEnvironment.h"
#include "server/ItemEnvironment.h"
#include "server/QuorvixDoc.h"
#include "server/ServerMain.h"
#include "server/WorkbookProblems.h"

namespace quorvix {

namespace {

// What a start names, each line with the hive file it comes from: the settings it cannot use
// (which stop it), a hive that does not parse, and what XML-DA would refuse to serve with them;
// then every setting of the suite's programs that they could not use, every name in the
// machine hive that no program reads, and every name given twice.
std::vector<std::string> SettingsProblems() {
    const StartSettings settings = ReadStartSettings();
    std::vector<std::string> problems = RegistryProblems(settings);
    for (platform::Hive hive : {platform::Hive::LocalMachine, platform::Hive::ClassesRoot}) {
        platform::HiveSettings all(hive);
        if (!all.Readable())
            continue;  // named above
        all.CheckAll(platform::KnownSettings(), platform::settings::kSuiteKey);
        // Quorvix's own settings were named by its start already.
        for (const std::string& problem : all.Problems())
            if (std::find(problems.begin(), problems.end(), problem) == problems.end())
                problems.push_back(problem);
    }
    const std::string machine = (platform::DataFolder("registry") /
                                 platform::Registry::HiveFileName(platform::Hive::LocalMachine))
                                    .string();
    const platform::opc::HttpAccess& access = settings.xmlDa.access;
    std::vector<std::string> warnings;
    const std::string address =
        settings.xmlDa.listenAddress.empty() ? "127.0.0.1" : settings.xmlDa.listenAddress;
    if (std::string why = platform::opc::CheckExposure(address, access, warnings); !why.empty())
        problems.push_back(machine + ": " + why);
    std::string certificate, key, why;
    if (access.Tls() && !platform::opc::LoadTlsFiles(access, certificate, key, why))
        problems.push_back(machine + ": the XML-DA certificate or key cannot be used: " + why);
    return problems;
}

}  // namespace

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
    const std::vector<std::string> settingsProblems = SettingsProblems();
    for (const std::string& problem : settingsProblems)
        std::fprintf(stderr, "%s\n", problem.c_str());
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
        if (!loaded || count > 0 || !settingsProblems.empty())
            result = kCheckProblems;
        if (!loaded)
            std::fprintf(stderr, "%s: the workbook does not load\n", path.c_str());
        else
            std::fprintf(
                stderr, "%s: %zu %s\n", path.c_str(), count,
                count == 1 ? "entry refused or corrected" : "entries refused or corrected");
        if (!settingsProblems.empty())
            std::fprintf(stderr, "%s: %zu %s\n", platform::DataFolder("registry").c_str(),
                         settingsProblems.size(),
                         settingsProblems.size() == 1 ? "setting refused" : "settings refused");
        document.DeleteContents();
    }
    SetItemEnvironment(nullptr);
    return result;
}

}  // namespace quorvix
