#pragma once

// The process's locale for the length of a scope. Desktop hosts run in a UTF-8 locale, where the
// C library takes U+2003 or U+3000 as white space; test programs start in the C locale.

#include <clocale>
#include <string>

namespace testsupport
{
class ScopedLocale
{
public:
    explicit ScopedLocale (const char* name)
        : previous (std::setlocale (LC_ALL, nullptr)), taken (std::setlocale (LC_ALL, name) != nullptr) {}

    ~ScopedLocale() { std::setlocale (LC_ALL, previous.c_str()); }

    ScopedLocale (const ScopedLocale&) = delete;
    ScopedLocale& operator= (const ScopedLocale&) = delete;

private:
    const std::string previous;

public:
    const bool taken; // false when the system has no such locale
};

/** The locales a table that reads outside text runs in: the same rows give the same results. */
inline const char* const textLocales[] = { "C", "C.UTF-8" };
} // namespace testsupport
