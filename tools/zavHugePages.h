#pragma once
// The tools' restart with huge pages for malloc's large blocks (see zavHugePages.cpp).

namespace zavtools {

// Where the kernel gives transparent huge pages only on request ("madvise" mode) and
// GLIBC_TUNABLES does not already say how malloc uses them, starts the program once more
// (the same executable, arguments and descriptors) with glibc.malloc.hugetlb=1 added, and
// does not return; otherwise, or when the restart fails, returns and the program goes on
// as it was started. Call it first in main, before anything is read or opened. Under a
// sanitizer (whose malloc the setting does not reach) it always returns.
void restartWithHugePages(char** argv);

}  // namespace zavtools
