#include "platform/descriptors.h"

namespace platform {

// Sockets and files opened by the wide calls are kernel handles, which have no
// soft limit to raise: only the handle table's cap of 2^24 per process.
long raiseDescriptorLimit() { return 1L << 24; }

}  // namespace platform
