/*
 * Reads the XML-DA access settings and users from the machine hive into an HttpAccess, changes the
 * stored users, and holds the checks made with them: networks, passwords, loopback addresses and
 * the TLS files. ReadAccess and ListUsers both take a user's value through ParseUser, and
 * StoreUser writes the form ParseUser expects, so the two must change together. LoadTlsPair builds
 * on LoadTlsFiles, which judges the key file's mode and folders before it reads the key or the
 * certificate. The functions share no state in memory; what lasts between calls is in the hive.
 */
#include "platform/opc/HttpAccess.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/DataRoot.h"
#include "platform/registry/Registry.h"
#include "platform/text/NoCase.h"

namespace platform::opc {

namespace {

// In bytes; the messages in ParseUser and StoreUser spell the 64 out and must follow a change
// here.
constexpr std::size_t kMaxName = 64;
// Applied when hashing and when verifying, so an overlong password is turned down before the slow
// hash runs.
constexpr std::size_t kMaxPassword = 1024;
// The error text in ReadSmallFile names this limit as 1 MiB.
constexpr std::size_t kMaxPemBytes = 1024 * 1024;

const char* const kUsersSubkey = "\\Users";

// The machine hive holds the XML-DA settings.
constexpr Hive kHive = Hive::LocalMachine;

// Replaces out with the whole file, read in pieces of up to 8 KiB. The size is counted while
// reading, so it holds for what was really read; an empty file counts as a failure.
bool ReadSmallFile(const std::string& path, std::string& out, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    out.clear();
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal can interrupt a read before any byte arrives; without the retry that would pass
        // for the end of the file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
        // Tested after the append: a file of exactly 1,048,576 bytes passes, one byte more fails.
        if (out.size() > kMaxPemBytes) {
            ::close(fd);
            error = path + ": larger than 1 MiB";
            return false;
        }
    }
    ::close(fd);
    if (out.empty()) {
        error = path + ": empty";
        return false;
    }
    return true;
}

// A folder only its owner may change, who is this program's user or root. Above the key's own
// folder a shared one of root's with the sticky bit (/tmp) passes too: nobody else may rename
// or remove what lies in it.
bool SafeFolder(const std::string& folder, bool above) {
    struct stat dir {};
    // stat follows links, so the folder behind a link is judged. The owner matters before the
    // mode, because an owner can change the mode whenever it likes. A folder that cannot be
    // examined fails too.
    if (::stat(folder.c_str(), &dir) != 0 || (dir.st_uid != 0 && dir.st_uid != ::geteuid()))
        return false;
    // Mode 0755 is accepted here; 0775 and 1777 go on to the sticky-bit test below.
    if (!(dir.st_mode & (S_IWGRP | S_IWOTH)))
        return true;
    return above && dir.st_uid == 0 && (dir.st_mode & S_ISVTX);
}

// The folder and every folder above it, both as named and as its links resolve: whoever may
// change one of them may put another folder, and so another key, in place of the next.
bool SafeFolderChain(const std::filesystem::path& folder, std::string& unsafe) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path named = fs::absolute(folder, ec);
    const fs::path real = fs::canonical(folder, ec);
    // absolute keeps links as they are named and canonical resolves them; either one leaves an
    // empty path when it fails, which is why ec needs no test of its own.
    if (named.empty() || real.empty()) {
        unsafe = folder.string();
        return false;
    }
    // The two walks differ when a link is on the way: with /srv/tls linking to /data/tls, the
    // first checks /srv/tls, /srv and /, the second /data/tls, /data and /.
    for (const fs::path& start : {named.lexically_normal(), real}) {
        bool above = false;
        // above is false for the starting folder alone, so a key directly in /tmp fails while one
        // in /tmp/own/ can pass with /tmp as a folder above it.
        for (fs::path at = start;; at = at.parent_path(), above = true) {
            if (!SafeFolder(at.string(), above)) {
                unsafe = at.string();
                return false;
            }
            // The root is checked before the walk stops. Its parent is itself, so without this
            // test the loop would not end.
            if (at == at.root_path() || at.parent_path() == at)
                break;
        }
    }
    return true;
}

// Whoever may write a folder on the way to the key may put another key in its place: the folder
// of the path as named, and the folder of every link it leads through, down to the file itself,
// must be writable by their owner alone, who is this program's user or root, and so must the
// folders above them. False with the folder that is not (empty when the way cannot be followed).
bool SafeKeyPlace(const std::string& path, std::string& unsafe) {
    namespace fs = std::filesystem;
    fs::path at(path);
    // The bound ends a circle of links, which would otherwise be followed forever; running out of
    // hops counts as a way that cannot be followed.
    for (int hops = 0; hops < 40; ++hops) {
        const fs::path parent = at.parent_path();
        // A bare file name has an empty parent and means the current folder.
        if (!SafeFolderChain(parent.empty() ? fs::path(".") : parent, unsafe))
            return false;
        struct stat link {};
        // lstat looks at the link itself; stat would jump to the final file and the folders of the
        // links between would go unchecked.
        if (::lstat(at.c_str(), &link) != 0) {
            unsafe.clear();
            return false;
        }
        if (!S_ISLNK(link.st_mode))
            return true;
        std::error_code ec;
        const fs::path target = fs::read_symlink(at, ec);
        if (ec) {
            unsafe.clear();
            return false;
        }
        // A relative target counts from the folder of its link: /etc/tls/key.pem pointing to
        // ../keys/a.pem goes on as /etc/tls/../keys/a.pem.
        at = target.is_absolute() ? target : parent / target;
    }
    unsafe.clear();
    return false;
}

}  // namespace

// These words are also what StoreUser writes into the hive, so changing one makes stored users
// unreadable to ParseRight.
const char* RightName(Right right) {
    switch (right) {
        case Right::None:
            return "none";
        case Right::Read:
            return "read";
        case Right::Write:
            return "write";
    }
    // Reached only by a value outside the enum.
    return "none";
}

// Leaves right untouched when no word matches; ReadAccess relies on this to keep its default after
// a bad setting.
bool ParseRight(std::string_view text, Right& right) {
    for (Right r : {Right::None, Right::Read, Right::Write})
        if (platform::text::EqualsNoCase(text, RightName(r))) {
            right = r;
            return true;
        }
    return false;
}

// Compares addresses in network byte order, first the whole bytes of the prefix, then its
// remaining bits. A null address or one of another family is in no network.
bool Network::Contains(const sockaddr* address) const {
    if (!address)
        return false;
    const unsigned char* a = nullptr;
    int fam = address->sa_family;
    if (fam == AF_INET) {
        a = reinterpret_cast<const unsigned char*>(
            &reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    } else if (fam == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        a = reinterpret_cast<const unsigned char*>(&in6);
        // A dual-stack socket reports an IPv4 client as ::ffff:a.b.c.d. Its last four bytes are
        // the IPv4 address, the same form to which ParseNetworks reduces such an entry.
        if (IN6_IS_ADDR_V4MAPPED(&in6)) {
            a += 12;
            fam = AF_INET;
        }
    }
    if (!a || fam != family)
        return false;
    const unsigned whole = prefix / 8;
    if (std::memcmp(a, bytes, whole) != 0)
        return false;
    const unsigned rest = prefix % 8;
    // Needed for full-length prefixes too: at /32 or /128 the index whole would lie just past the
    // address.
    if (rest == 0)
        return true;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[whole] & mask) == (bytes[whole] & mask);
}

// Replaces out; a text that is empty or holds only separators gives true and an empty list.
bool ParseNetworks(std::string_view text, std::vector<Network>& out, std::string& error) {
    out.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of(", \t", at);
        const std::string entry(text.substr(at, end == std::string_view::npos ? end : end - at));
        // Steps over one separator at a time, so a comma followed by a blank yields an empty
        // entry, which is skipped.
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (entry.empty())
            continue;
        Network n;
        const std::size_t slash = entry.find('/');
        const std::string host = entry.substr(0, slash);
        // Without a slash the full prefix set here stays, so a plain address is a network of one.
        // It is also the upper limit for a written prefix.
        if (::inet_pton(AF_INET, host.c_str(), n.bytes) == 1) {
            n.family = AF_INET;
            n.prefix = 32;
        } else if (::inet_pton(AF_INET6, host.c_str(), n.bytes) == 1) {
            n.family = AF_INET6;
            n.prefix = 128;
        } else {
            error = "\"" + entry + "\" is no network";
            return false;
        }
        if (slash != std::string::npos) {
            const std::string bits = entry.substr(slash + 1);
            const unsigned most = n.prefix;
            // The tests run in this order so that stoul sees only one to three digits and cannot
            // throw. For IPv4, /0 and /32 pass and /33 is refused.
            if (bits.empty() || bits.size() > 3 ||
                bits.find_first_not_of("0123456789") != std::string::npos ||
                static_cast<unsigned>(std::stoul(bits)) > most) {
                error = "\"" + entry + "\" has no valid prefix length";
                return false;
            }
            n.prefix = static_cast<unsigned>(std::stoul(bits));
        }
        // "::ffff:10.1.2.3" is the IPv4 address, as a client's address is compared.
        if (n.family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(reinterpret_cast<in6_addr*>(n.bytes))) {
            // The first 96 bits are the fixed mapped part; a shorter prefix would also cover
            // addresses with no IPv4 form.
            if (n.prefix < 96) {
                error = "\"" + entry + "\" reaches past the IPv4-mapped addresses";
                return false;
            }
            std::memmove(n.bytes, n.bytes + 12, 4);
            std::memset(n.bytes + 4, 0, 12);
            n.family = AF_INET;
            n.prefix -= 96;
        }
        out.push_back(n);
    }
    return true;
}

// The pointer leads into users and is good only until that vector changes. Null when nobody has
// the name; the first wins if two names differ only in case.
const HttpUser* HttpAccess::Find(std::string_view name) const {
    for (const HttpUser& u : users)
        if (platform::text::EqualsNoCase(u.name, name))
            return &u;
    return nullptr;
}

std::string HashPassword(const std::string& password) {
    if (password.size() > kMaxPassword)
        return {};
    // A setting with a fresh random salt and libcrypt's default cost for yescrypt.
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // With a null pointer for the random bytes, libcrypt draws the salt from the system itself.
    if (!::crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting))
        return {};
    // crypt_data is tens of kilobytes, so it goes on the heap. Having one per call also lets
    // several threads hash at once, and hash points into it, so the result is copied out before it
    // is freed.
    auto data = std::make_unique<crypt_data>();
    const char* hash = ::crypt_rn(password.c_str(), setting, data.get(), sizeof *data);
    // libcrypt can report failure by a string beginning with an asterisk as well as by null.
    if (!hash || hash[0] == '*')
        return {};
    return hash;
}

bool VerifyPassword(const std::string& password, const std::string& hash) {
    // Only the dollar form of crypt hashes is accepted, and the cheap tests come before the costly
    // hashing.
    if (hash.empty() || password.size() > kMaxPassword || hash[0] != '$')
        return false;
    auto data = std::make_unique<crypt_data>();
    // The stored hash serves as the setting: it carries the method, cost and salt, so the right
    // password reproduces it exactly.
    const char* got = ::crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
    if (!got || got[0] == '*' || std::strlen(got) != hash.size())
        return false;
    // Gathers the differences of all bytes instead of stopping at the first, so the time taken
    // does not tell how much matched. The equal lengths tested above keep both indexes in range.
    unsigned char differ = 0;
    for (std::size_t k = 0; k < hash.size(); ++k)
        differ |= static_cast<unsigned char>(got[k] ^ hash[k]);
    return differ == 0;
}

// The permitted set leaves out the colon, which ends the name in Basic credentials, and the blank.
// The explicit ranges do not depend on the locale and refuse bytes outside ASCII.
bool ValidUserName(std::string_view name) {
    if (name.empty() || name.size() > kMaxName)
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '@';
        if (!ok)
            return false;
    }
    return true;
}

// For an address as written in the settings. Host names other than localhost are not resolved and
// count as the network.
bool IsLoopbackAddress(const std::string& address) {
    if (platform::text::EqualsNoCase(address, "localhost"))
        return true;
    unsigned char b[16];
    if (::inet_pton(AF_INET, address.c_str(), b) == 1)
        return b[0] == 127;
    in6_addr a6{};
    if (::inet_pton(AF_INET6, address.c_str(), &a6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&a6) ||
               (IN6_IS_ADDR_V4MAPPED(&a6) && reinterpret_cast<unsigned char*>(&a6)[12] == 127);
    return false;
}

// The same rule for a connected client's address; the endpoint uses it to decide whether
// credentials may come over plain HTTP. The bytes are in network order, so the first one is the
// 127 on any machine.
bool IsLoopback(const sockaddr* address) {
    if (!address)
        return false;
    if (address->sa_family == AF_INET)
        return reinterpret_cast<const unsigned char*>(
                   &reinterpret_cast<const sockaddr_in*>(address)->sin_addr)[0] == 127;
    if (address->sa_family == AF_INET6) {
        const auto& a6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&a6) ||
               (IN6_IS_ADDR_V4MAPPED(&a6) &&
                reinterpret_cast<const unsigned char*>(&a6)[12] == 127);
    }
    return false;
}

bool LoadTlsFiles(const HttpAccess& access, std::string& certificate, std::string& key,
                  std::string& error) {
    // Tls() is true when just one of the two is set, so half a configuration ends here with an
    // error instead of falling back to plain HTTP.
    if (access.certificateFile.empty() || access.keyFile.empty()) {
        error =
            "HTTPS needs both a certificate (\"Certificate\") and its private key "
            "(\"PrivateKey\")";
        return false;
    }
    struct stat st {};
    if (::stat(access.keyFile.c_str(), &st) != 0) {
        error = "the private key " + access.keyFile + ": " + std::strerror(errno);
        return false;
    }
    // Opening a FIFO, for one, could wait for a writer without end.
    if (!S_ISREG(st.st_mode)) {
        error = "the private key " + access.keyFile + " is no regular file";
        return false;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    // Reading by the group is allowed: 0640 passes this test and the next, 0644 stops here, and
    // 0620 stops at the next.
    if (st.st_mode & (S_IROTH | S_IWOTH)) {
        error = "the private key " + access.keyFile + " is readable or writable by others (mode " +
                mode + "): chmod o-rw it";
        return false;
    }
    // Whoever may write the key, or replace it in its folder, may serve in our name.
    if (st.st_mode & S_IWGRP) {
        error = "the private key " + access.keyFile + " is writable by its group (mode " + mode +
                "): chmod g-w it";
        return false;
    }
    // folder stays empty when the way to the key could not be followed, and the message then names
    // none.
    if (std::string folder; !SafeKeyPlace(access.keyFile, folder)) {
        error = "the private key " + access.keyFile + " lies in or under a folder" +
                (folder.empty() ? std::string() : " (" + folder + ")") +
                " that its group or others may write, or another user owns: move it to a folder "
                "of its own";
        return false;
    }
    std::string why;
    if (!ReadSmallFile(access.keyFile, key, why)) {
        error = "the private key cannot be read: " + why;
        return false;
    }
    if (!ReadSmallFile(access.certificateFile, certificate, why)) {
        error = "the certificate cannot be read: " + why;
        return false;
    }
    return true;
}

// The credentials exist only to let GnuTLS try the pair and are thrown away; the caller gets the
// PEM texts and hands them to the server itself.
bool LoadTlsPair(const HttpAccess& access, std::string& certificate, std::string& key,
                 std::string& error) {
    if (!LoadTlsFiles(access, certificate, key, error))
        return false;
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) != GNUTLS_E_SUCCESS) {
        error = "TLS cannot be set up";
        return false;
    }
    // The datums point into the two strings without copying. ReadSmallFile's limit keeps both
    // sizes well within unsigned.
    const gnutls_datum_t c{reinterpret_cast<unsigned char*>(certificate.data()),
                           static_cast<unsigned>(certificate.size())};
    const gnutls_datum_t k{reinterpret_cast<unsigned char*>(key.data()),
                           static_cast<unsigned>(key.size())};
    const int rc = gnutls_certificate_set_x509_key_mem(credentials, &c, &k, GNUTLS_X509_FMT_PEM);
    // Freed before rc is examined, so success and failure both release it.
    gnutls_certificate_free_credentials(credentials);
    if (rc < 0) {
        error = "the certificate " + access.certificateFile + " and the key " + access.keyFile +
                " cannot be used: " + gnutls_strerror(rc);
        return false;
    }
    return true;
}

// A loopback address passes without warnings. Otherwise a returned text means do not serve, while
// warnings leave serving allowed.
std::string CheckExposure(const std::string& address, const HttpAccess& access,
                          std::vector<std::string>& warnings) {
    if (IsLoopbackAddress(address))
        return {};
    // With no users and no setting, ReadAccess leaves anonymous at Write, which this refuses to
    // put on the network by default. An explicit "write" gets through with a warning.
    if (access.users.empty() && !access.anonymousSet)
        return "XML-DA on " + address +
               " would let anyone who reaches it read and write: add users (QuorvixUser add NAME "
               "read|write) or set \"AnonymousAccess\", or leave \"ListenAddress\" empty to "
               "serve this machine only";
    if (access.anonymous == Right::Write)
        warnings.push_back("XML-DA on " + address +
                           ": anonymous clients may write to the PLCs from the network");
    else if (access.anonymous == Right::Read)
        warnings.push_back("XML-DA on " + address +
                           ": anonymous clients may read from the network");
    if (!access.users.empty() && !access.Tls())
        warnings.push_back("XML-DA on " + address +
                           " without HTTPS: users log in from this machine only (credentials "
                           "are refused over plain HTTP from the network)");
    return {};
}

namespace {

// One value of the users' key: "read $y$..." or "write $y$...", a line a text editor shows
// whole. False with the reason when it is none.
bool ParseUser(const std::string& name, const std::string& text, HttpUser& user, std::string& why) {
    if (!ValidUserName(name)) {
        why = "names no user: a user name is 1 to 64 letters, digits and . _ - @";
        return false;
    }
    const std::size_t blank = text.find(' ');
    user.name = name;
    // The missing blank must be tested first, since npos plus 1 wraps to 0. In "read $y$x" the
    // blank is at 4, the right is the four characters before it and the hash starts at 5.
    if (blank == std::string::npos || !ParseRight(text.substr(0, blank), user.right) ||
        user.right == Right::None || blank + 1 == text.size()) {
        why =
            "is no user's entry: \"read\" or \"write\", a blank and the password's hash "
            "(QuorvixUser add NAME read|write makes one)";
        return false;
    }
    user.hash = text.substr(blank + 1);
    return true;
}

}  // namespace

void ReadAccess(HiveSettings& settings, const std::string& key, HttpAccess& access) {
    // Everything is reset, including the report callback, so a caller sets that after this call.
    access = HttpAccess{};
    const std::string usersKey = key + kUsersSubkey;
    for (const std::string& name : settings.ValueNames(usersKey)) {
        const auto text = settings.Text(usersKey, name);
        if (!text)
            continue;  // no text: named by the getter
        HttpUser u;
        std::string why;
        if (ParseUser(name, *text, u, why))
            access.users.push_back(std::move(u));
        else
            settings.Refuse(usersKey, name, why);
    }
    // A hive that does not parse (being mended by hand) leaves the users as they were.
    access.readUsers = [key](std::vector<HttpUser>& users) {
        // Runs long after ReadAccess has returned, so it holds its own copy of key and reads
        // through ListUsers instead of settings. On false, users is not touched.
        if (!Registry::CheckHive(kHive))
            return false;
        users = ListUsers(key);
        return true;
    };
    access.usersFile = (DataFolder("registry") / Registry::HiveFileName(kHive)).string();
    // Must follow the loop above, as the default depends on the users accepted there: Write with
    // none, None with at least one. anonymousSet stays false, which tells CheckExposure that this
    // was not chosen.
    access.anonymous = access.users.empty() ? Right::Write : Right::None;
    if (const std::string v = settings.Text(key, "AnonymousAccess").value_or(""); !v.empty()) {
        if (ParseRight(v, access.anonymous))
            access.anonymousSet = true;
        else
            settings.Refuse(key, "AnonymousAccess", "is \"" + v + "\": none, read or write");
    }
    if (const std::string v = settings.Text(key, "AllowedClients").value_or(""); !v.empty()) {
        std::string why;
        if (!ParseNetworks(v, access.allowed, why))
            settings.Refuse(key, "AllowedClients", "is \"" + v + "\": " + why);
    }
    // A missing value becomes an empty name; with both empty, Tls() is false and the endpoint
    // speaks plain HTTP.
    access.certificateFile = settings.Text(key, "Certificate").value_or("");
    access.keyFile = settings.Text(key, "PrivateKey").value_or("");
}

// Reads the hive directly and passes over entries that do not parse without a word, where
// ReadAccess names them among the settings' problems.
std::vector<HttpUser> ListUsers(const std::string& key) {
    std::vector<HttpUser> users;
    const std::string path = key + kUsersSubkey;
    for (const std::string& name : Registry::ValueNames(kHive, path)) {
        auto v = Registry::GetString(kHive, path, name);
        HttpUser u;
        std::string why;
        if (v && ParseUser(name, *v, u, why))
            users.push_back(std::move(u));
    }
    return users;
}

bool StoreUser(const std::string& key, const std::string& name, const std::string& password,
               Right right, std::string& error) {
    if (!ValidUserName(name)) {
        error = "a user name is 1 to 64 letters, digits and . _ - @";
        return false;
    }
    if (right == Right::None) {
        error = "a user reads or writes";
        return false;
    }
    if (password.empty() || password.size() > kMaxPassword) {
        error = "a password is 1 to 1024 bytes";
        return false;
    }
    // Hashed before the store is touched, so a failure here leaves the existing user as it was.
    const std::string hash = HashPassword(password);
    if (hash.empty()) {
        error = "the password cannot be hashed";
        return false;
    }
    const std::string path = key + kUsersSubkey;
    // A name differing only in case is the same user.
    for (const std::string& old : Registry::ValueNames(kHive, path))
        if (platform::text::EqualsNoCase(old, name) && old != name)
            Registry::DeleteValue(kHive, path, old);
    // Writes the right, one blank and the hash, as ParseUser reads them. An existing value of the
    // same name is replaced, which is how a password or right is changed.
    if (!Registry::SetString(kHive, path, name, std::string(RightName(right)) + " " + hash)) {
        error = Registry::LastError();
        return false;
    }
    return true;
}

bool RemoveUser(const std::string& key, const std::string& name, std::string& error) {
    const std::string path = key + kUsersSubkey;
    for (const std::string& old : Registry::ValueNames(kHive, path))
        if (platform::text::EqualsNoCase(old, name)) {
            // Deletes under the stored spelling, which may differ in case from the name given.
            if (!Registry::DeleteValue(kHive, path, old)) {
                error = Registry::LastError();
                return false;
            }
            return true;
        }
    error = "no user \"" + name + "\"";
    return false;
}

}  // namespace platform::opc
