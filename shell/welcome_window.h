#pragma once
// The sign-in station's welcome screen: the pop-up its page opens on
// /offline/welcome.html of the core. It goes full screen on a monitor other
// than the main window's when there is one, else it stays a normal window the
// operator can move there; when monitors come or go it is placed again. The
// pop-up (a Browser) owns the connections made here. GUI thread only.

class Browser;
class Client;

// Watches a new pop-up and places it once it shows the welcome page.
void watchForWelcome(Browser* popup, Client* client);
