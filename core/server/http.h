#pragma once
// One HTTP exchange as a handler of the core's router sees it: the request,
// the client's address, and the ways to answer or to take the connection
// over. A handler runs on a handler thread and may block; the session
// writes the answer once it returns.
#include <memory>
#include <string>
#include <variant>

#include <boost/beast/http.hpp>

#include "base/error.h"
#include "core/server/ws_conn.h"

namespace service {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;

class Exchange {
public:
    Exchange(const Request& request, std::string remote) : request_(request), remote_(std::move(remote)) {}
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    const Request& request() const { return request_; }
    // "127.0.0.1:54321"
    const std::string& RemoteAddr() const { return remote_; }

    // The answer; the server sets the version, the keep-alive flag and the
    // length. A handler that answers nothing gives an empty 200.
    void respond(Response res) { answer = std::move(res); }
    void respond(FileResponse res) { answer = std::move(res); }
    // Shorthand: status with an empty body.
    void respond(http::status status) { respond(Response{status, request_.version()}); }

    // Upgrades to WebSocket with the core's origin policy once the handler
    // returns; the handler then gets every call of the connection (a
    // refused upgrade included, as -1 with no connection). Buffer sizes of
    // 0 mean 1024 bytes.
    void Upgrade(WsHandlerFunction handler, int readBuffer, int writeBuffer, Blocking blocking = Blocking::yes);

    // Read by the session after the handler.
    std::variant<std::monostate, Response, FileResponse> answer;
    struct Upgrading {
        WsHandlerFunction handler;
        int readBuffer, writeBuffer;
        Blocking blocking;
    };
    std::shared_ptr<Upgrading> upgrade;

private:
    const Request& request_;
    std::string remote_;
};

using HttpHandler = std::function<void(Exchange&)>;

}  // namespace service
