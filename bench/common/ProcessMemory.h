// This process's memory as the kernel counts it, for the benchmarks that report peak memory.
// Header only: each benchmark is one program.
#pragma once

#include <cstring>
#include <fstream>
#include <string>

namespace kr::bench {

// A "<field>  <n> kB" line of /proc/self/status ("VmRSS:", "VmHWM:"), in KiB; -1 if missing.
inline long statusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::stol(line.substr(length + 1));
    return -1;
}

// Resets the kernel's peak-RSS mark (VmHWM) to the current RSS.
inline bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear);
}

} // namespace kr::bench
