// Runs inside the bridge script's function scope, after qwebchannel.js and
// cefwin.js, with TRUSTED (the trusted origins) and TRUST_WHERE (how to add
// one): connects the channel in a trusted top frame and installs CefWin.
var trust = {
    trusts: function (origin) { return TRUSTED.indexOf(String(origin).toLowerCase()) >= 0; },
    refusal: function (origin) {
        return 'CefWin refused to ' + origin + ': not a trusted origin; add it to ' + TRUST_WHERE + ' to trust it';
    },
};
var transport = null;
var hasTransport = window.top === window && typeof qt !== 'undefined' && qt.webChannelTransport;
// an untrusted document gets no way to the browser side at all
if (hasTransport && !trust.trusts(location.origin)) delete qt.webChannelTransport;
else if (hasTransport) {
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
installCefWin(window, transport, trust);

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
