#pragma once
// The shell's side of the core start: the window, the services the switches
// select, then the listen.
#include <string>

#include "core/api/service_selection.h"

// Hands over the window, selects the services and listens. False when the
// address is taken: the core has then shown its error box.
bool startCore(CoreServer& core, const CoreSwitches& s, void* hwnd);
