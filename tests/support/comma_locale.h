#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace vintrel::test {

// The process's C locale switched, for the life of the object, to one that writes a
// decimal comma, as the window's toolkit does at start under a German or Russian
// user locale. An installed de_DE or ru_RU locale is used when there is one; else
// de_DE is made with localedef in a temporary folder (once per process). When
// neither works, `available()` is false and `why_not()` says so.
class CommaDecimalLocale
{
public:
    CommaDecimalLocale()
    {
        if (const char* current = std::setlocale(LC_ALL, nullptr)) {
            m_saved = current;
        }
        for (const char* name : {"de_DE.UTF-8", "ru_RU.UTF-8", "de_DE.utf8", "ru_RU.utf8"}) {
            if (activate(name)) {
                return;
            }
        }
        const auto& folder = generated_folder();
        if (folder.empty()) {
            m_why_not = "no installed comma-decimal locale, and localedef could not make one";
            return;
        }
        ::setenv("LOCPATH", folder.c_str(), 1);
        if (!activate("de_DE.UTF-8")) {
            m_why_not = "the locale made by localedef could not be activated";
        }
    }
    ~CommaDecimalLocale() { std::setlocale(LC_ALL, m_saved.c_str()); }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool available() const { return m_why_not.empty(); }
    const std::string& why_not() const { return m_why_not; }

private:
    bool activate(const char* name)
    {
        if (std::setlocale(LC_ALL, name) == nullptr) {
            return false;
        }
        if (std::string(std::localeconv()->decimal_point) == ",") {
            m_why_not.clear();
            return true;
        }
        std::setlocale(LC_ALL, m_saved.c_str());
        return false;
    }

    // The folder holding de_DE.UTF-8 made by localedef, or empty when it could not be made.
    static const std::filesystem::path& generated_folder()
    {
        struct Generated
        {
            Generated()
            {
                std::error_code error;
                std::string pattern = (std::filesystem::temp_directory_path(error) / "vintrel-locale-XXXXXX").string();
                if (error || ::mkdtemp(pattern.data()) == nullptr) {
                    return;
                }
                const std::filesystem::path made = pattern;
                const std::string command
                    = "localedef -i de_DE -f UTF-8 '" + (made / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
                if (std::system(command.c_str()) == 0) {
                    folder = made;
                } else {
                    std::filesystem::remove_all(made, error);
                }
            }
            ~Generated()
            {
                std::error_code error;
                if (!folder.empty()) {
                    std::filesystem::remove_all(folder, error);
                }
            }
            std::filesystem::path folder;
        };
        static const Generated generated;
        return generated.folder;
    }

    std::string m_saved = "C";
    std::string m_why_not = "not tried";
};

} // namespace vintrel::test
