#pragma once
// Test helper: the process's character classes under Turkish rules (ISO-8859-9) while it lives,
// where toupper('i') is a dotted capital I and tolower('I') a dotless i. A program with windows
// runs under the user's locale (Qt sets it), so keywords and keys compared through the C
// library's case functions would stop matching there. The locale is compiled with localedef
// (package locales) into a folder of the test's own; Active() says whether that worked.

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform::test {

class TurkishCtype {
public:
    explicit TurkishCtype(const std::filesystem::path& folder) {
        const std::filesystem::path dir = folder / "locales";
        std::filesystem::create_directories(dir);
        const std::string command = "localedef -i tr_TR -f ISO-8859-9 '" +
                                    (dir / "tr_TR.ISO-8859-9").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return;
        ::setenv("LOCPATH", dir.c_str(), 1);
        m_active = std::setlocale(LC_CTYPE, "tr_TR.ISO-8859-9") != nullptr &&
                   std::toupper('i') != 'I' && std::tolower('I') != 'i';
    }
    ~TurkishCtype() {
        std::setlocale(LC_CTYPE, "C");
        ::unsetenv("LOCPATH");
    }
    TurkishCtype(const TurkishCtype&) = delete;
    TurkishCtype& operator=(const TurkishCtype&) = delete;

    bool Active() const { return m_active; }

private:
    bool m_active = false;
};

}  // namespace platform::test
