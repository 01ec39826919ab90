// Splitting a file path into its folder and its name: paths come from the
// user, from packages and from the units, with '\' or '/' between names.
#pragma once

#include <cstddef>

constexpr size_t JLIB_PATH_NO_SEPARATOR = static_cast<size_t>(-1);

// Position of the last '\' or '/' among the first `length` characters of
// `path` (8-bit or UTF-16), or JLIB_PATH_NO_SEPARATOR when there is none.
template <typename Char> size_t jlib_lastPathSeparator(const Char* path, size_t length)
{
    for (size_t i = length; i > 0; --i) {
        if (path[i - 1] == Char('/') || path[i - 1] == Char('\\'))
            return i - 1;
    }
    return JLIB_PATH_NO_SEPARATOR;
}
