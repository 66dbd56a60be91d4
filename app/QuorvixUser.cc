// QuorvixUser: adds, changes, removes and lists the users of Quorvix's XML-DA endpoint in the
// registry store of the data root. A password is read from standard input (without echo on a
// terminal), never from the command line, and only its salted hash is stored.

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/DataRoot.h"
#include "platform/opc/HttpAccess.h"
#include "platform/registry/Registry.h"
#include "server/ServerMain.h"

namespace {

constexpr const char* kUsage =
    "usage: QuorvixUser add NAME read|write   add a user or change its password and right\n"
    "                                         (the password from standard input)\n"
    "       QuorvixUser remove NAME           remove a user\n"
    "       QuorvixUser list                  the users and their rights\n"
    "       QuorvixUser --help | --version\n"
    "The users live in the registry store of the data root ($QUORVIX_ROOT, else\n"
    "~/.local/share/quorvix). A running Quorvix takes a change within a few seconds, on open\n"
    "connections too: a removed user, an old password or a right taken away is refused from\n"
    "then on.\n";

// One line of standard input; on a terminal the typed characters are not shown.
bool ReadSecret(const char* prompt, std::string& out) {
    // Input from a pipe or file gets no prompt and no terminal calls, so a script can supply the
    // password as one line.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        // Only the echo bit changes in the copy; `saved` keeps the settings to put back
        // afterwards.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // True also for a last line without a line break; false when the input ends before any
    // character.
    const bool got = static_cast<bool>(std::getline(std::cin, out));
    // Done whether or not the read succeeded, since the terminal would otherwise stay without echo
    // after the program ends.
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter that ended the input was not shown either, so the cursor still stands behind
        // the prompt.
        std::fprintf(stderr, "\n");
    }
    // Input with CR LF line ends would otherwise store the CR as part of the password.
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    return got;
}

// Answers the exit status, so that main can report and leave in one statement.
int Fail(const std::string& text) {
    std::fprintf(stderr, "QuorvixUser: %s\n", text.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        std::printf("%s", kUsage);
        return 0;
    }
    if (command == "--version") {
        std::printf("QuorvixUser 1.0.1\n");
        return 0;
    }
    // The exact argument counts guarantee that argv[2], and for add argv[3], exist where they are
    // read below.
    const bool add = command == "add" && argc == 4;
    const bool remove = command == "remove" && argc == 3;
    const bool list = command == "list" && argc == 2;
    if (!add && !remove && !list) {
        if (command.empty())
            return Fail("a command is needed (see --help)");
        return Fail("wrong command or arguments: '" + command + "' (see --help)");
    }
    // Comes before the first use of the user store, which lives under this root; help and version
    // above work without one.
    if (std::string problem = platform::CheckDataRoot(); !problem.empty())
        return Fail("the data root is refused: " + problem);
    const std::string key = quorvix::kXmlDaKey;
    std::string error;
    if (list) {
        for (const auto& u : platform::opc::ListUsers(key))
            std::printf("%s %s\n", u.name.c_str(), platform::opc::RightName(u.right));
        return 0;
    }
    if (remove) {
        if (!platform::opc::RemoveUser(key, argv[2], error))
            return Fail(error);
        return 0;
    }
    platform::opc::Right right;
    // `right` is read only after ParseRight has succeeded. None is refused as well, because a user
    // is added with read or write.
    if (!platform::opc::ParseRight(argv[3], right) || right == platform::opc::Right::None)
        return Fail(std::string("the right is read or write, not \"") + argv[3] + "\"");
    // Checked before the prompt, so that nobody types a password twice for a name that is then
    // refused.
    if (!platform::opc::ValidUserName(argv[2]))
        return Fail("a user name is 1 to 64 letters, digits and . _ - @");
    std::string password, again;
    if (!ReadSecret("Password: ", password) || password.empty())
        return Fail("no password given");
    // Only a person typing unseen has to repeat the password; piped input is read once.
    if (::isatty(STDIN_FILENO) == 1) {
        if (!ReadSecret("Again: ", again) || again != password)
            return Fail("the two passwords differ");
    }
    const bool stored = platform::opc::StoreUser(key, argv[2], password, right, error);
    std::fill(password.begin(), password.end(), '\0');
    std::fill(again.begin(), again.end(), '\0');
    if (!stored)
        return Fail(error);
    return 0;
}
