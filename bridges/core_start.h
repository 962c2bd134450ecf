#pragma once
// The shell's side of the core start: the services the switches select, then
// the listen. Any one thread; the window is handed over on its own
// (CoreServer::setHwnd) once it exists.
#include <string>

#include "core/api/service_selection.h"

// Selects the services and listens. False when the address is taken: the
// core has then shown its error box.
bool startCore(CoreServer& core, const CoreSwitches& s);
