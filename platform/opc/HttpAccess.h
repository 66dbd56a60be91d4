#pragma once
// Who may use the XML-DA endpoint: users with salted slow password hashes and their rights,
// what a client without credentials may do, the client networks let in, and the certificate
// and key that make the endpoint speak HTTPS. The settings live in the registry store below
// the XML-DA key; passwords are never stored, only yescrypt hashes (libcrypt).

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class HiveSettings;
}

namespace platform::opc {

// What a caller may do: None is refused with 401; Read serves everything but Write, whose
// items are refused one by one (E_ACCESS_DENIED); Write serves all.
enum class Right { None, Read, Write };
const char* RightName(Right right);  // "none", "read", "write"
bool ParseRight(std::string_view text, Right& right);

struct HttpUser {
    std::string name;
    std::string hash;  // crypt(3) form, "$y$..."
    Right right = Right::Read;
};

// An address with a prefix length ("192.168.10.0/24", "10.1.2.3", "fd00::/8").
struct Network {
    int family = AF_INET;
    unsigned char bytes[16] = {};
    unsigned prefix = 32;
    bool Contains(const sockaddr* address) const;
};
// A list separated by commas or blanks; false with the reason for the first bad entry.
bool ParseNetworks(std::string_view text, std::vector<Network>& out, std::string& error);

struct HttpAccess {
    std::vector<HttpUser> users;
    Right anonymous = Right::Write;  // a client without credentials
    bool anonymousSet = false;       // the setting names it (else the default from the users)
    std::vector<Network> allowed;    // client networks let in; empty: every address
    std::string certificateFile;     // PEM; with the key file the endpoint speaks HTTPS
    std::string keyFile;
    // Told of failed logins (paced; never the password).
    std::function<void(const std::string& line)> report;
    // Reads the users again (false when they cannot be read now): when set with the file that
    // holds them, a running endpoint watches that file and takes a change of the users at once.
    std::function<bool(std::vector<HttpUser>& users)> readUsers;
    std::string usersFile;

    bool Tls() const { return !certificateFile.empty() || !keyFile.empty(); }
    const HttpUser* Find(std::string_view name) const;
};

// A fresh salted yescrypt hash of the password; empty when libcrypt fails.
std::string HashPassword(const std::string& password);
// Whether the password matches the hash (constant-time comparison of the results).
bool VerifyPassword(const std::string& password, const std::string& hash);
// A user name a client can send in Basic credentials and the store can keep.
bool ValidUserName(std::string_view name);

// "127.0.0.1", "127.x.y.z", "::1", "localhost": the machine itself.
bool IsLoopbackAddress(const std::string& address);
bool IsLoopback(const sockaddr* address);

// Reads the certificate and key: false with the reason when a file is missing, unreadable,
// or the key is readable or writable by others, writable by its group, or lies (or is named
// through a link that lies) in a folder its group or others may write.
bool LoadTlsFiles(const HttpAccess& access, std::string& certificate, std::string& key,
                  std::string& error);
// The same, and the certificate and key checked to belong together (PEM).
bool LoadTlsPair(const HttpAccess& access, std::string& certificate, std::string& key,
                 std::string& error);

// Why serving on `address` with these settings is refused (empty when it is not): another
// address than the machine's own needs users or an explicit anonymous setting, a key needs a
// certificate. `warnings` gets what the log should say about it.
std::string CheckExposure(const std::string& address, const HttpAccess& access,
                          std::vector<std::string>& warnings);

// The settings below <key> of the machine hive: "AnonymousAccess", "AllowedClients",
// "Certificate", "PrivateKey", and the users as values of <key>\Users ("read $y$..."). A value
// that cannot be used is named among the settings' problems.
void ReadAccess(HiveSettings& settings, const std::string& key, HttpAccess& access);
// The user store: add or change (a new salt every time), remove, list.
bool StoreUser(const std::string& key, const std::string& name, const std::string& password,
               Right right, std::string& error);
bool RemoveUser(const std::string& key, const std::string& name, std::string& error);
std::vector<HttpUser> ListUsers(const std::string& key);

}  // namespace platform::opc
