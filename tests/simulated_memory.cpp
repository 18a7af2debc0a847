// Preloaded into gas by the end-to-end tests: it makes sysconf report a machine of
// GAS_SIMULATED_MEMORY bytes of physical memory. gas itself reads no environment.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

extern "C" long sysconf(int name) noexcept
{
    const char* const bytes = std::getenv("GAS_SIMULATED_MEMORY");
    const long pageSize = 4096;  // the unit of the simulated pages, whatever the machine's
    if (bytes != nullptr && name == _SC_PHYS_PAGES) {
        return static_cast<long>(std::strtoull(bytes, nullptr, 10) / pageSize);
    }
    if (bytes != nullptr && name == _SC_PAGESIZE) {
        return pageSize;
    }
    using Sysconf = long (*)(int);
    static const auto real = reinterpret_cast<Sysconf>(dlsym(RTLD_NEXT, "sysconf"));
    return real(name);
}
