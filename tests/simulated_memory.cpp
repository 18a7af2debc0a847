// Preloaded into gas by the end-to-end tests: it makes sysconf report a machine of
// GAS_SIMULATED_MEMORY bytes of physical memory, or fail one of the two queries, as it fails
// a name it does not support, with "unknown-pages" or "unknown-page-size".
// gas itself reads no environment.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern "C" long sysconf(int name) noexcept
{
    if (const char* const setting = std::getenv("GAS_SIMULATED_MEMORY")) {
        const std::string_view machine = setting;
        const long pageSize = 4096;  // the unit of the simulated pages, whatever the machine's
        if (machine == "unknown-pages" || machine == "unknown-page-size") {
            if (name == (machine == "unknown-pages" ? _SC_PHYS_PAGES : _SC_PAGESIZE)) {
                errno = EINVAL;
                return -1;
            }
        } else if (name == _SC_PHYS_PAGES) {
            return static_cast<long>(std::strtoull(setting, nullptr, 10) / pageSize);
        } else if (name == _SC_PAGESIZE) {
            return pageSize;
        }
    }
    using Sysconf = long (*)(int);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym answers a void*
    static const auto real = reinterpret_cast<Sysconf>(dlsym(RTLD_NEXT, "sysconf"));
    return real(name);
}
