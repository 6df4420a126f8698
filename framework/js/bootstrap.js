;(function () {
  'use strict';
  if (window.__FRAMEWORK__) return;
  var label = __LABEL__;
  var nextId = 1, pending = new Map(), handlers = new Map(), queue = [], bridge = null, attached = false;
  function toBase64(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }
  function send(m) { bridge.invoke(m.id, m.cmd, m.args, m.bytes); }
  // Until the core has taken this document's first message, what comes is an earlier one's.
  function onReply(id, ok, body) {
    if (!attached) return;
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (!ok) { p.reject(body); return; }
    var v;
    try { v = JSON.parse(body); } catch (e) { p.reject(String(e)); return; }
    p.resolve(v);
  }
  function onEvent(handler, name, payload) {
    if (!attached) return;
    var h = handlers.get(handler);
    if (!h) return;
    var v = null;
    try { v = JSON.parse(payload); } catch (e) {}
    try { h(name, v); } catch (e) { setTimeout(function () { throw e; }); }
  }
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined') {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.framework;
      bridge.reply.connect(onReply);
      bridge.event.connect(onEvent);
      // Before any call: the core drops what an earlier document of the window left.
      bridge.attach(function () {
        attached = true;
        var q = queue; queue = [];
        q.forEach(send);
      });
    });
  }
  var api = {
    label: label,
    // Whether the window was showing when this document was created.
    initialVisibility: document.visibilityState,
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = nextId++, bytes = false, text;
        try {
          if (args instanceof Uint8Array) { bytes = true; text = toBase64(args); }
          else text = JSON.stringify(args === undefined ? {} : args);
        } catch (e) { reject(String(e)); return; }
        pending.set(id, { resolve: resolve, reject: reject });
        var m = { id: id, cmd: String(cmd), args: text, bytes: bytes };
        if (attached) send(m); else queue.push(m);
      });
    },
    registerHandler: function (fn) { var id = nextId++; handlers.set(id, fn); return id; },
    unregisterHandler: function (id) { handlers.delete(id); }
  };
  Object.defineProperty(window, '__FRAMEWORK__', { value: Object.freeze(api), configurable: false, writable: false });
  connect();
})();
