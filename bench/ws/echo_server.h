#pragma once
// The floor: a bare Beast WebSocket echo server, a task per connection.
namespace bench {

// Starts it on a free loopback port, once, for the life of the process.
unsigned short echoServerPort();

}  // namespace bench
