// Published into every page of the program's own origin before its scripts
// run: window.__KORVAL__ with invoke, listen and localFileUrl, and the two
// link handlers that open "_blank" links outside the web view.
(function () {
  'use strict';
  if (window.__KORVAL__ || location.protocol !== 'korval:' || window.top !== window) return;

  const IPC = 'korval-ipc://localhost/';
  // Filled in by the shell for each run; calls without it are refused.
  const CALL_KEY = '__KORVAL_CALL_KEY__';
  // The shell's loopback file server ("http://127.0.0.1:<port>/<token>"), or
  // empty when it could not start; then files come through korval-asset://,
  // which fetch can read but media elements cannot play.
  const LOCAL_FILES = '__KORVAL_LOCAL_FILES__';
  const listeners = new Map();
  let nextListenerId = 1;

  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  }

  function asUint8(v) {
    return v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  }

  // Captured before the page's own scripts run. Calls go over the program's
  // own socket through the web process extension where it is loaded (typed
  // arrays as their bytes), else as script messages answered in place, and
  // those with typed arrays as korval-ipc:// requests whose body carries the
  // bytes as they are (a posted typed array would arrive as an object of
  // numbered members).
  // The extension's functions, taken off the window before the page's
  // scripts run: calls, and where the events that come the same way go.
  const socketCall = typeof window.__korvalCall === 'function' ? window.__korvalCall : null;
  const socketEvents = typeof window.__korvalEvents === 'function' ? window.__korvalEvents : null;
  delete window.__korvalCall;
  delete window.__korvalEvents;
  // The program reads at most 64 arrays of one call from the socket.
  const SOCKET_MAX_ARRAYS = 64;
  const messageHandlers = window.webkit && window.webkit.messageHandlers;
  const channel = messageHandlers && messageHandlers.korval;
  const postCall = channel ? channel.postMessage.bind(channel) : null;
  // A page that puts its own fetch in place (to watch or rewrite its
  // requests, as tracing and test tools do) keeps seeing every call.
  const pageFetch = window.fetch;

  // Typed arrays travel as raw bytes beside the JSON text, not as number
  // lists; in the JSON each is {"$korvalBlob": index}.
  function split(args) {
    const blobs = [];
    const json = {};
    if (args && typeof args === 'object' && !Array.isArray(args)) {
      for (const key of Object.keys(args)) {
        const v = args[key];
        if (isBytes(v)) {
          json[key] = { $korvalBlob: blobs.length };
          const bytes = asUint8(v);
          blobs.push(bytes);
        } else {
          json[key] = v;
        }
      }
    }
    return { text: JSON.stringify(json), blobs };
  }

  // The request body: u32 LE length + JSON text, then u32 LE length + bytes
  // for each typed array.
  function frame(text, blobs) {
    if (blobs.length === 0) return { body: text, type: 'application/json' };
    const head = new TextEncoder().encode(text);
    let total = 4 + head.length;
    for (const b of blobs) total += 4 + b.length;
    const out = new Uint8Array(total);
    const view = new DataView(out.buffer);
    let pos = 0;
    view.setUint32(pos, head.length, true);
    pos += 4;
    out.set(head, pos);
    pos += head.length;
    for (const b of blobs) {
      view.setUint32(pos, b.length, true);
      pos += 4;
      out.set(b, pos);
      pos += b.length;
    }
    return { body: out, type: 'application/x-korval-frames' };
  }

  function parseAnswer(text) {
    try {
      return JSON.parse(text);
    } catch (_) {
      return text;
    }
  }

  // An answer of the socket or of a script message: "1" or "0" (value or
  // error), then the JSON text.
  function settle(answer, resolve, reject) {
    const value = parseAnswer(answer.slice(1));
    if (answer[0] === '1') resolve(value);
    else reject(value);
  }

  // The promise of the call, or null when the socket could not take it.
  function bySocket(command, text, blobs) {
    let resolve, reject;
    const promise = new Promise((res, rej) => {
      resolve = res;
      reject = rej;
    });
    const onAnswer = (answer) => settle(answer, resolve, reject);
    return socketCall(CALL_KEY, command, text, onAnswer, ...blobs) ? promise : null;
  }

  function byMessage(command, text) {
    return postCall([CALL_KEY, command, text]).then((answer) => new Promise((res, rej) => settle(answer, res, rej)));
  }

  async function byRequest(command, text, blobs) {
    const { body, type } = frame(text, blobs);
    const res = await fetch(IPC + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': type, 'X-Korval-Call': CALL_KEY },
      body,
    });
    const value = parseAnswer(await res.text());
    if (res.ok) return value;
    throw value;
  }

  let firstInvokeAt = null;

  function invoke(command, args) {
    if (firstInvokeAt === null) firstInvokeAt = performance.timeOrigin + performance.now();
    let parts;
    try {
      parts = split(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(e);
    }
    if (window.fetch === pageFetch) {
      if (socketCall && parts.blobs.length <= SOCKET_MAX_ARRAYS) {
        const sent = bySocket(command, parts.text, parts.blobs);
        if (sent) return sent;
      }
      if (postCall && parts.blobs.length === 0) return byMessage(command, parts.text);
    }
    return byRequest(command, parts.text, parts.blobs);
  }

  function listen(event, handler) {
    const id = nextListenerId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(function unlisten() {
      const set = listeners.get(event);
      if (set) set.delete(id);
    });
  }

  // Called by the native side with each event.
  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set.values())) {
      try {
        handler({ event, payload });
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  }

  // Events that come over the socket: the JSON text of [event, payload] pairs.
  if (socketEvents) {
    socketEvents((text) => {
      for (const [event, payload] of JSON.parse(text)) deliver(event, payload);
    });
  }

  // The remembered session is the first thing every start of the page needs:
  // asked here, as the document starts, its answer is on its way while the
  // page's own scripts load. The page takes the promise once; a reload asks
  // again.
  const earlyAnswers = new Map();
  for (const command of ['load_config']) {
    const answer = invoke(command, {});
    answer.catch(() => {});
    earlyAnswers.set(command, answer);
  }
  function takeEarlyAnswer(command) {
    const answer = earlyAnswers.get(command) || null;
    earlyAnswers.delete(command);
    return answer;
  }

  function localFileUrl(path) {
    const p = String(path).replace(/\\/g, '/');
    const abs = p.startsWith('/') ? p : '/' + p;
    return (LOCAL_FILES || 'korval-asset://localhost') + abs.split('/').map(encodeURIComponent).join('/');
  }

  Object.defineProperty(window, '__KORVAL__', {
    value: Object.freeze({
      invoke,
      listen,
      localFileUrl,
      takeEarlyAnswer,
      __deliver: deliver,
      // Wall-clock time of the page's first command, read by the benchmarks.
      __firstInvokeAt: () => firstInvokeAt,
    }),
    writable: false,
    configurable: false,
  });

  // Shell-open: a plain click on a "_blank" web, mail or telephone link.
  function onBodyClick(e) {
    let el = e.target;
    while (el && el.tagName !== 'A') el = el.parentElement;
    if (!el || el.target !== '_blank') return;
    const href = el.href || '';
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    e.preventDefault();
    invoke('plugin:shell|open', { path: href }).catch(() => {});
  }
  function attachBody() {
    document.body.addEventListener('click', onBodyClick);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', attachBody);
  else attachBody();

  // Default handler: the rest, and Ctrl- or Shift-clicks on such links.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((n) => n instanceof Element && n.tagName === 'A' && n.href);
    if (!a) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(a.href);
    } catch (_) {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
