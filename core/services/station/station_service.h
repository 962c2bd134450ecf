#pragma once
// The offline sign-in station "offline_scanner" at /offscan: meetings and the
// participants' sign-ins and sign-offs, recorded from scanned sign-in codes in
// the database brickHollow, with voice prompts to the scanners and pushes of
// the new records to the page. The sign-in task takes the scans that wait as
// one group, one transaction, and confirms each (prompt, push) only once that
// commit is durable. The command handler and the sign-in task run
// at once and write to one connection, which serialises its writes; one lock
// guards the station's database record and the sign-in queue.
//
//   {"id":"1","cmd":"init"}
//   {"id":"2","cmd":"meeting","act":"create","param":["Board"]}
//   {"id":"3","cmd":"start","meeting":1,"dur":"30s"}   then pushes without id:
//       {"data":[{...sign...}],"status":true} or {"message":"...","status":false}
//   {"id":"4","cmd":"export","act":"file","param":1}  -> {"file":"/abs/export/1700000000000000000.bin",...}
//   {"id":"5","cmd":"excel","param":1}                 -> {"file":"/abs/export/1700000000000000000.xlsx",...}
#include <cstdint>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "jdoc/container.h"
#include "base/error.h"

namespace service {
class WsConnJson;
}

namespace core {

// Registers the service; it starts disabled unless enabled is true.
void RegisterOfflineScannerService(bool enabled);

Error offlineScannerCommander(service::WsConnJson& conn, int type, const std::string& id, jdoc::Container frame);

// The content of an export file, handed to write in pieces as it is made:
// its key, then the encrypted sign list. An error of write ends it.
Error encodeList(std::int64_t meetingId, const std::function<Error(std::string_view)>& write);

}  // namespace core
