#pragma once
// One client connection while it speaks HTTP, after Beast's advanced
// server: the session owns the stream and runs on its I/O thread. It reads a
// request under the read time-out (the idle time-out between kept-alive
// requests), refuses a foreign Host with 403, runs the route on a handler
// thread and writes the answer under the write time-out. An upgrade hands
// the stream to a WsSession and ends this one.
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "core/server/http.h"
#include "core/server/server.h"

namespace service {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Server& server, Socket socket);
    ~HttpSession();

    void run();
    // On stop: an idle connection ends now, a busy one after its answer.
    void stop();
    // After the shutdown time-out: the socket goes.
    void cut();

private:
    void read();
    void onRead(const boost::beast::error_code& ec, std::size_t);
    void serve();
    void answered(std::shared_ptr<Exchange> exchange);
    void upgrade(std::shared_ptr<Exchange::Upgrading> upgrade);
    template <class Body>
    void write(http::response<Body> res);
    void onWrite(const boost::beast::error_code& ec, bool close);
    void refuse(http::status status);

    Server& server_;
    Stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Request request_;
    std::string remote_;
    bool first_ = true;
    bool busy_ = false;  // from a request's first byte to its answer; I/O thread only
};

}  // namespace service
