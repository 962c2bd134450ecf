// A sub-frame whose load failed shows the shell's error page, as the top
// frame does (there the shell writes it). The engine's own error page, in
// which this runs, holds the failed URL and the name of the error.
(function (win) {
    if (win.top === win || win.location.href.indexOf('chrome-error:') !== 0) return;
    // the engine's numbers of the errors a frame commonly meets
    var CODES = {
        ERR_FAILED: -2, ERR_FILE_NOT_FOUND: -6, ERR_TIMED_OUT: -7, ERR_ACCESS_DENIED: -10,
        ERR_BLOCKED_BY_CLIENT: -20, ERR_NETWORK_CHANGED: -21, ERR_BLOCKED_BY_RESPONSE: -27,
        ERR_CONNECTION_CLOSED: -100, ERR_CONNECTION_RESET: -101, ERR_CONNECTION_REFUSED: -102,
        ERR_CONNECTION_ABORTED: -103, ERR_CONNECTION_FAILED: -104, ERR_NAME_NOT_RESOLVED: -105,
        ERR_INTERNET_DISCONNECTED: -106, ERR_SSL_PROTOCOL_ERROR: -107, ERR_ADDRESS_INVALID: -108,
        ERR_ADDRESS_UNREACHABLE: -109, ERR_CONNECTION_TIMED_OUT: -118, ERR_NAME_RESOLUTION_FAILED: -137,
        ERR_CERT_COMMON_NAME_INVALID: -200, ERR_CERT_DATE_INVALID: -201, ERR_CERT_AUTHORITY_INVALID: -202,
        ERR_INVALID_URL: -300, ERR_UNKNOWN_URL_SCHEME: -302, ERR_TOO_MANY_REDIRECTS: -310,
        ERR_UNSAFE_PORT: -312, ERR_INVALID_RESPONSE: -320, ERR_EMPTY_RESPONSE: -324,
        ERR_CONTENT_LENGTH_MISMATCH: -354,
    };
    function escape(text) {
        return String(text).replace(/[&<>"']/g, function (c) { return '&#' + c.charCodeAt(0) + ';'; });
    }
    win.document.addEventListener('DOMContentLoaded', function () {
        var data = typeof loadTimeData !== 'undefined' && loadTimeData.data_;
        if (!data || !data.summary || !data.errorCode) return;
        var name = /^ERR_/.test(data.errorCode) ? 'net::' + data.errorCode : data.errorCode;
        var code = Object.prototype.hasOwnProperty.call(CODES, data.errorCode) ? ' (' + CODES[data.errorCode] + ')' : '';
        var doc = win.document;
        doc.open();
        doc.write('<html><body bgcolor="white"><h2>Failed to load URL ' + escape(data.summary.failedUrl) +
                  ' with error ' + escape(name) + code + '.</h2></body></html>');
        doc.close();
    }, true);
})(window);
