/* Page-side clients of the shell's schemes and the core's services. Any page of
 * the application may load this file; it needs no framework. */
(function (global) {
  'use strict';

  var CORE = 'ws://127.0.0.1:65530';
  var SCHEME_TIMEOUT = 500;

  // Ids are the time in milliseconds; a second request in the same
  // millisecond takes the next number, so that no pending request is lost.
  var lastId = 0;
  function nextId() {
    var id = Date.now();
    if (id <= lastId) id = lastId + 1;
    lastId = id;
    return String(id);
  }

  function failure(message) {
    return { status: false, message: message };
  }

  // A GET on one request object; a new request on the same object aborts the
  // one before it, which then rejects. Custom schemes answer XHR, not fetch.
  function schemeGet(xhr, url, timeout) {
    return new Promise(function (resolve, reject) {
      xhr.abort();
      xhr.open('GET', url, true);
      xhr.timeout = timeout || 0;
      xhr.onload = function () { resolve(xhr); };
      xhr.onerror = function () { reject(failure('request failed: ' + url)); };
      xhr.ontimeout = function () { reject(failure('request timed out: ' + url)); };
      xhr.onabort = function () { reject(failure('request aborted: ' + url)); };
      xhr.send();
    });
  }

  function parseFrame(text) {
    try {
      var frame = JSON.parse(text);
      return frame && typeof frame === 'object' ? frame : null;
    } catch (e) {
      return null;
    }
  }

  // A JSON command connection with its table of pending requests by id.
  function FrameChannel(path, onPush) {
    this.path = path;
    this.onPush = onPush;
    this.pending = {};
    this.enabled = false;
    this.ws = null;
  }

  FrameChannel.prototype.open = function () {
    var self = this;
    return new Promise(function (resolve, reject) {
      var ws = new WebSocket(CORE + self.path);
      var opened = false;
      self.ws = ws;
      ws.onopen = function () {
        opened = true;
        self.enabled = true;
        resolve();
      };
      ws.onmessage = function (event) { self.receive(event.data); };
      ws.onclose = function () {
        self.enabled = false;
        var pending = self.pending;
        self.pending = {};
        Object.keys(pending).forEach(function (id) {
          pending[id].reject(failure('connection closed'));
        });
        if (self.onClose) self.onClose();
        if (!opened) reject(failure('cannot connect to ' + self.path));
      };
    });
  };

  FrameChannel.prototype.receive = function (text) {
    var frame = parseFrame(text);
    var id = frame && frame.id !== undefined ? String(frame.id) : null;
    var waiter = id !== null ? this.pending[id] : undefined;
    if (!waiter) {
      this.onPush(frame, text);
      return;
    }
    delete this.pending[id];
    if (frame.status === false) waiter.reject(frame);
    else waiter.resolve(frame);
  };

  FrameChannel.prototype.request = function (frame) {
    var self = this;
    if (!this.enabled || !this.ws || this.ws.readyState !== WebSocket.OPEN) {
      return Promise.reject(failure('not connected'));
    }
    return new Promise(function (resolve, reject) {
      var id = nextId();
      frame.id = id;
      self.pending[id] = { resolve: resolve, reject: reject };
      self.ws.send(JSON.stringify(frame));
    });
  };

  FrameChannel.prototype.close = function () {
    if (this.ws) this.ws.close();
  };

  /* WinApi: the core's window service, a text protocol over /win. */
  function WinApi() {
    var self = this;
    this.enabled = false;
    this.mover = function (event) { self.move(event); };
    this.ws = new WebSocket(CORE + '/win');
    this.ws.onopen = function () { self.enabled = true; };
    this.ws.onclose = function () { self.enabled = false; };
    this.ws.onerror = function () { self.enabled = false; };
  }

  WinApi.prototype.send = function (text) {
    if (this.ws.readyState !== WebSocket.OPEN) return false;
    this.ws.send(text);
    return true;
  };

  ['close', 'full', 'topmost', 'nonetop', 'max', 'min', 'restore', 'thin', 'normal', 'less',
    'fullscreen', 'drag', 'drop'].forEach(function (name) {
    WinApi.prototype[name] = function () { return this.send('win:' + name); };
  });

  WinApi.prototype.move = function (event) {
    if (event.button !== 0) return false;
    return this.send('win:move|' + event.screenX + '|' + event.screenY);
  };

  WinApi.prototype.onDrag = function () {
    this.drag();
    document.addEventListener('mousemove', this.mover, true);
  };

  WinApi.prototype.offDrag = function () {
    this.drop();
    document.removeEventListener('mousemove', this.mover, true);
  };

  /* Jsdbc: the database service over /db. */
  function Jsdbc() {
    this.name = null;
    this.channel = new FrameChannel('/db', function (frame, text) {
      console.log('db frame without request', text);
    });
  }

  Jsdbc.prototype.connect = function () { return this.channel.open(); };

  Jsdbc.prototype.open = function (name, password) {
    var self = this;
    return this.channel.request({ cmd: 'open', name: name, pwd: password }).then(function (frame) {
      self.name = name;
      return frame;
    });
  };

  Jsdbc.prototype.named = function (frame) {
    if (this.name === null) return Promise.reject('not open database');
    frame.name = this.name;
    return this.channel.request(frame);
  };

  Jsdbc.prototype.exec = function (text) { return this.named({ cmd: 'exec', query: text }); };
  Jsdbc.prototype.query = function (text) { return this.named({ cmd: 'query', query: text }); };
  Jsdbc.prototype.batchExec = function (list) { return this.named({ cmd: 'exec', querys: list }); };
  Jsdbc.prototype.batchQuery = function (list) { return this.named({ cmd: 'query', querys: list }); };

  Jsdbc.prototype.forget = function (cmd) {
    var sent = this.named({ cmd: cmd });
    this.name = null;
    return sent;
  };

  Jsdbc.prototype.close = function () { return this.forget('close'); };
  Jsdbc.prototype['delete'] = function () { return this.forget('delete'); };
  Jsdbc.prototype.disconnect = function () { this.channel.close(); };

  /* WinSchemeApi: window commands as window:// requests. */
  function WinSchemeApi() {
    this.xhr = new XMLHttpRequest();
    this.moving = false;
  }

  WinSchemeApi.prototype.request = function (command, timeout) {
    return schemeGet(this.xhr, 'window://' + command, timeout).then(function (xhr) {
      if (xhr.status === 200 || xhr.status === 304) return xhr.status;
      throw failure('window command failed: ' + command);
    });
  };

  ['min', 'max', 'full', 'close', 'restore', 'topmost', 'nonetop', 'thin', 'normal', 'less',
    'fullscreen'].forEach(function (name) {
    WinSchemeApi.prototype[name] = function () { return this.request(name); };
  });

  WinSchemeApi.prototype.drag = function () {
    this.moving = true;
    return this.request('drag');
  };

  WinSchemeApi.prototype.drop = function () {
    this.moving = false;
    return this.request('drop');
  };

  WinSchemeApi.prototype.move = function (event) {
    if (!this.moving || (event.buttons & 1) === 0) return Promise.resolve(false);
    return this.request('move|' + event.screenX + '|' + event.screenY);
  };

  // An unknown command that the shell completes and a plain browser refuses.
  WinSchemeApi.prototype.isCef = function () { return this.request('min?12345', SCHEME_TIMEOUT); };

  /* ServiceSchemeApi: the core's registry through service:// requests. */
  function ServiceSchemeApi() {
    this.xhr = new XMLHttpRequest();
  }

  ServiceSchemeApi.prototype.request = function (command) {
    return schemeGet(this.xhr, 'service://' + command, SCHEME_TIMEOUT).then(function (xhr) {
      if (xhr.status === 200) return xhr.responseText;
      throw failure('service command failed: ' + command);
    });
  };

  // The core reads the whole last segment as the command, so a query would
  // turn "list" into an unknown command.
  ServiceSchemeApi.prototype.isCef = function () { return this.request('list'); };
  ServiceSchemeApi.prototype.services = function () { return this.request('list'); };
  ServiceSchemeApi.prototype.statusAll = function () { return this.request('status/all'); };
  ServiceSchemeApi.prototype.status = function (name) { return this.request('status/' + name); };
  ServiceSchemeApi.prototype.enable = function (name) { return this.request('enable/' + name); };
  ServiceSchemeApi.prototype.disable = function (name) { return this.request('disable/' + name); };

  /* ScannerApi: scanned texts from /scan, answered by the handler. */
  function ScannerApi(handler) {
    var self = this;
    this.handler = handler;
    this.enabled = false;
    this.ws = new WebSocket(CORE + '/scan');
    this.ws.onopen = function () { self.enabled = true; };
    this.ws.onclose = function () {
      self.enabled = false;
      self.handler = null;
    };
    this.ws.onmessage = function (event) {
      if (!self.handler) return;
      var answer = self.handler(event.data);
      if (answer === 1) self.success();
      else if (answer === 2) self.timeout();
      else self.fail();
    };
  }

  ScannerApi.prototype.send = function (text) {
    if (this.ws.readyState !== WebSocket.OPEN) return false;
    this.ws.send(text);
    return true;
  };

  ScannerApi.prototype.start = function () { return this.send('START'); };
  ScannerApi.prototype.stop = function () { return this.send('STOP'); };
  ScannerApi.prototype.success = function () { return this.send('SUCCESS'); };
  ScannerApi.prototype.fail = function () { return this.send('FAIL'); };
  ScannerApi.prototype.timeout = function () { return this.send('TIMEOUT'); };

  /* XHR: plain HTTP requests; resolves with the finished request whatever its
   * status, rejects when no answer came (refused, unreachable, time limit). */
  function XHR(timeout, withCredentials) {
    this.timeout = timeout || 0;
    this.withCredentials = !!withCredentials;
  }

  XHR.prototype.send = function (method, url, body, contentType) {
    var self = this;
    return new Promise(function (resolve, reject) {
      var xhr = new XMLHttpRequest();
      xhr.open(method, url, true);
      xhr.timeout = self.timeout;
      xhr.withCredentials = self.withCredentials;
      if (contentType) xhr.setRequestHeader('Content-Type', contentType);
      xhr.onload = function () { resolve(xhr); };
      xhr.onerror = function () { reject(failure('request failed: ' + url)); };
      xhr.ontimeout = function () { reject(failure('request timed out: ' + url)); };
      xhr.onabort = function () { reject(failure('request aborted: ' + url)); };
      xhr.send(body === undefined ? null : body);
    });
  };

  XHR.prototype.get = function (url) { return this.send('GET', url); };
  XHR.prototype.post = function (url, body, contentType) { return this.send('POST', url, body, contentType); };
  XHR.prototype.put = function (url, body, contentType) { return this.send('PUT', url, body, contentType); };

  /* OfflineScanApi: the offline sign-in station over /offscan. */
  function OfflineScanApi() {
    var self = this;
    this.handler = null;
    this.channel = new FrameChannel('/offscan', function (frame, text) {
      if (self.handler && frame) self.handler(frame);
      else if (!frame) console.log('offscan frame that is no JSON object', text);
    });
    // A closed connection stays closed: the page does not reconnect.
    this.channel.onClose = function () { self.handler = null; };
  }

  Object.defineProperty(OfflineScanApi.prototype, 'enabled', {
    get: function () { return this.channel.enabled; }
  });

  OfflineScanApi.prototype.init = function (handler) {
    var self = this;
    return schemeGet(new XMLHttpRequest(), 'service://enable/offline_scanner', SCHEME_TIMEOUT)
      .then(function (xhr) {
        var reply = parseFrame(xhr.responseText);
        if (xhr.status !== 200 || !reply || reply.status !== true) {
          throw failure('cannot enable the offline scanner service');
        }
        return self.channel.open();
      })
      .then(function () {
        self.handler = handler;
        return self.channel.request({ cmd: 'init' });
      });
  };

  OfflineScanApi.prototype.crud = function (cmd, act, param) {
    return this.channel.request({ cmd: cmd, act: act, param: param });
  };

  OfflineScanApi.prototype.getMeeting = function () { return this.crud('meeting', 'get', []); };
  OfflineScanApi.prototype.newMeeting = function (name) { return this.crud('meeting', 'create', [name]); };
  OfflineScanApi.prototype.renameMeeting = function (mid, name) { return this.crud('meeting', 'edit', [mid, name]); };
  OfflineScanApi.prototype.delMeeting = function (mid) { return this.crud('meeting', 'remove', [mid]); };
  OfflineScanApi.prototype.getSign = function (mid) { return this.crud('sign', 'get', [mid]); };
  OfflineScanApi.prototype.removeSign = function (mid, sid) { return this.crud('sign', 'remove', [mid, sid]); };
  OfflineScanApi.prototype.startScan = function (mid, dur) {
    return this.channel.request({ cmd: 'start', meeting: mid, dur: dur });
  };
  OfflineScanApi.prototype.stopScan = function () { return this.channel.request({ cmd: 'stop' }); };
  OfflineScanApi.prototype.exportToFile = function (mid) { return this.crud('export', 'file', mid); };
  OfflineScanApi.prototype.exportList = function (mid) { return this.crud('export', 'bin', mid); };
  // The meeting's spreadsheet; the reply's "file" is the written path.
  OfflineScanApi.prototype.exportExcel = function (mid) { return this.channel.request({ cmd: 'excel', param: mid }); };

  global.WinApi = WinApi;
  global.Jsdbc = Jsdbc;
  global.WinSchemeApi = WinSchemeApi;
  global.ServiceSchemeApi = ServiceSchemeApi;
  global.ScannerApi = ScannerApi;
  global.XHR = XHR;
  global.OfflineScanApi = OfflineScanApi;
})(window);
