// Runs inside the bridge script's function scope, after qwebchannel.js and
// cefwin.js: connects the channel in the top frame and installs CefWin.
var transport = null;
if (window.top === window && typeof qt !== 'undefined' && qt.webChannelTransport) {
    // calls made while the channel still connects are queued and sent in order
    var bridge = null;
    var pending = [];
    var call = function (fn) {
        if (bridge) fn(bridge);
        else pending.push(fn);
    };
    transport = {
        send: function (args) {
            call(function (b) { b.WINDOW_COMMAND(args); });
            return true;
        },
        log: function (level, text) {
            call(function (b) { b.log(level, text); });
        },
    };
    new QWebChannel(qt.webChannelTransport, function (channel) {
        bridge = channel.objects.tessera;
        pending.forEach(function (fn) { fn(bridge); });
        pending = [];
    });
}
installCefWin(window, transport);

// The engine refuses fetch() to its custom schemes but serves XHR: answer
// fetch() for window: and service: over XHR.
(function (win) {
    var nativeFetch = win.fetch;
    if (typeof nativeFetch !== 'function') return;
    win.fetch = function (input, init) {
        var url = typeof input === 'string' ? input : (input && input.url) || String(input);
        if (!/^(window|service):/i.test(url)) return nativeFetch.apply(this, arguments);
        return new Promise(function (resolve, reject) {
            var xhr = new XMLHttpRequest();
            xhr.open((init && init.method) || 'GET', url);
            xhr.responseType = 'arraybuffer';
            xhr.onload = function () {
                var type = xhr.getResponseHeader('Content-Type');
                resolve(new Response(xhr.response, {status: 200, headers: type ? {'Content-Type': type} : {}}));
            };
            xhr.onerror = xhr.onabort = function () { reject(new TypeError('Failed to fetch')); };
            xhr.send();
        });
    };
})(window);
