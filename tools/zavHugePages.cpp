// The tools' restart with huge pages. A picture or a movie frame lives in buffers of
// megabytes (decoded frames, GL textures, read-backs, encoder frames), and first touching
// such memory 4 KB page by page costs more than the work done on it. Where the kernel backs
// memory with huge pages only on request, glibc makes that request for malloc's large
// blocks, Mesa's included, only when told so at start: the tools start themselves once
// more with that setting (a few milliseconds).

#include "tools/zavHugePages.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace zavtools {

// Under AddressSanitizer or ThreadSanitizer malloc is the sanitizer's own, which glibc's
// setting does not reach: a restart would only start the sanitizer's runtime twice.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
void restartWithHugePages(char**) {}
#else
void restartWithHugePages(char** argv) {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb")) return;  // set, or already restarted
    std::ifstream modeFile("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    if (!std::getline(modeFile, mode) || mode.find("[madvise]") == std::string::npos) return;
    const std::string before = tunables ? tunables : "";
    const std::string value = (before.empty() ? "" : before + ":") + "glibc.malloc.hugetlb=1";
    if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
    execv("/proc/self/exe", argv);
    // Not restarted: carry on as started.
    if (tunables)
        setenv("GLIBC_TUNABLES", before.c_str(), 1);
    else
        unsetenv("GLIBC_TUNABLES");
}
#endif

}  // namespace zavtools
