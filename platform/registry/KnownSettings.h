#pragma once
// Every setting of the registry store that a program of the suite reads: where it lives, its
// type and, for a DWORD, its default and range (the README's configuration table). Programs
// read their settings through these rules (HiveSettings), and `Quorvix --check` holds the
// machine hive against all of them, so that a value of another type, one out of range, a name
// no program reads (a misspelt "Prot") or a name given twice is named with its line.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/registry/Registry.h"

namespace platform {

// A serial port's device path of this form is a test's fake line, not a device.
inline constexpr std::string_view kFakeSerialPrefix = "fake:";

struct SettingRule {
    // What a text must be, checked by the reader so that every program and the check agree:
    // an absolute path (or empty, the default), or a serial device path (an absolute path or a
    // fake line).
    enum class Text { kAny, kAbsolutePath, kDevicePath };

    Hive hive;
    // A last part "#" stands for any decimal name (a modem line's key "Lines\3").
    const char* key;
    // "" the key's default value, "*" any name, a trailing "#" decimal digits ("COM#").
    const char* name;
    RegType type;
    std::uint32_t fallback = 0;  // a DWORD's default
    std::uint32_t least = 0;
    std::uint32_t most = 0xFFFFFFFF;
    Text text = Text::kAny;

    // Whether the rule stands for this key and value name (ASCII case ignored).
    bool Names(std::string_view key, std::string_view name) const;
    // Whether the rule's key is this key, or lies below it.
    bool NamesKey(std::string_view key) const;
    bool LiesBelow(std::string_view key) const;
    // Why a text of this rule cannot be used ("a path that is not absolute"); empty when it can.
    std::string TextProblem(std::string_view value) const;
};

namespace settings {

inline constexpr const char* kXmlDaKey = "SOFTWARE\\Quorvix\\Quorvix\\XmlDa";
inline constexpr const char* kQuorvixKey = "SOFTWARE\\Quorvix\\Quorvix";
inline constexpr const char* kTraceKey = "SOFTWARE\\Quorvix\\TraceOptions";
// Below it lie the keys of every program of the suite; a key or value there that no rule
// names is no setting.
inline constexpr const char* kSuiteKey = "SOFTWARE\\Quorvix";

constexpr Hive kLm = Hive::LocalMachine;
constexpr RegType kDword = RegType::Dword;
constexpr RegType kSz = RegType::Sz;
using T = SettingRule::Text;

// Quorvix.
inline constexpr SettingRule kXmlDaPort{kLm, kXmlDaKey, "Port", kDword, 8081, 1, 65535};
inline constexpr SettingRule kListenAddress{kLm, kXmlDaKey, "ListenAddress", kSz};
inline constexpr SettingRule kAnonymousAccess{kLm, kXmlDaKey, "AnonymousAccess", kSz};
inline constexpr SettingRule kAllowedClients{kLm, kXmlDaKey, "AllowedClients", kSz};
inline constexpr SettingRule kCertificate{kLm, kXmlDaKey, "Certificate", kSz};
inline constexpr SettingRule kPrivateKey{kLm, kXmlDaKey, "PrivateKey", kSz};
inline constexpr SettingRule kMaxConnectionsPerAddress{
    kLm, kXmlDaKey, "MaxConnectionsPerAddress", kDword, 256, 1, 1250};
inline constexpr SettingRule kHeadTimeout{kLm, kXmlDaKey, "HeadTimeout", kDword, 5, 1, 3600};
inline constexpr SettingRule kMaxPingRate{kLm,    kXmlDaKey, "MaxPingRate", kDword,
                                          180000, 1000,      86400000};
inline constexpr SettingRule kUsers{kLm, "SOFTWARE\\Quorvix\\Quorvix\\XmlDa\\Users", "*", kSz};
inline constexpr SettingRule kCallTimeout{kLm,   kQuorvixKey, "CallTimeout", kDword,
                                          10000, 1,           3600000};
inline constexpr SettingRule kFileForService{kLm, "SOFTWARE\\Quorvix\\Quorvix\\Settings",
                                             "File For Service", kSz};
inline constexpr SettingRule kUnitFolder{kLm, "SOFTWARE\\Quorvix\\Quorvix\\Service", "UnitFolder",
                                         kSz};
inline constexpr SettingRule kTraceError{kLm, kTraceKey, "TraceError", kDword, 0xff00000f};
inline constexpr SettingRule kTraceWarning{kLm, kTraceKey, "TraceWarning", kDword, 0xff00000f};
inline constexpr SettingRule kTraceInfo{kLm, kTraceKey, "TraceInfo", kDword, 0};
inline constexpr SettingRule kTraceDebug{kLm, kTraceKey, "TraceDebug", kDword, 0};
inline constexpr SettingRule kTraceFile{kLm, kTraceKey, "TraceFile", kSz};
inline constexpr SettingRule kTraceFile2nd{kLm, kTraceKey, "TraceFile2nd", kSz};
// A size too small for one line would change files at every line.
inline constexpr SettingRule kTraceFileMaxSize{kLm,    kTraceKey, "TraceFileMaxSize",
                                               kDword, 1000000,   1024};
inline constexpr SettingRule kTraceFileEnable{kLm, kTraceKey, "TraceFileEnable", kDword, 0, 0, 1};

// The communication servers and their libraries. Port 0 would be any port.
inline constexpr SettingRule kS7Port{
    kLm, "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port", kDword, 102, 1, 65535};
inline constexpr SettingRule kS5Port{
    kLm, "SOFTWARE\\Quorvix\\TarvoSiemens\\S5", "Port", kDword, 102, 1, 65535};
inline constexpr SettingRule kH1Library{kLm, "SOFTWARE\\Quorvix\\TarvoSiemens\\H1", "Library", kSz};
inline constexpr SettingRule kWagoPort{
    kLm, "SOFTWARE\\Quorvix\\TarvoWAGO\\ModbusTcp", "Port", kDword, 502, 1, 65535};
inline constexpr SettingRule kSCommLibrary{kLm, "SOFTWARE\\Quorvix\\TarvoSAIA", "SCommLibrary",
                                           kSz};
inline constexpr SettingRule kSCommUiLibrary{kLm, "SOFTWARE\\Quorvix\\TarvoSAIA", "SCommUiLibrary",
                                             kSz};
inline constexpr SettingRule kSerialPort{
    kLm, "SOFTWARE\\Quorvix\\Serial", "COM#", kSz, 0, 0, 0xFFFFFFFF, T::kDevicePath};
inline constexpr SettingRule kTelephonyLibrary{
    kLm, "SOFTWARE\\Quorvix\\Telephony", "Library", kSz, 0, 0, 0xFFFFFFFF, T::kAbsolutePath};
inline constexpr SettingRule kDialTimeout{
    kLm, "SOFTWARE\\Quorvix\\Telephony", "DialTimeout", kDword, 90, 1, 86400};
inline constexpr SettingRule kModemLineName{kLm, "SOFTWARE\\Quorvix\\Telephony\\Lines\\#", "Name",
                                            kSz};
inline constexpr SettingRule kModemLinePort{kLm, "SOFTWARE\\Quorvix\\Telephony\\Lines\\#", "Port",
                                            kSz};
inline constexpr SettingRule kModemLineInit{kLm, "SOFTWARE\\Quorvix\\Telephony\\Lines\\#", "Init",
                                            kSz};
inline constexpr SettingRule kBraskLibrary{kLm, "SOFTWARE\\Quorvix\\TarvoBrask", "Library", kSz};
inline constexpr SettingRule kDornaNamePrefix{kLm, "SOFTWARE\\Quorvix\\dornamux", "NamePrefix",
                                              kSz};
inline constexpr SettingRule kRyScadaIni{kLm, "SOFTWARE\\Quorvix\\RY_IO", "ScadaIni", kSz};
inline constexpr SettingRule kRyProjectFolder{kLm, "SOFTWARE\\Quorvix\\RY_IO", "ProjectFolder",
                                              kSz};
inline constexpr SettingRule kRyScrambleText{kLm, "SOFTWARE\\Quorvix\\RY_IO", "ScrambleText", kSz};
inline constexpr SettingRule kRyNamePrefix{kLm, "SOFTWARE\\Quorvix\\RY_IO", "NamePrefix", kSz};
inline constexpr SettingRule kRysvrLibrary{
    kLm, "SOFTWARE\\Quorvix\\RYSVR", "Library", kSz, 0, 0, 0xFFFFFFFF, T::kAbsolutePath};
inline constexpr SettingRule kEpisControl{
    Hive::ClassesRoot,
    "CLSID\\{46F1ECC4-0842-11D3-B64C-0060085AB4DE}\\InprocServer32",
    "",
    kSz,
    0,
    0,
    0xFFFFFFFF,
    T::kAbsolutePath};

}  // namespace settings

// All of them.
std::span<const SettingRule> KnownSettings();

// A DWORD setting read where a program uses it: its value (the rule's default when absent), or
// nullopt with the setting named with its hive file and line in *problem (set empty otherwise)
// when the value there cannot be used; never the default in its place.
std::optional<std::uint32_t> ReadDwordSetting(const SettingRule& rule,
                                              std::string* problem = nullptr);

}  // namespace platform
