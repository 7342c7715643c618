// The bridge's quick ways: calls over the program's own socket through the
// web process extension, script messages answered in place where it is not
// loaded, events gathered from task threads.
// Frames the page makes, sandboxed frames and workers reach the message
// handler too, or try to, and are refused; none of them gets the
// extension's function; the page cannot open a second web view; answers,
// errors and bytes are the same whichever way a call goes.
import fs from "node:fs";
import net from "node:net";
import path from "node:path";

const REFUSED = '0"调用来源不被允许"';

export const tests = [
  {
    name: "message calls: frames, sandboxed frames and workers are refused, no second web view",
    run: async (t) => {
      const { assert } = t;
      const app = await t.launch();
      const r = await app.exec(`
        const post = (win, message) => {
          const h = win.webkit && win.webkit.messageHandlers && win.webkit.messageHandlers.korval;
          if (!h) return Promise.resolve('no handler');
          return h.postMessage(message).then((a) => a, (e) => 'failed: ' + e);
        };
        const frame = (setup) => new Promise((resolve) => {
          const f = document.createElement('iframe');
          setup(f);
          f.onload = () => resolve(f);
          document.body.appendChild(f);
        });
        const out = {};
        // The top frame itself, without the bridge script's key.
        out.topNoKey = await post(window, ['', 'get_version', '{}']);
        out.topWrongKey = await post(window, ['0'.repeat(64), 'get_version', '{}']);
        out.topNotArray = await post(window, 'get_version');
        // A call with a fourth member, without the key; and the extension's
        // function, which the bridge script took off the window before the page ran.
        out.topTicketNoKey = await post(window, ['', 'write_file_bytes', '{"filePath":"/tmp/x","data":{"$korvalBlob":0}}', '1']);
        out.topSocket = typeof window.__korvalCall + typeof window.__korvalEvents;
        const srcdoc = await frame((f) => { f.srcdoc = '<p>made by the page</p>'; });
        const blank = await frame((f) => { f.src = 'about:blank'; });
        out.srcdoc = await post(srcdoc.contentWindow, ['', 'get_version', '{}']);
        out.blank = await post(blank.contentWindow, ['x', 'get_version', '{}']);
        // The frame's own bridge is not there: the script runs in the top frame only.
        out.srcdocBridge = typeof srcdoc.contentWindow.__KORVAL__;
        out.srcdocSocket = typeof srcdoc.contentWindow.__korvalCall + typeof srcdoc.contentWindow.__korvalEvents;
        out.blankSocket = typeof blank.contentWindow.__korvalCall;
        out.srcdocTicket = await post(srcdoc.contentWindow, ['', 'get_version', '{}', '1']);
        srcdoc.remove();
        blank.remove();
        // A sandboxed frame that keeps the page's origin, reached from the page.
        const kept = await frame((f) => { f.sandbox = 'allow-same-origin'; f.srcdoc = '<p>sandboxed</p>'; });
        out.sandboxedSameOrigin = await post(kept.contentWindow, ['', 'get_version', '{}']);
        kept.remove();
        // A sandboxed frame with scripts of its own, in an opaque origin (the
        // page's content security policy may keep its script from running).
        out.sandboxed = await new Promise((resolve) => {
          const f = document.createElement('iframe');
          f.sandbox = 'allow-scripts';
          f.srcdoc = '<script>' +
            'const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korval;' +
            'const say = (v) => parent.postMessage({ sandboxed: String(v) }, "*");' +
            'if (!h) say("no handler");' +
            'else h.postMessage(["", "get_version", "{}"]).then(say, (e) => say("failed: " + e));' +
            '<' + '/script>';
          const onMessage = (m) => {
            if (!m.data || m.data.sandboxed === undefined) return;
            window.removeEventListener('message', onMessage);
            resolve(m.data.sandboxed);
          };
          window.addEventListener('message', onMessage);
          setTimeout(() => resolve('no answer'), 3000);
          document.body.appendChild(f);
        });
        out.worker = await new Promise((resolve) => {
          const text = "postMessage(typeof self.webkit === 'undefined' && typeof self.__korvalCall === 'undefined' ? 'no handler' : 'handler')";
          let w;
          try {
            w = new Worker(URL.createObjectURL(new Blob([text], { type: 'text/javascript' })));
          } catch (e) {
            resolve('not started');
            return;
          }
          w.onmessage = (m) => resolve(m.data);
          w.onerror = () => resolve('not started');
          setTimeout(() => resolve('no answer'), 5000);
        });
        out.secondView = window.open('korval://localhost/index.html', '_blank') === null;
        out.top = await window.__KORVAL__.invoke('get_version');
        return out;`);
      assert.equal(r.top, "1.4.33");
      for (const k of [
        "topNoKey",
        "topWrongKey",
        "topNotArray",
        "topTicketNoKey",
        "srcdocTicket",
        "srcdoc",
        "blank",
        "sandboxedSameOrigin",
      ])
        assert.equal(r[k], REFUSED, k);
      assert.equal(r.srcdocBridge, "undefined");
      assert.equal(r.topSocket, "undefinedundefined");
      assert.equal(r.srcdocSocket, "undefinedundefined");
      assert.equal(r.blankSocket, "undefined");
      assert.ok(
        [REFUSED, "no handler", "no answer"].includes(r.sandboxed),
        r.sandboxed,
      );
      assert.match(String(r.worker), /^no handler$|^not started$/);
      assert.equal(r.secondView, true);
      assert.equal(await app.invoke("get_version"), "1.4.33");
      assert.equal(await app.close(), 0);
    },
  },
  {
    name: "message calls: texts, argument errors and bytes both ways, events in bursts",
    run: async (t) => {
      const { assert } = t;
      const app = await t.launch();
      const dir = t.tmp("korval-bytes-");
      const small = path.join(dir, "small.bin");
      const large = path.join(dir, "large.bin");
      const r = await app.exec(
        `const k = window.__KORVAL__;
         const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
         const out = {};
         out.unknown = await settle(k.invoke('get_Version'));
         out.nul = await settle(k.invoke('get_version\u0000x'));
         out.text = await settle(k.invoke('read_file_base64', { filePath: null }));
         let deep = [];
         for (let i = 0; i < 200; i++) deep = [deep];
         out.deep = await settle(k.invoke('music_submit_batch', { token: 't', data: deep }));
         // Views of part of a buffer: only the view's bytes travel.
         const backing = new Uint8Array(3 << 20);
         for (let i = 0; i < backing.length; i++) backing[i] = (i * 7) & 255;
         out.small = await settle(k.invoke('write_file_bytes', { filePath: arguments[0], data: backing.subarray(5, 1005) }));
         out.large = await settle(k.invoke('write_file_bytes', { filePath: arguments[1], data: new DataView(backing.buffer, 11, (2 << 20) + 3) }));
         const payload = { index: 3, file_name: '夜行列车.mp3', preview_path: '/tmp/预览/夜行列车.mp3', success: true, error: null };
         const got = [];
         await k.listen('burst', (e) => got.push(e));
         // The events a command sent reach the page before its answer.
         await k.invoke('plugin:automation|emit_events', { event: 'burst', count: 500, payload, before_answer: true });
         out.eventsAtAnswer = got.length;
         got.length = 0;
         await k.invoke('plugin:automation|emit_events', { event: 'burst', count: 500, payload });
         const end = Date.now() + 10000;
         while (got.length < 500 && Date.now() < end) await new Promise((res) => setTimeout(res, 20));
         out.events = got.length;
         out.sameEvents = got.every((e) => e.event === 'burst' && e.payload.preview_path === payload.preview_path);
         out.payload = got[0] && got[0].payload;
         return out;`,
        small,
        large,
      );
      assert.deepEqual(r.unknown, {
        ok: false,
        e: "Command get_Version not found",
      });
      assert.deepEqual(r.nul, {
        ok: false,
        e: "Command get_version\u0000x not found",
      });
      assert.deepEqual(r.text, {
        ok: false,
        e: "invalid args `filePath` for command `read_file_base64`: invalid type: null, expected a string",
      });
      assert.deepEqual(r.deep, {
        ok: false,
        e: "invalid args `data` for command `music_submit_batch`: nested deeper than 128 levels",
      });
      assert.deepEqual(r.small, { ok: true, v: null });
      assert.deepEqual(r.large, { ok: true, v: null });
      const expect = (offset, length) =>
        Buffer.from(Array.from({ length }, (_, i) => ((offset + i) * 7) & 255));
      assert.ok(fs.readFileSync(small).equals(expect(5, 1000)));
      assert.ok(fs.readFileSync(large).equals(expect(11, (2 << 20) + 3)));
      assert.equal(r.eventsAtAnswer, 500);
      assert.equal(r.events, 500);
      assert.equal(r.sameEvents, true);
      assert.deepEqual(r.payload, {
        index: 3,
        file_name: "夜行列车.mp3",
        preview_path: "/tmp/预览/夜行列车.mp3",
        success: true,
        error: null,
      });
      assert.equal(await app.close(), 0);
    },
  },
  {
    name: "call socket: it sits in a private folder, a stranger without the token is dropped",
    run: async (t) => {
      const { assert } = t;
      // A temporary folder of its own, so other programs' folders do not count.
      const tmp = t.tmp("korval-tmpdir-");
      const app = await t.launch({ env: { TMPDIR: tmp } });
      const made = socketFolders(tmp);
      assert.equal(made.length, 1, made.join(", "));
      const folder = made[0];
      assert.equal(fs.statSync(folder).mode & 0o777, 0o700);
      const socket = path.join(folder, "s");
      assert.ok(fs.statSync(socket).isSocket());
      // A wrong token, then what would be a call's bytes: the program hangs up.
      const closed = await new Promise((resolve) => {
        const c = net.createConnection(socket, () => {
          c.write("0".repeat(64));
          c.write(Buffer.alloc(64, 1));
        });
        c.on("close", () => resolve(true));
        c.on("error", () => {});
        setTimeout(() => resolve(false), 5000);
      });
      assert.equal(closed, true);
      // The web process of the page is connected (an accepted connection
      // carries the socket's name too).
      const named = fs
        .readFileSync("/proc/net/unix", "utf8")
        .split("\n")
        .filter((l) => l.endsWith(" " + socket));
      assert.ok(named.length >= 2, named.join("\n"));
      // The page's own calls still go over the socket, bytes arrive whole.
      const target = path.join(t.tmp("korval-socket-"), "two.bin");
      await app.exec(
        "return window.__KORVAL__.invoke('write_file_bytes', { filePath: arguments[0], data: new Uint8Array([9, 8, 7]) })",
        target,
      );
      assert.deepEqual([...fs.readFileSync(target)], [9, 8, 7]);
      assert.equal(await app.close(), 0);
      assert.equal(fs.existsSync(folder), false);
    },
  },
];

function socketFolders(tmp) {
  return fs
    .readdirSync(tmp)
    .filter((n) => n.startsWith("korval-calls-"))
    .map((n) => path.join(tmp, n));
}
