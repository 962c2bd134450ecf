#pragma once
// The process's limit on open descriptors (sockets, files).
namespace platform {

// Raises the soft limit to the hard one; the soft limit now in force.
long raiseDescriptorLimit();

}  // namespace platform
