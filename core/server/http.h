#pragma once
// One HTTP exchange as a handler of the core's router sees it: the request,
// the client's address, and the ways to answer or to take the connection over.
#include <functional>
#include <memory>
#include <string>

#include <boost/beast/http.hpp>

#include "base/error.h"

namespace service {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;

class WsConnJson;
class Connection;  // the server's side of one client connection

class Exchange {
public:
    const Request& request() const { return request_; }
    // "127.0.0.1:54321"
    const std::string& RemoteAddr() const { return remote_; }

    // The answer; the server sets the version, the keep-alive flag and the
    // length. A handler that answers nothing gives an empty 200.
    void respond(Response res);
    void respond(FileResponse res);
    // Shorthand: status with an empty body.
    void respond(http::status status);

    // Upgrades to WebSocket with the core's origin policy. On success the
    // connection belongs to the returned object and this exchange is over;
    // on failure the client has had its error status. Buffer sizes of 0 mean
    // 1024 bytes.
    Result<std::shared_ptr<WsConnJson>> Upgrade(int readBuffer, int writeBuffer);

    Exchange(Connection& conn, Request& request, std::string remote);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

private:
    friend class Connection;
    struct Answer;
    Connection& conn_;
    Request& request_;
    std::string remote_;
    std::unique_ptr<Answer> answer_;
    bool upgraded_ = false;
};

using HttpHandler = std::function<void(Exchange&)>;

}  // namespace service
