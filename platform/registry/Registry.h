#pragma once
// The registry store: keys and typed values in hives, kept as plain UTF-8 text files, one per
// hive, in $QUORVIX_ROOT/registry/. Safe for several processes at once: every change takes a
// lock file and replaces the hive file atomically, so readers see the old or the new file.
// Key paths use "\" between names; names compare without regard to ASCII case.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Hive { ClassesRoot, LocalMachine, CurrentUser };

// Type numbers as on Windows.
enum class RegType : std::uint32_t { None = 0, Sz = 1, Binary = 3, Dword = 4 };

struct RegValue {
    RegType type = RegType::None;
    std::string text;                 // Sz
    std::uint32_t dword = 0;          // Dword
    std::vector<std::uint8_t> bytes;  // Binary

    static RegValue String(std::string s) { return {RegType::Sz, std::move(s), 0, {}}; }
    static RegValue Dword(std::uint32_t v) { return {RegType::Dword, {}, v, {}}; }
    static RegValue Binary(std::vector<std::uint8_t> b) {
        return {RegType::Binary, {}, 0, std::move(b)};
    }
    friend bool operator==(const RegValue&, const RegValue&) = default;
};

class RegistryTree;

// Every call opens, reads and (for changes) rewrites the hive; nothing is cached, so each
// call sees what other processes wrote before it. Failures return false or nullopt and leave
// a text in LastError(). A hive file that does not parse is never rewritten: changes to it
// fail until it is mended, so nothing in it is lost.
class Registry {
public:
    static bool CreateKey(Hive hive, std::string_view path);
    static bool KeyExists(Hive hive, std::string_view path);
    // Removes the key with all its subkeys and values; true also when it did not exist.
    static bool DeleteKey(Hive hive, std::string_view path);
    static std::vector<std::string> SubKeys(Hive hive, std::string_view path);
    static std::vector<std::string> ValueNames(Hive hive, std::string_view path);

    // The name "" is the key's default value. Setting creates the key.
    static bool SetValue(Hive hive, std::string_view path, std::string_view name,
                         const RegValue& value);
    static std::optional<RegValue> GetValue(Hive hive, std::string_view path,
                                            std::string_view name);
    static bool DeleteValue(Hive hive, std::string_view path, std::string_view name);

    static bool SetString(Hive hive, std::string_view path, std::string_view name,
                          std::string_view value);
    static bool SetDword(Hive hive, std::string_view path, std::string_view name,
                         std::uint32_t value);
    static bool SetBinary(Hive hive, std::string_view path, std::string_view name,
                          std::vector<std::uint8_t> value);
    // nullopt when missing or of another type.
    static std::optional<std::string> GetString(Hive hive, std::string_view path,
                                                std::string_view name);
    static std::optional<std::uint32_t> GetDword(Hive hive, std::string_view path,
                                                 std::string_view name);
    static std::optional<std::vector<std::uint8_t>> GetBinary(Hive hive, std::string_view path,
                                                              std::string_view name);

    // Several changes under one lock, written once: the function edits the tree and returns
    // false to drop every change. It must not call Registry itself (the lock is held).
    static bool Update(Hive hive, const std::function<bool(RegistryTree&)>& edit);

    // Whether the hive's file can be read and parses (a missing file is an empty hive); when
    // not, LastError() names the file and its first bad line.
    static bool CheckHive(Hive hive);

    // Every call waits for the store's lock ("registry.lock" in the data root) at most this
    // long (10 s unless set), logging once while it waits; past it the call fails and
    // LastError() says that the lock is held. CheckLock takes and drops the lock alone.
    static void SetLockWait(std::chrono::milliseconds wait);
    static bool CheckLock();
    // One bound for a stretch of work (a program's start): while a budget is set, every
    // call's wait for the lock also draws from it, so a lock held throughout costs the stretch
    // the budget once, not a wait per call. EndLockBudget lifts it.
    static void BeginLockBudget(std::chrono::milliseconds budget);
    static void EndLockBudget();
    // A wait of `spent` on another program of the stretch that itself waits for the store's
    // lock (a server being started) is drawn from the budget while another process holds the
    // lock, so the stretch keeps its one bound. False, as a give-up (counted and logged), once
    // the budget is spent with the lock still held; true without a budget.
    static bool DrawWhileLockHeld(std::chrono::milliseconds spent);
    // How many calls of this process have given up on a held lock so far.
    static std::uint64_t LockGiveUps();

    // The hive's file ("classes.reg", "machine.reg", "user.reg" below the registry folder).
    static std::string HiveFileName(Hive hive);
    static std::string LastError();
};

// One hive in memory, as Update hands it out.
class RegistryTree {
public:
    RegistryTree();
    ~RegistryTree();
    RegistryTree(RegistryTree&&) noexcept;
    RegistryTree& operator=(RegistryTree&&) noexcept;

    bool CreateKey(std::string_view path);
    bool KeyExists(std::string_view path) const;
    bool DeleteKey(std::string_view path);
    std::vector<std::string> SubKeys(std::string_view path) const;
    std::vector<std::string> ValueNames(std::string_view path) const;
    bool SetValue(std::string_view path, std::string_view name, const RegValue& value);
    std::optional<RegValue> GetValue(std::string_view path, std::string_view name) const;
    bool DeleteValue(std::string_view path, std::string_view name);
    // The line of the hive file the value was read from; 0 when it was set since, or is absent.
    int ValueLine(std::string_view path, std::string_view name) const;
    // For a value the file gives twice: the line of its first writing (the last one is the
    // value); else 0.
    int RepeatedLine(std::string_view path, std::string_view name) const;
    // The line of the key's first [path] line in the hive file; 0 when it has none.
    int KeyLine(std::string_view path) const;

    // The text form; Parse gives false with a message naming the first bad line.
    std::string Serialize(std::string_view title) const;
    bool Parse(std::string_view text, std::string& error);

    struct Node;

private:
    Node* Find(std::string_view path) const;
    std::unique_ptr<Node> root_;
};

struct SettingRule;

// Settings as a program takes them from one hive, read once, so that they come from one state
// of its file. A value that is absent takes its default. One that is present must have the
// setting's type and lie in its range, and be written once, else it is refused and named (the
// hive file and line, what it holds, what it must be): the getter then gives the default only
// so that reading goes on to name every problem, and a program must not run on settings with
// problems. A hive that cannot be read or does not parse is a problem too (its file and first
// bad line). The rules of the suite's settings are in KnownSettings.h.
class HiveSettings {
public:
    explicit HiveSettings(Hive hive);

    std::uint32_t Dword(std::string_view key, std::string_view name, std::uint32_t fallback,
                        std::uint32_t least = 0, std::uint32_t most = 0xFFFFFFFF);
    // None when absent or refused.
    std::optional<std::string> Text(std::string_view key, std::string_view name);
    // By a setting's rule: its default and range; a text of the form it asks. A rule whose key
    // or name stands for many takes the key and name read.
    std::uint32_t Dword(const SettingRule& rule);
    std::uint32_t Dword(const SettingRule& rule, std::uint32_t fallback);
    std::optional<std::string> Text(const SettingRule& rule);
    std::optional<std::string> Text(const SettingRule& rule, std::string_view key,
                                    std::string_view name);
    bool KeyExists(std::string_view key) const;
    std::vector<std::string> SubKeys(std::string_view key) const;
    std::vector<std::string> ValueNames(std::string_view key) const;
    // A present value that the caller's own rule refuses (a word, an address), named as the
    // getters name theirs; `why` follows the value's name ("is \"wirte\": none, read or write").
    void Refuse(std::string_view key, std::string_view name, const std::string& why);
    // Holds the whole hive against the rules: every value a rule names, read by it; every key
    // and value below `root` that no rule names (a misspelt "Prot", a key "Xml-Da"); each named.
    void CheckAll(std::span<const SettingRule> rules, std::string_view root);

    bool Readable() const { return readable_; }
    const std::vector<std::string>& Problems() const { return problems_; }
    // The problems as one text, "; " between them; empty when there are none.
    std::string ProblemText() const;

private:
    // "<file>: line N: \"Port\" in [SOFTWARE\...]"
    std::string Where(std::string_view key, std::string_view name) const;
    // A value written twice: named (false), for the getters to refuse it.
    bool WrittenOnce(std::string_view key, std::string_view name);
    void CheckNames(std::span<const SettingRule> rules, const std::string& key);
    void ReadByRule(const SettingRule& rule, const std::string& key, const std::string& name);
    // A present value of another type than `wanted`: named, with how it is written.
    void WrongType(std::string_view key, std::string_view name, const RegValue& value,
                   RegType wanted);

    Hive hive_;
    std::string file_;
    RegistryTree tree_;
    bool readable_ = false;
    std::vector<std::string> problems_;
};

}  // namespace platform
