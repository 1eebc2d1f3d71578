#pragma once

// The benches' memory figure: how far this process's peak resident size rises above its size
// before an action. The kernel's peak is reset first, and what the allocator keeps from earlier
// runs is handed back, so that an action that builds much pays for every page it touches.

#include <cstdlib>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>

namespace bench
{
// A figure of this process's memory status, in bytes.
inline size_t statusBytes (const std::string& key)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.compare (0, key.size() + 1, key + ":") == 0)
            return (size_t) std::strtoull (line.c_str() + key.size() + 1, nullptr, 10) * 1024;
    return 0;
}

inline size_t peakGrowth (const std::function<void()>& action)
{
    ::malloc_trim (0);
    std::ofstream ("/proc/self/clear_refs") << "5";
    const auto before = statusBytes ("VmRSS");
    action();
    const auto peak = statusBytes ("VmHWM");
    return peak > before ? peak - before : 0;
}
} // namespace bench
