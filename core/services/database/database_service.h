#pragma once
// The database service "database" at /db: pages open named databases of
// dbRoot and run SQL on them over JSON command frames.
//
//   {"id":"1","cmd":"open","name":"orders","pwd":"secret"}   -> {"id":"1","status":true}
//   {"id":"2","cmd":"query","name":"orders","query":"SELECT 1 AS a"}
//                                                             -> {"data":[{"a":1}],"id":"2","status":true}
//   {"id":"3","cmd":"exec","name":"orders","querys":["INSERT ...","INSERT ..."]}
//                                    -> {"data":[{"LastInsertId":1,"RowsAffected":1},...],"id":"3","status":true}
//   {"id":"4","cmd":"close","name":"orders"}  {"id":"5","cmd":"delete","name":"orders"}
//
// dbPool registers each open name to one client (the connection's remote
// address); other clients are refused it until the owner closes or deletes
// it, its first statement fails the password check, or its connection ends.
// A connection's frames run in arrival order: a read that can finish at once
// on the I/O thread that read it (see Mode::quick in db.h), anything else on
// a worker thread of the page's own; when the connection ends, its running
// statement is interrupted at once.
// The core's own databases (own_databases.h) are refused whatever the
// password. One lock guards dbPool, held while it is read or changed, never
// during SQL.
#include <functional>
#include <string>

#include "base/error.h"
#include "core/services/database/db.h"

namespace service {
class WsConnJson;
}

namespace core {

// Registers the service "database" at /db.
void RegisterDBService();

// Stops what every page's connection runs, drops what waits and releases
// every name: for the core's stop, after the server's, which cuts the pages
// that do not close in time without telling the service.
void DropDBClients();

// Answers the frame id with {"data":...,"id":...,"status":true}, the result's
// JSON text written in place; an error with the error reply.
Error SendData(service::WsConnJson& conn, const std::string& id, Result<std::string> result);

// Hands its piece function to make, which gives it a JSON array's text in
// order, in pieces that end between two elements.
using MakePieces = std::function<Error(const PieceFunc& piece)>;

// As SendData, the reply sent as make writes the result, in pieces of at
// least DB::pieceBytes: a large result is never held whole, and goes out
// while the rest is made. A result within one piece goes as one message, an
// error before the first piece as the error reply; an error after it ends
// the reply as that error's reply, its "data" the elements sent so far.
Error SendDataInPieces(service::WsConnJson& conn, const std::string& id, const MakePieces& make);

}  // namespace core
