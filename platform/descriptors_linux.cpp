/*
 * Reports 1024 when the limit cannot be read, the unchanged soft limit when raising it fails, and
 * 1048576 when there is no limit.
 */
#include "platform/descriptors.h"

#include <sys/resource.h>

namespace platform {

long raiseDescriptorLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    return lim.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(lim.rlim_cur);
}

}  // namespace platform
