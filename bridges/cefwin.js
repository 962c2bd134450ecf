// CefWin and WinControl for every frame of a page.
//
// The seam with the shell. This file defines one function and runs nothing:
//
//   installCefWin(win, transport, trust)
//
//   win        the frame's window object.
//   transport  in the top frame, the way to the browser side; null in
//              sub-frames, which relay to the top frame with postMessage.
//     transport.send(args) -> boolean
//              hands one WINDOW_COMMAND over and returns true once it is
//              handed over (queue it while the channel still connects).
//              args = [command, ...values]: the command a non-empty string,
//              each value a string, a number or a boolean exactly as the page
//              gave it; whole numbers must reach the browser side as integers,
//              other numbers as doubles.
//     transport.log(level, text)   optional; level "error" or "debug", a
//              line for the shell's log. Without it errors go to the console.
//   trust      trust.trusts(origin) -> boolean: whether a frame of that
//              origin may steer the window; trust.refusal(origin) -> text:
//              what an untrusted frame is told in its console.
//
// The shell injects this file with its own glue in one function scope, so that
// nothing but CefWin and WinControl reaches the page.

function installCefWin(win, transport, trust) {
    'use strict';
    var RELAY = '__tesseraWinControl';
    var EXCEPTION = 'internal: argument passed are wrong type or number';
    var isTop = win.top === win;
    // taken before the page's own scripts run, so that it cannot be silenced
    var consoleError = win.console.error.bind(win.console);

    // In the frame's console, and through the transport in the shell's log
    // (the console reaches that log as well).
    function refuse(origin) {
        var text = trust.refusal(origin);
        consoleError(text);
        if (transport && typeof transport.log === 'function') transport.log('error', text);
    }

    function log(level, text) {
        if (transport && typeof transport.log === 'function') {
            transport.log(level, text);
        } else if (level === 'error') {
            consoleError(text);
        }
    }

    // The log line for arguments that are not carried, or null.
    function checkArgs(args) {
        if (args.length === 0 || typeof args[0] !== 'string') return 'WinFrame Called with wrong arguments';
        if (args[0] === '') return 'WinFrame Called with empty arguments';
        for (var i = 1; i < args.length; i++) {
            var t = typeof args[i];
            if (t !== 'string' && t !== 'number' && t !== 'boolean') return 'WinFrame Called with empty arguments';
        }
        return null;
    }

    function forward(args) {
        if (isTop) {
            if (!transport) return false;
            try {
                return transport.send(args) === true;
            } catch (e) {
                log('error', 'WINDOW_COMMAND not sent: ' + e);
                return false;
            }
        }
        var msg = {};
        msg[RELAY] = args;
        win.top.postMessage(msg, '*');
        return true;
    }

    function WinControl() {
        log('debug', ' Called from v8 WinControl');
        var args = Array.prototype.slice.call(arguments);
        var bad = checkArgs(args);
        if (bad) {
            log('error', bad);
            throw new Error(EXCEPTION);
        }
        if (!trust.trusts(win.location.origin)) {
            refuse(win.location.origin);
            return false;
        }
        return forward(args);
    }

    // Only frames of this page may relay: a window opened elsewhere cannot
    // steer this one. Indexed access, because a page may shadow frames and
    // length with variables of its own.
    function isOwnFrame(source, w) {
        for (var i = 0, f; (f = w[i]); i++) {
            if (f === source || isOwnFrame(source, f)) return true;
        }
        return false;
    }

    if (isTop) {
        win.addEventListener('message', function (ev) {
            var d = ev.data;
            if (!d || typeof d !== 'object' || !Object.prototype.hasOwnProperty.call(d, RELAY)) return;
            ev.stopImmediatePropagation();
            var args = d[RELAY];
            if (!Array.isArray(args) || !ev.source || !isOwnFrame(ev.source, win)) return;
            if (!trust.trusts(ev.origin)) {
                refuse(ev.origin);
                return;
            }
            var bad = checkArgs(args);
            if (bad) {
                log('error', bad);
                return;
            }
            forward(args);
        }, true);
    }

    var CefWin = {
        moving: false,
        drag: function () {
            CefWin.moving = true;
            return WinControl('drag');
        },
        drop: function () {
            CefWin.moving = false;
            return WinControl('drop');
        },
        move: function (ev) {
            var e = win.event || ev;
            if (CefWin.moving && e && e.button === 0) return CefWin._domove(e.screenX, e.screenY);
        },
        onDrag: function () {
            CefWin.drag();
            win.document.addEventListener('mousemove', onMouseMove, true);
        },
        offDrag: function () {
            CefWin.drop();
            win.document.removeEventListener('mousemove', onMouseMove, true);
        },
        _domove: function (x, y) {
            return WinControl('move', x, y);
        },
    };
    function onMouseMove(ev) {
        CefWin.move(ev);
    }
    ['thin', 'full', 'normal', 'less', 'fullscreen', 'min', 'max', 'restore', 'topmost', 'nonetop', 'close']
        .forEach(function (name) {
            CefWin[name] = function () {
                return WinControl(name);
            };
        });

    win.CefWin = CefWin;
    win.WinControl = WinControl;
}
