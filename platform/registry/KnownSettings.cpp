/*
 * Matches keys and value names against the rules for settings and lists those rules. Compare walks
 * a rule's key and a path name by name, and the methods of SettingRule turn its answer into yes or
 * no. KnownSettings is the list for a check of a whole hive, while ReadDwordSetting reads one
 * value by its rule.
 */
#include "platform/registry/KnownSettings.h"

#include "platform/text/NoCase.h"

namespace platform {

namespace {

bool AllDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A name against a pattern whose trailing "#" stands for decimal digits.
bool MatchesName(std::string_view pattern, std::string_view name) {
    // "COM#" matches "com12" but neither "COM" nor "COM1a"; "#" alone matches any decimal number.
    if (!pattern.empty() && pattern.back() == '#') {
        pattern.remove_suffix(1);
        return name.size() > pattern.size() &&
               text::EqualsNoCase(name.substr(0, pattern.size()), pattern) &&
               AllDigits(name.substr(pattern.size()));
    }
    return text::EqualsNoCase(pattern, name);
}

// How far a key's path and a rule's key agree: kApart, kAbove (the path's names are the first
// of the rule's), kSame.
enum class Reach { kApart, kAbove, kSame };

// Compares one name of each per round. Against the rule key A\B\#, the path a\b is kAbove and
// A\B\3 is kSame, while A\B\3\C is kApart because the rule ends first.
Reach Compare(std::string_view pattern, std::string_view path) {
    for (;;) {
        const std::size_t a = pattern.find('\\'), b = path.find('\\');
        if (!MatchesName(pattern.substr(0, a), path.substr(0, b)))
            return Reach::kApart;
        if (b == std::string_view::npos)
            return a == std::string_view::npos ? Reach::kSame : Reach::kAbove;
        if (a == std::string_view::npos)
            return Reach::kApart;
        pattern.remove_prefix(a + 1);
        path.remove_prefix(b + 1);
    }
}

}  // namespace

bool SettingRule::NamesKey(std::string_view path) const {
    return Compare(key, path) == Reach::kSame;
}

bool SettingRule::LiesBelow(std::string_view path) const {
    // True only for a path strictly above the rule's key; the key itself is left to NamesKey.
    return Compare(key, path) == Reach::kAbove;
}

bool SettingRule::Names(std::string_view path, std::string_view value) const {
    // "*" also takes the empty name, the key's default value.
    return NamesKey(path) && (std::string_view(name) == "*" || MatchesName(name, value));
}

std::string SettingRule::TextProblem(std::string_view value) const {
    // An empty text or a leading '/' suits every kind, so only other texts reach the switch.
    if (value.empty() || value.front() == '/')
        return std::string();
    switch (text) {
        case Text::kAbsolutePath:
            return "a path that is not absolute";
        case Text::kDevicePath:
            return value.starts_with(kFakeSerialPrefix) ? std::string()
                                                        : "a device path that is not absolute";
        default:
            return std::string();
    }
}

std::span<const SettingRule> KnownSettings() {
    using namespace settings;
    // A rule missing here is unknown to the check, which would then report its value as the name
    // of no setting. The array is static, so the span stays valid.
    static constexpr SettingRule kAll[] = {
        kXmlDaPort,
        kListenAddress,
        kAnonymousAccess,
        kAllowedClients,
        kCertificate,
        kPrivateKey,
        kMaxConnectionsPerAddress,
        kHeadTimeout,
        kMaxPingRate,
        kUsers,
        kCallTimeout,
        kFileForService,
        kUnitFolder,
        kTraceError,
        kTraceWarning,
        kTraceInfo,
        kTraceDebug,
        kTraceFile,
        kTraceFile2nd,
        kTraceFileMaxSize,
        kTraceFileEnable,
        kS7Port,
        kS5Port,
        kH1Library,
        kWagoPort,
        kSCommLibrary,
        kSCommUiLibrary,
        kSerialPort,
        kTelephonyLibrary,
        kDialTimeout,
        kModemLineName,
        kModemLinePort,
        kModemLineInit,
        kBraskLibrary,
        kDornaNamePrefix,
        kRyScadaIni,
        kRyProjectFolder,
        kRyScrambleText,
        kRyNamePrefix,
        kRysvrLibrary,
        kEpisControl,
    };
    return kAll;
}

std::optional<std::uint32_t> ReadDwordSetting(const SettingRule& rule, std::string* problem) {
    // Loads the hive anew at each call.
    HiveSettings settings(rule.hive);
    const std::uint32_t value = settings.Dword(rule);
    if (problem)
        *problem = settings.ProblemText();
    // Dword gives the default for an unusable value too, so only the problems tell the two apart.
    if (!settings.Problems().empty())
        return std::nullopt;
    return value;
}

}  // namespace platform
