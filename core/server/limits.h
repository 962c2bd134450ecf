#pragma once
// The server's limits. Each is refused with a clear answer and a log line.
#include <chrono>
#include <cstddef>

namespace service::limits {

// Largest WebSocket message and HTTP request body: a larger one is refused
// (close 1009, status 413) from its header, before any of it is stored.
constexpr std::size_t MaxMessageBytes = 64 * 1024 * 1024;
// Open connections, HTTP and WebSocket together; the next one gets 503.
// Never more than the descriptor limit leaves after ReservedDescriptors,
// which stay for databases, files and devices.
constexpr std::size_t MaxConnections = 1500;
constexpr std::size_t ReservedDescriptors = 256;
// Bytes waiting to be sent to one WebSocket client. A client that does not
// read its replies is cut when a write would pass it; a single message
// larger than this still goes when nothing else waits.
constexpr std::size_t MaxQueuedBytes = 16 * 1024 * 1024;
// Threads that run the sockets, one per core up to this; handlers that
// may block run on others. Each send also runs the kernel's delivery on
// its thread, so busy connections want every core.
constexpr unsigned MaxIoThreads = 16;
// How long an I/O thread looks for more work after its last before it
// sleeps (base/spin.h says why).
constexpr auto IoSpin = std::chrono::microseconds(250);
// Threads that run service handlers: made when every one is busy, ended
// after HandlerThreadLinger without work.
constexpr std::size_t MaxHandlerThreads = 64;
constexpr auto HandlerThreadLinger = std::chrono::seconds(10);
// How long a handler thread looks for a task after its last before it
// sleeps.
constexpr auto HandlerSpin = std::chrono::microseconds(250);
// On stop, after the handlers are done: how long connections get to take
// their last answer or close frame before they are cut.
constexpr auto CloseGrace = std::chrono::seconds(1);
// A connection refused for the connection limit gets this long to take
// its 503.
constexpr auto RefusalTimeout = std::chrono::seconds(2);

}  // namespace service::limits
