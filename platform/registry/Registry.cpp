/*
 * Keeps keys and typed values in one text file per hive and reads settings from them. RegistryTree
 * holds a hive in memory and turns it to and from text. A Registry call on a hive takes the store
 * lock, loads the file afresh and, for a change, writes it back whole when its text differs.
 * HiveSettings loads a hive once and answers from that snapshot, gathering a problem text for what
 * it cannot use. Failures come back as false or an empty result with the reason in a thread-local
 * text. The limits on waiting for the lock are shared by all threads of the process.
 */
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "platform/DataRoot.h"
#include "platform/log/ProgramLog.h"
#include "platform/registry/KnownSettings.h"
#include "platform/text/Hex.h"
#include "platform/text/NoCase.h"

namespace platform {

// ---------------------------------------------------------------------------------------------
// The tree

struct RegistryTree::Node {
    std::string name;  // as first written
    int line = 0;      // of its first [path] line in the hive file; 0 when made since
    struct Entry {
        std::string name;
        RegValue value;
        int line = 0;      // in the hive file it was read from; 0 when set since
        int repeated = 0;  // the line of its first writing when the file gives it twice
    };
    // The map's key is for finding, the entry's own name for showing and writing. The map's order
    // also makes equal content serialize to equal text, which Update relies on to see a change.
    std::map<std::string, Entry> values;                    // by lower-case name
    std::map<std::string, std::unique_ptr<Node>> children;  // by lower-case name
};

namespace {

// One text per thread, so a failure in another thread does not replace it. Only Fail sets it and
// success does not clear it, so it has meaning only right after a failure.
thread_local std::string t_lastError;

// Returns false so that a function can record the reason and fail in one statement.
bool Fail(std::string text) {
    t_lastError = std::move(text);
    return false;
}

// Keys and value names are kept under their ASCII lower-case form: found in any case.
std::string Lower(std::string_view s) {
    return text::ToLowerAscii(s);
}

// A key name: not empty, no "\", no control characters.
bool ValidKeyName(std::string_view name) {
    if (name.empty())
        return false;
    for (unsigned char c : name)
        if (c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// Splits "A\B\C" into names; false for an empty path or a bad name. Leading and trailing
// "\" are tolerated as on Windows.
bool SplitPath(std::string_view path, std::vector<std::string_view>& parts) {
    // The parts are views into path, so the text behind it must outlive them. "\A\B\" gives A and
    // B; two separators in a row inside the path are refused, since the name between them is
    // empty. After false, parts may hold the names before the bad one.
    parts.clear();
    while (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    if (path.empty())
        return false;
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find('\\', start);
        std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!ValidKeyName(part))
            return false;
        parts.push_back(part);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return true;
}

// The empty name is valid: it is the key's default value, written @. Control characters other than
// NUL may stand in a name because Quote escapes them.
bool ValidValueName(std::string_view name) {
    for (unsigned char c : name)
        if (c == 0)
            return false;
    return true;
}

// Escapes what would end the quoted text or break the line, so a value stays on one line of the
// hive file and Unquote gives back the same bytes. Byte 0x01 becomes \x01. The messages about
// settings quote their texts with it too.
std::string Quote(std::string_view s) {
    std::string out = "\"";
    // Taken as unsigned, the bytes of UTF-8 letters (0x80 and above) are not negative and so do
    // not pass for control characters.
    for (unsigned char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// Reads a quoted text at pos (which holds the opening quote); pos ends after the closing one.
bool Unquote(std::string_view line, std::size_t& pos, std::string& out) {
    // False for a missing quote at either end, an unknown escape or a backslash with nothing after
    // it. out then holds only the part read so far and must not be used.
    out.clear();
    if (pos >= line.size() || line[pos] != '"')
        return false;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            // Moves past the closing quote so that the caller can check what follows: '=' after a
            // name, the end of the line after a value.
            ++pos;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= line.size())
            return false;
        switch (line[pos]) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                // pos is on the x, so the digits are at pos + 1 and pos + 2. \x41 gives 4 * 16 + 1
                // = 65, an "A"; pos then moves to the second digit and the loop steps past it.
                if (pos + 2 >= line.size())
                    return false;
                int hi = text::HexValue(line[pos + 1]), lo = text::HexValue(line[pos + 2]);
                if (hi < 0 || lo < 0)
                    return false;
                out += static_cast<char>(hi * 16 + lo);
                pos += 2;
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

// Writes a key's [path] line and its values, then the keys below it, so a parent comes before its
// children. The root has an empty path and gets no line. A key without values still gets its line,
// which is what keeps it when the file is read again.
void SerializeNode(const RegistryTree::Node& node, const std::string& path, std::string& out) {
    if (!path.empty()) {
        out += '[';
        out += path;
        out += "]\n";
        for (const auto& [key, entry] : node.values) {
            out += entry.name.empty() ? std::string("@") : Quote(entry.name);
            out += '=';
            const RegValue& v = entry.value;
            char buf[16];
            switch (v.type) {
                case RegType::Sz:
                    out += Quote(v.text);
                    break;
                case RegType::Dword:
                    std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
                    out += buf;
                    break;
                // Binary. The comma goes before each byte but the first: 01 ff is written
                // hex:01,ff. No bytes give a bare hex:, which Parse reads back as an empty value.
                default:
                    out += "hex:";
                    for (std::size_t i = 0; i < v.bytes.size(); ++i) {
                        std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", v.bytes[i]);
                        out += buf;
                    }
            }
            out += '\n';
        }
    }
    for (const auto& [key, child] : node.children)
        SerializeNode(*child, path.empty() ? child->name : path + "\\" + child->name, out);
}

}  // namespace

RegistryTree::RegistryTree() : root_(std::make_unique<Node>()) {}
RegistryTree::~RegistryTree() = default;
RegistryTree::RegistryTree(RegistryTree&&) noexcept = default;
RegistryTree& RegistryTree::operator=(RegistryTree&&) noexcept = default;

// Walks down from the root by lower-case names and creates nothing. Null means a missing key or a
// malformed path; an empty path is malformed too, so the root cannot be had this way. The pointer
// is good until the key, or one above it, is deleted or the tree is replaced.
RegistryTree::Node* RegistryTree::Find(std::string_view path) const {
    std::vector<std::string_view> parts;
    if (!SplitPath(path, parts))
        return nullptr;
    Node* node = root_.get();
    for (auto part : parts) {
        auto it = node->children.find(Lower(part));
        if (it == node->children.end())
            return nullptr;
        node = it->second.get();
    }
    return node;
}

// Makes the keys missing along the path and leaves those already there, with their first spelling.
// The whole path is checked before the walk, so a bad name leaves the tree unchanged.
bool RegistryTree::CreateKey(std::string_view path) {
    std::vector<std::string_view> parts;
    if (!SplitPath(path, parts))
        return Fail("invalid key path \"" + std::string(path) + "\"");
    Node* node = root_.get();
    for (auto part : parts) {
        // For a new name operator[] puts in an empty pointer, which tells a key to be made from
        // one that exists.
        auto& slot = node->children[Lower(part)];
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->name = std::string(part);
        }
        node = slot.get();
    }
    return true;
}

bool RegistryTree::KeyExists(std::string_view path) const {
    return Find(path) != nullptr;
}

// Goes only as far as the parent, whose map owns the key: erasing it there frees the key with its
// values and everything below it. A key that is not there counts as deleted; only a malformed path
// fails.
bool RegistryTree::DeleteKey(std::string_view path) {
    std::vector<std::string_view> parts;
    if (!SplitPath(path, parts))
        return Fail("invalid key path \"" + std::string(path) + "\"");
    Node* node = root_.get();
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto it = node->children.find(Lower(parts[i]));
        if (it == node->children.end())
            return true;
        node = it->second.get();
    }
    node->children.erase(Lower(parts.back()));
    return true;
}

// Names directly below the key, as they were written and in the order of their lower-case forms.
// The empty path stands for the root and gives the top keys, where CheckAll starts. A missing key
// gives an empty list.
std::vector<std::string> RegistryTree::SubKeys(std::string_view path) const {
    std::vector<std::string> out;
    const Node* node = path.empty() ? root_.get() : Find(path);
    if (node)
        for (const auto& [key, child] : node->children)
            out.push_back(child->name);
    return out;
}

// The default value is listed under an empty name.
std::vector<std::string> RegistryTree::ValueNames(std::string_view path) const {
    std::vector<std::string> out;
    if (const Node* node = Find(path))
        for (const auto& [key, entry] : node->values)
            out.push_back(entry.name);
    return out;
}

// Name and type are checked before the key is made, so a refused value leaves no empty key behind.
// A value already there under any case is replaced and takes the new spelling. Its line numbers
// are cleared because it no longer comes from the file; Parse sets them again after its call.
bool RegistryTree::SetValue(std::string_view path, std::string_view name, const RegValue& value) {
    if (!ValidValueName(name))
        return Fail("invalid value name");
    if (value.type != RegType::Sz && value.type != RegType::Dword && value.type != RegType::Binary)
        return Fail("unsupported value type");
    if (!CreateKey(path))
        return false;
    // Not null, as CreateKey has just accepted the same path.
    Node* node = Find(path);
    auto& entry = node->values[Lower(name)];
    entry.name = std::string(name);
    entry.value = value;
    entry.line = 0;
    entry.repeated = 0;
    return true;
}

std::optional<RegValue> RegistryTree::GetValue(std::string_view path, std::string_view name) const {
    const Node* node = Find(path);
    if (!node)
        return std::nullopt;
    auto it = node->values.find(Lower(name));
    if (it == node->values.end())
        return std::nullopt;
    return it->second.value;
}

// 0 when the key or value is missing or the value was set in memory, so a message shows a line
// only when this is above 0.
int RegistryTree::ValueLine(std::string_view path, std::string_view name) const {
    const Node* node = Find(path);
    if (!node)
        return 0;
    auto it = node->values.find(Lower(name));
    return it == node->values.end() ? 0 : it->second.line;
}

// 0 also for a value written once, which is how WrittenOnce takes it.
int RegistryTree::RepeatedLine(std::string_view path, std::string_view name) const {
    const Node* node = Find(path);
    if (!node)
        return 0;
    auto it = node->values.find(Lower(name));
    return it == node->values.end() ? 0 : it->second.repeated;
}

int RegistryTree::KeyLine(std::string_view path) const {
    const Node* node = Find(path);
    return node ? node->line : 0;
}

// A key or value that is not there counts as deleted, so the result is true in every case.
bool RegistryTree::DeleteValue(std::string_view path, std::string_view name) {
    Node* node = Find(path);
    if (node)
        node->values.erase(Lower(name));
    return true;
}

// The title line starts with ';', so Parse skips it. Line numbers are not written. Comments and
// blank lines of a file that was read are not held in the tree, so they do not come back here.
std::string RegistryTree::Serialize(std::string_view title) const {
    std::string out = "; Quorvix registry hive ";
    out += title;
    out += " (UTF-8). Keys in [brackets], values below: @ is the default value.\n";
    SerializeNode(*root_, "", out);
    return out;
}

// Fills a separate tree and moves it into this one only at the end, so a bad line leaves the
// present content alone and error names the line and the reason. A [path] line chooses the key for
// the values after it; apart from blank lines and ';' lines, all other lines must be values.
bool RegistryTree::Parse(std::string_view text, std::string& error) {
    RegistryTree fresh;
    std::string currentPath;
    bool haveKey = false;
    int lineNo = 0;
    std::size_t pos = 0;
    // Captures lineNo by reference, so the message carries the line being read at that moment.
    auto bad = [&](const char* why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNo;
        // Blanks around a line (and the CR of a CRLF file) are not part of it.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // The size check asks for at least one character between the brackets. Only the last
            // ']' closes the path, so a key name may hold one itself.
            if (line.back() != ']' || line.size() < 3)
                return bad("a key line must read [path]");
            currentPath = std::string(line.substr(1, line.size() - 2));
            // A path opened before is simply entered again, and its new values join the earlier
            // ones.
            if (!fresh.CreateKey(currentPath))
                return bad("invalid key path");
            // A key opened here, and those above it that no line opened before, come from here.
            std::vector<std::string_view> parts;
            // The result needs no check, since CreateKey has just split the same text.
            SplitPath(currentPath, parts);
            Node* key = fresh.root_.get();
            for (std::string_view part : parts) {
                key = key->children[Lower(part)].get();
                if (key->line == 0)
                    key->line = lineNo;
            }
            haveKey = true;
            continue;
        }
        if (!haveKey)
            return bad("a value before any key");
        std::string name;
        std::size_t p = 0;
        // For @ the name stays empty, which stands for the key's default value.
        if (line.front() == '@') {
            p = 1;
        } else if (!Unquote(line, p, name)) {
            return bad("a value name must be @ or a quoted text");
        }
        // p is just past the name. A blank before '=' is refused, because only the ends of the
        // line were trimmed.
        if (p >= line.size() || line[p] != '=')
            return bad("'=' expected after the value name");
        ++p;
        std::string_view rest = line.substr(p);
        RegValue value;
        if (!rest.empty() && rest.front() == '"') {
            std::size_t q = p;
            value.type = RegType::Sz;
            // q must end at the end of the line; otherwise something follows the closing quote.
            if (!Unquote(line, q, value.text) || q != line.size())
                return bad("bad text value");
        } else if (rest.starts_with("dword:")) {
            std::string_view digits = rest.substr(6);
            // At most eight digits, so v cannot outgrow 32 bits. For dword:1f91 it goes 1, 31,
            // 505, 8081.
            if (digits.empty() || digits.size() > 8)
                return bad("bad dword value");
            std::uint32_t v = 0;
            for (char c : digits) {
                int h = text::HexValue(c);
                if (h < 0)
                    return bad("bad dword value");
                v = v * 16 + static_cast<std::uint32_t>(h);
            }
            value = RegValue::Dword(v);
        } else if (rest.starts_with("hex:")) {
            std::string_view bytes = rest.substr(4);
            value.type = RegType::Binary;
            std::size_t i = 0;
            // Each round takes two digits and, when more follows, a comma: 01,ff gives the bytes 1
            // and 255. A lone digit, another separator or a comma at the end is refused.
            while (i < bytes.size()) {
                if (i + 2 > bytes.size())
                    return bad("bad binary value");
                int hi = text::HexValue(bytes[i]), lo = text::HexValue(bytes[i + 1]);
                if (hi < 0 || lo < 0)
                    return bad("bad binary value");
                value.bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
                i += 2;
                if (i < bytes.size()) {
                    if (bytes[i] != ',' || i + 1 == bytes.size())
                        return bad("bad binary value");
                    ++i;
                }
            }
        } else {
            return bad("unknown value type");
        }
        // A name given twice is kept with both lines, for the settings to name: the file does
        // not say which one holds.
        const int earlier = fresh.ValueLine(currentPath, name);
        if (!fresh.SetValue(currentPath, name, value))
            return bad("invalid value");
        Node::Entry& entry = fresh.Find(currentPath)->values[Lower(name)];
        entry.line = lineNo;
        entry.repeated = earlier;
    }
    *this = std::move(fresh);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The files

namespace {

// The title is both the file's name (machine.reg) and part of its first line. With another title
// here the present file would no longer be found, and a missing file reads as an empty hive.
const char* HiveTitle(Hive hive) {
    switch (hive) {
        case Hive::ClassesRoot:
            return "classes";
        case Hive::LocalMachine:
            return "machine";
        case Hive::CurrentUser:
            return "user";
    }
    return "user";
}

// The longest that one StoreLock waits, in milliseconds.
std::atomic<std::int64_t> g_lockWaitMs{10000};
// The budget of a stretch of work (BeginLockBudget), in milliseconds left; -1: none.
std::atomic<std::int64_t> g_lockBudgetMs{-1};
// Counts the waits given up, both in StoreLock and in DrawWhileLockHeld.
std::atomic<std::uint64_t> g_lockGiveUps{0};
// A lock held this long is worth a line in the log.
constexpr auto kLockWaitLogged = std::chrono::seconds(1);
// Tries after 1, 2, 4 ... ms, then every 16 ms: a lock held for a moment costs little.
constexpr auto kLockPollMost = std::chrono::milliseconds(16);

// The store's lock, beside the registry folder (which holds the hive files only). A process of
// the same user that holds it and never lets go (stopped, hung) must not hang every program
// of the suite without a word: the wait is bounded and logged.
class StoreLock {
public:
    // Tries for the lock without blocking until it is had or the time is up; the caller must ask
    // ok() before touching a hive. Read takes it shared, Update exclusive. A flock lock belongs to
    // the open file and each StoreLock opens its own, so two in one process compete just as two
    // processes do.
    explicit StoreLock(bool exclusive) {
        auto path = DataRoot() / "registry.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error_ = path.string() + ": " + std::strerror(errno);
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        std::int64_t waitMs = g_lockWaitMs.load();
        // What is left of the budget shortens the wait: with a limit of 10000 ms and 300 ms left,
        // it ends after 300 ms. A budget of 0 still allows one try, since the time is looked at
        // only after a try has failed.
        if (const std::int64_t budget = g_lockBudgetMs.load(); budget >= 0)
            waitMs = std::min(waitMs, budget);
        const auto giveUp = start + std::chrono::milliseconds(waitMs);
        bool logged = false;
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
                Spend(start);
                return;
            }
            // A lock held elsewhere or a signal is a reason to try again; with any other error
            // waiting would not help.
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error_ = path.string() + ": " + std::strerror(errno);
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= giveUp) {
                const auto waited =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
                error_ = path.string() + " is held by another process (waited " +
                         std::to_string(waited) + " ms)";
                LogError("The registry lock %s is held by another process: given up after %lld ms",
                         path.c_str(), static_cast<long long>(waited));
                ++g_lockGiveUps;
                // A wait in vain is drawn from the budget too, so the next lock of the same
                // stretch does not wait the full time again.
                Spend(start);
                break;
            }
            // Said once per wait and only after the first second, so short waits leave no line in
            // the log.
            if (!logged && now - start >= kLockWaitLogged) {
                logged = true;
                LogInfo("Waiting for the registry lock %s, held by another process", path.c_str());
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(2 * pause, kLockPollMost);
        }
        ::close(fd_);
        // ok() and the destructor both go by fd_, so the closed descriptor must not stay in it.
        fd_ = -1;
    }
    ~StoreLock() {
        if (fd_ >= 0)
            ::close(fd_);  // closing drops the lock
    }
    bool ok() const { return fd_ >= 0; }
    // The time waited is taken from the budget of the stretch, when one is set.
    static void Spend(std::chrono::steady_clock::time_point start) {
        // Cut to whole milliseconds, so a lock had at once costs nothing.
        const std::int64_t waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
        std::int64_t budget = g_lockBudgetMs.load();
        // When another thread has changed the budget, the exchange fails and reloads it, so no
        // thread's wait is lost: 300 ms waited leave 700 of 1000. The result stops at 0 because a
        // negative value means that no budget is set; in that case the loop does not run at all.
        while (budget > 0 && waited > 0 &&
               !g_lockBudgetMs.compare_exchange_weak(budget,
                                                     std::max<std::int64_t>(0, budget - waited))) {
        }
    }
    // Why the lock was not had.
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

std::filesystem::path HivePath(Hive hive) {
    return DataFolder("registry") / (std::string(HiveTitle(hive)) + ".reg");
}

// A hive holds settings and registrations, never bulk data; a bigger file is not ours.
constexpr std::size_t kMaxHiveBytes = 16u << 20;

// Reads the hive file; a missing file is an empty hive.
bool LoadHive(Hive hive, RegistryTree& tree) {
    // Takes no lock itself: Read and Update hold it around this call.
    auto path = HivePath(hive);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        return Fail(path.string() + ": " + std::strerror(errno));
    }
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Kept before close, which may change errno.
            int err = errno;
            ::close(fd);
            return Fail(path.string() + ": " + std::strerror(err));
        }
        text.append(buf, static_cast<std::size_t>(n));
        // Checked after each piece, so a huge file is given up early instead of being read whole
        // into memory.
        if (text.size() > kMaxHiveBytes) {
            ::close(fd);
            return Fail(path.string() + ": larger than a hive may be");
        }
    }
    ::close(fd);
    std::string error;
    if (!tree.Parse(text, error))
        return Fail(path.string() + ": " + error);
    return true;
}

// write may take only a part of the text or be interrupted by a signal, so this goes on from where
// it stopped. After false, errno holds the reason.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the whole hive to a temporary file beside the registry folder and renames it over
// the hive file, so a reader never sees half a file.
bool StoreHive(Hive hive, const RegistryTree& tree) {
    auto target = HivePath(hive);
    std::string temp = (DataRoot() / ".registry-XXXXXX").string();
    // mkostemp replaces the X's in place with a name not yet in use, so temp holds the real name
    // afterwards.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return Fail(std::string("temporary file: ") + std::strerror(errno));
    std::string text = tree.Serialize(HiveTitle(hive));
    // The content is flushed to disk before the rename gives the file the hive's name, and a
    // failed step stops those after it.
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    int err = errno;
    // close stands first, so the descriptor is closed even when the writing failed.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0)
        return true;
    err = errno ? errno : err;
    ::unlink(temp.c_str());
    return Fail(target.string() + ": " + std::strerror(err));
}

// The shared lock lets readers in side by side but keeps an Update out while the file is read. It
// is dropped on return, so the tree is a copy that later changes do not reach.
bool Read(Hive hive, RegistryTree& tree) {
    StoreLock lock(false);
    if (!lock.ok())
        return Fail("registry lock: " + lock.error());
    return LoadHive(hive, tree);
}

}  // namespace

// One exclusive lock covers load, edit and store, so changes by two programs follow one another
// and neither undoes the other. When edit returns false nothing is written. The edit must work on
// the tree it is given: a Registry call from inside it that takes the lock would wait for the one
// held here until it gives up.
bool Registry::Update(Hive hive, const std::function<bool(RegistryTree&)>& edit) {
    StoreLock lock(true);
    if (!lock.ok())
        return Fail("registry lock: " + lock.error());
    RegistryTree tree;
    if (!LoadHive(hive, tree))
        return false;
    std::string before = tree.Serialize(HiveTitle(hive));
    if (!edit(tree))
        return false;
    // Compares texts made from the tree, so setting a value to what it already holds writes
    // nothing and leaves the file with its comments as it is. A new spelling of a value's name
    // does count as a change.
    if (tree.Serialize(HiveTitle(hive)) == before)
        return true;
    return StoreHive(hive, tree);
}

bool Registry::CreateKey(Hive hive, std::string_view path) {
    return Update(hive, [&](RegistryTree& t) { return t.CreateKey(path); });
}

// Holds for locks asked for from now on; a wait under way keeps the limit it began with.
void Registry::SetLockWait(std::chrono::milliseconds wait) {
    g_lockWaitMs = wait.count();
}

void Registry::BeginLockBudget(std::chrono::milliseconds budget) {
    // A negative budget becomes 0, since -1 stands for none. There is one budget for the process:
    // its threads draw on it together, and a new call replaces what was left.
    g_lockBudgetMs = std::max<std::int64_t>(0, budget.count());
}

void Registry::EndLockBudget() {
    g_lockBudgetMs = -1;
}

// For a caller waiting for another program that may itself be waiting for the lock: says whether
// to go on waiting. The time spent is drawn only while someone holds the lock. Without a budget,
// without a lock file or with the lock free, the answer is true and nothing is drawn.
bool Registry::DrawWhileLockHeld(std::chrono::milliseconds spent) {
    std::int64_t budget = g_lockBudgetMs.load();
    if (budget < 0)
        return true;
    const auto path = DataRoot() / "registry.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return true;
    // Any lock of another process keeps a writer out; ours is dropped at once.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (!held)
        return true;
    while (budget > 0 && !g_lockBudgetMs.compare_exchange_weak(
                             budget, std::max<std::int64_t>(0, budget - spent.count()))) {
    }
    // budget still has the amount from before the draw. Of 500 with 100 spent, 400 are left and
    // the wait goes on; of 100 with 100 spent nothing is left and it is given up.
    if (budget > spent.count())
        return true;
    LogError(
        "The registry lock %s is held by another process: given up waiting for a program "
        "that waits for it",
        path.c_str());
    ++g_lockGiveUps;
    return false;
}

std::uint64_t Registry::LockGiveUps() {
    return g_lockGiveUps.load();
}

// Takes the shared lock and drops it on return, without reading a hive.
bool Registry::CheckLock() {
    StoreLock lock(false);
    return lock.ok() || Fail("registry lock: " + lock.error());
}

// Reads and parses the hive only to learn whether that works. A missing file passes, as it counts
// as an empty hive.
bool Registry::CheckHive(Hive hive) {
    RegistryTree tree;
    return Read(hive, tree);
}

// False also when the hive cannot be read. Only then is LastError set; a key that is merely
// missing leaves it alone.
bool Registry::KeyExists(Hive hive, std::string_view path) {
    RegistryTree tree;
    return Read(hive, tree) && tree.KeyExists(path);
}

bool Registry::DeleteKey(Hive hive, std::string_view path) {
    return Update(hive, [&](RegistryTree& t) { return t.DeleteKey(path); });
}

// An empty list may mean no keys below, no such key or a hive that cannot be read.
std::vector<std::string> Registry::SubKeys(Hive hive, std::string_view path) {
    RegistryTree tree;
    if (!Read(hive, tree))
        return {};
    return tree.SubKeys(path);
}

std::vector<std::string> Registry::ValueNames(Hive hive, std::string_view path) {
    RegistryTree tree;
    if (!Read(hive, tree))
        return {};
    return tree.ValueNames(path);
}

// The typed setters end here, so each call is a locked load, edit and store of its own. Values
// that belong together should go through one Update, so that no reader sees only some of them.
bool Registry::SetValue(Hive hive, std::string_view path, std::string_view name,
                        const RegValue& value) {
    return Update(hive, [&](RegistryTree& t) { return t.SetValue(path, name, value); });
}

// Loads the hive at each call and so sees the latest stored value. HiveSettings is the cheaper way
// to read several.
std::optional<RegValue> Registry::GetValue(Hive hive, std::string_view path,
                                           std::string_view name) {
    RegistryTree tree;
    if (!Read(hive, tree))
        return std::nullopt;
    return tree.GetValue(path, name);
}

bool Registry::DeleteValue(Hive hive, std::string_view path, std::string_view name) {
    return Update(hive, [&](RegistryTree& t) { return t.DeleteValue(path, name); });
}

bool Registry::SetString(Hive hive, std::string_view path, std::string_view name,
                         std::string_view value) {
    return SetValue(hive, path, name, RegValue::String(std::string(value)));
}

bool Registry::SetDword(Hive hive, std::string_view path, std::string_view name,
                        std::uint32_t value) {
    return SetValue(hive, path, name, RegValue::Dword(value));
}

bool Registry::SetBinary(Hive hive, std::string_view path, std::string_view name,
                         std::vector<std::uint8_t> value) {
    return SetValue(hive, path, name, RegValue::Binary(std::move(value)));
}

// A value of another type gives nullopt just like a missing one, and nothing is converted.
// GetDword and GetBinary keep to the same rule.
std::optional<std::string> Registry::GetString(Hive hive, std::string_view path,
                                               std::string_view name) {
    auto v = GetValue(hive, path, name);
    if (!v || v->type != RegType::Sz)
        return std::nullopt;
    return v->text;
}

std::optional<std::uint32_t> Registry::GetDword(Hive hive, std::string_view path,
                                                std::string_view name) {
    auto v = GetValue(hive, path, name);
    if (!v || v->type != RegType::Dword)
        return std::nullopt;
    return v->dword;
}

std::optional<std::vector<std::uint8_t>> Registry::GetBinary(Hive hive, std::string_view path,
                                                             std::string_view name) {
    auto v = GetValue(hive, path, name);
    if (!v || v->type != RegType::Binary)
        return std::nullopt;
    return v->bytes;
}

// The bare file name, without the folder; HivePath builds its path from the same title.
std::string Registry::HiveFileName(Hive hive) {
    return std::string(HiveTitle(hive)) + ".reg";
}

std::string Registry::LastError() {
    return t_lastError;
}

// ---------------------------------------------------------------------------------------------
// Settings

namespace {

// A value as a message shows it: its type and, shortened, what it holds.
std::string DescribeValue(const RegValue& value) {
    // Counted in bytes of the text before quoting. Binary values show a quarter as many, 16 bytes,
    // since each takes three characters.
    constexpr std::size_t kShown = 64;
    char buf[32];
    switch (value.type) {
        case RegType::Sz: {
            std::string text = Quote(value.text.substr(0, kShown));
            // The dots go in before the closing quote, so they stand inside the quoted text.
            if (value.text.size() > kShown)
                text.insert(text.size() - 1, "...");
            return "the text " + text;
        }
        case RegType::Dword:
            std::snprintf(buf, sizeof buf, "dword:%08x", value.dword);
            return "the DWORD " + std::to_string(value.dword) + " (" + buf + ")";
        default: {
            std::string bytes = "hex:";
            for (std::size_t i = 0; i < value.bytes.size() && i < kShown / 4; ++i) {
                std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", value.bytes[i]);
                bytes += buf;
            }
            if (value.bytes.size() > kShown / 4)
                bytes += ",...";
            return "binary (" + bytes + ")";
        }
    }
}

// A rule's name as the engineer reads it: "COM#" is "COM" and a number, "*" any name.
std::string PatternText(std::string_view pattern) {
    if (pattern == "*")
        return "any name";
    if (pattern == "#")
        return "a number";
    if (!pattern.empty() && pattern.back() == '#')
        return Quote(pattern.substr(0, pattern.size() - 1)) + " and a number";
    return Quote(pattern);
}

// A text of decimal digits that a DWORD can hold.
std::optional<std::uint32_t> DecimalText(const std::string& text) {
    // Ten digits are enough for the largest DWORD, 4294967295, and cannot overflow the 64-bit sum.
    // 4294967296 gets through the loop and is refused by the check after it.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// Loads the hive once; later reads answer from this copy, take no lock and do not see changes
// stored since. When the hive cannot be read, the reason becomes the first problem and every
// setting looks absent, so callers must look at the problems before they trust a default.
HiveSettings::HiveSettings(Hive hive) : hive_(hive), file_(HivePath(hive).string()) {
    readable_ = Read(hive, tree_);
    if (!readable_) {
        problems_.push_back(t_lastError);
        tree_ = RegistryTree();  // nothing of a hive that does not read counts
    }
}

std::string HiveSettings::Where(std::string_view key, std::string_view name) const {
    std::string where = file_ + ": ";
    if (const int line = tree_.ValueLine(key, name); line > 0)
        where += "line " + std::to_string(line) + ": ";
    return where + (name.empty() ? std::string("@") : Quote(name)) + " in [" + std::string(key) +
           "]";
}

void HiveSettings::WrongType(std::string_view key, std::string_view name, const RegValue& value,
                             RegType wanted) {
    std::string text = Where(key, name) + " is " + DescribeValue(value);
    if (wanted == RegType::Dword) {
        text += ", not a DWORD";
        char buf[24];
        // A decimal number written as text is shown in the form it needs: for "8081" the message
        // adds that 8081 is written dword:00001f91. Other values get the general rule instead.
        if (auto number = value.type == RegType::Sz ? DecimalText(value.text) : std::nullopt) {
            std::snprintf(buf, sizeof buf, "dword:%08x", *number);
            text += " (" + std::to_string(*number) + " is written " + buf + ")";
        } else {
            text += " (written dword: and 1 to 8 hexadecimal digits)";
        }
    } else {
        text += ", not a text (written in double quotes)";
    }
    problems_.push_back(std::move(text));
}

// Asked before type and range, so a value given twice brings this one problem and no further ones
// about content that may not be the one meant.
bool HiveSettings::WrittenOnce(std::string_view key, std::string_view name) {
    const int earlier = tree_.RepeatedLine(key, name);
    if (earlier == 0)
        return true;
    problems_.push_back(Where(key, name) + " is given twice (also at line " +
                        std::to_string(earlier) + "): which one holds is not clear");
    return false;
}

// An absent value gives the fallback silently. One given twice, of another type or out of range
// gives the fallback as well, but records a problem, so the number alone does not tell whether the
// setting was usable. Both bounds belong to the range: with 1 to 65535, 65535 is taken and 65536
// refused.
std::uint32_t HiveSettings::Dword(std::string_view key, std::string_view name,
                                  std::uint32_t fallback, std::uint32_t least, std::uint32_t most) {
    auto value = tree_.GetValue(key, name);
    if (!value)
        return fallback;
    if (!WrittenOnce(key, name))
        return fallback;
    if (value->type != RegType::Dword) {
        WrongType(key, name, *value, RegType::Dword);
        return fallback;
    }
    if (value->dword < least || value->dword > most) {
        problems_.push_back(Where(key, name) + " is " + std::to_string(value->dword) +
                            ", outside its range " + std::to_string(least) + " to " +
                            std::to_string(most));
        return fallback;
    }
    return value->dword;
}

// nullopt without a new problem means that the value is absent, with one that it cannot be used.
// An empty text is a value and is returned as such.
std::optional<std::string> HiveSettings::Text(std::string_view key, std::string_view name) {
    auto value = tree_.GetValue(key, name);
    if (!value)
        return std::nullopt;
    if (!WrittenOnce(key, name))
        return std::nullopt;
    if (value->type != RegType::Sz) {
        WrongType(key, name, *value, RegType::Sz);
        return std::nullopt;
    }
    return value->text;
}

std::uint32_t HiveSettings::Dword(const SettingRule& rule) {
    return Dword(rule, rule.fallback);
}

// Lets a caller bring its own default while key, name and range come from the rule. The fallback
// itself is not held against the range.
std::uint32_t HiveSettings::Dword(const SettingRule& rule, std::uint32_t fallback) {
    return Dword(rule.key, rule.name, fallback, rule.least, rule.most);
}

// Looks the rule's key and name up literally. A rule with "#" or "*" needs the form below, with
// the key and name actually meant, such as a line's key ending in Lines\3.
std::optional<std::string> HiveSettings::Text(const SettingRule& rule) {
    return Text(rule, rule.key, rule.name);
}

// Takes only the demand on the text from the rule. An absent value or one already reported returns
// first, so a value never gets two problems here.
std::optional<std::string> HiveSettings::Text(const SettingRule& rule, std::string_view key,
                                              std::string_view name) {
    std::optional<std::string> text = Text(key, name);
    if (!text)
        return std::nullopt;
    if (const std::string why = rule.TextProblem(*text); !why.empty()) {
        Refuse(key, name, "is " + Quote(*text) + ": " + why);
        return std::nullopt;
    }
    return text;
}

// Called for the problems that the reading records; the value itself is dropped. Key and name are
// those found in the hive, not the rule's patterns.
void HiveSettings::ReadByRule(const SettingRule& rule, const std::string& key,
                              const std::string& name) {
    if (rule.type == RegType::Dword)
        Dword(key, name, rule.fallback, rule.least, rule.most);
    else
        Text(rule, key, name);
}

// Goes down from key and reports names that no rule knows. known says that a rule has its value in
// this very key, above that a rule's key lies deeper. A key that is neither is reported once, and
// nothing below it is looked at.
void HiveSettings::CheckNames(std::span<const SettingRule> rules, const std::string& key) {
    bool known = false, above = false;
    for (const SettingRule& rule : rules) {
        known = known || (rule.hive == hive_ && rule.NamesKey(key));
        above = above || (rule.hive == hive_ && rule.LiesBelow(key));
    }
    const std::string file = file_ + ": ";
    if (!known && !above) {
        // The keys a program reads beside it, for the engineer to find the one meant.
        const std::size_t depth =
            static_cast<std::size_t>(std::count(key.begin(), key.end(), '\\'));
        const std::size_t cut = key.rfind('\\');
        const std::string parent = cut == std::string::npos ? std::string() : key.substr(0, cut);
        std::vector<std::string> names;
        // Takes from each rule below the same parent the name at this key's level. For
        // SOFTWARE\Quorvix\Telefony depth is 2, so two names are cut from
        // SOFTWARE\Quorvix\Telephony\Lines\# and Telephony is left. LiesBelow makes sure that the
        // rule has more names than are cut.
        for (const SettingRule& rule : rules) {
            if (rule.hive != hive_ || !rule.LiesBelow(parent))
                continue;
            std::string_view rest = rule.key;
            for (std::size_t i = 0; i < depth; ++i)
                rest.remove_prefix(rest.find('\\') + 1);
            const std::string name(rest.substr(0, rest.find('\\')));
            // Several rules share a key, so its name is listed once.
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
        std::string near;
        for (const std::string& name : names)
            near += (near.empty() ? "" : ", ") + PatternText(name);
        std::string text = file;
        if (const int line = tree_.KeyLine(key); line > 0)
            text += "line " + std::to_string(line) + ": ";
        problems_.push_back(text + "[" + key + "] is the key of no setting" +
                            (near.empty() ? std::string() : " (beside it: " + near + ")"));
        return;
    }
    for (const std::string& name : tree_.ValueNames(key)) {
        bool named = false;
        for (const SettingRule& rule : rules)
            named = named || (rule.hive == hive_ && rule.Names(key, name));
        if (named)
            continue;
        // Names what the key does take, to help with a misspelling: "Prot" in a key whose rules
        // name only "Port" is answered with "Port". It stays empty when only deeper keys hold
        // settings.
        std::string holds;
        for (const SettingRule& rule : rules)
            if (rule.hive == hive_ && rule.NamesKey(key))
                holds += (holds.empty() ? "" : ", ") + PatternText(rule.name);
        problems_.push_back(Where(key, name) + " is the name of no setting" +
                            (holds.empty() ? std::string(": this key holds none")
                                           : " (this key holds " + holds + ")"));
    }
    for (const std::string& sub : tree_.SubKeys(key))
        CheckNames(rules, key + "\\" + sub);
}

// Works in two passes. The first reads every value in the hive that a rule names, which reports
// wrong types, ranges and repeats. The second looks for unknown names, but only from root down;
// keys elsewhere in the hive may hold what no rule covers. A hive that could not be read is empty
// here and adds nothing to its first problem.
void HiveSettings::CheckAll(std::span<const SettingRule> rules, std::string_view root) {
    // Every key of the hive, every value in it: what a rule names is read by that rule.
    std::vector<std::string> keys;
    for (const std::string& top : tree_.SubKeys(""))
        keys.push_back(top);
    // The list grows while it is walked: each key appends those directly below it, until none are
    // left. It goes by index because an append may move the elements and would break iterators.
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (const std::string& sub : tree_.SubKeys(keys[i]))
            keys.push_back(keys[i] + "\\" + sub);
    for (const std::string& key : keys)
        for (const std::string& name : tree_.ValueNames(key))
            for (const SettingRule& rule : rules)
                if (rule.hive == hive_ && rule.Names(key, name)) {
                    // The first rule that fits reads the value; a second one would report the same
                    // problem again.
                    ReadByRule(rule, key, name);
                    break;
                }
    if (tree_.KeyExists(root))
        CheckNames(rules, std::string(root));
}

// Joins the problems with "; " into one line; empty when there are none.
std::string HiveSettings::ProblemText() const {
    std::string text;
    for (const std::string& problem : problems_)
        text += (text.empty() ? "" : "; ") + problem;
    return text;
}

bool HiveSettings::KeyExists(std::string_view key) const {
    return tree_.KeyExists(key);
}

std::vector<std::string> HiveSettings::SubKeys(std::string_view key) const {
    return tree_.SubKeys(key);
}

std::vector<std::string> HiveSettings::ValueNames(std::string_view key) const {
    return tree_.ValueNames(key);
}

// Lets a caller refuse a value for a reason of its own, in the same form as the other problems.
// why carries on the sentence after name and key, as in "is ...".
void HiveSettings::Refuse(std::string_view key, std::string_view name, const std::string& why) {
    problems_.push_back(Where(key, name) + " " + why);
}

}  // namespace platform
