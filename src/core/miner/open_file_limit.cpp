/*
 * Lifts the soft open-file limit through getrlimit and setrlimit on Unix and changes nothing
 * elsewhere.
 */
#include "core/miner/open_file_limit.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <sys/resource.h>

long raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    rlim_t wanted = limit.rlim_max;
#ifdef Q_OS_MACOS
    // macOS refuses RLIM_INFINITY and anything above OPEN_MAX for the soft limit.
    if (wanted == RLIM_INFINITY || wanted > 10240)
        wanted = 10240;
#endif
    if (limit.rlim_cur < wanted) {
        // setrlimit takes both limits, so the copy carries the hard one along; if it refuses, the
        // old soft limit is reported.
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}
#else
long raiseOpenFileLimit() {
    return -1;
}
#endif
