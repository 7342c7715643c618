// Hostile files and calls against the real program: special files and huge
// files, bodies nested beyond any record, NUL bytes in paths, calls from
// frames and workers the page makes, and a damaged token key file. The
// program stays alive and the other commands keep answering.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { signIn, acceptLegal } from "./frame-helpers.mjs";

// Posts `body` as the raw text of one command call through the page's own
// bridge (the call key stays with the bridge script).
async function postRaw(app, command, body) {
  return app.exec(
    `const real = window.fetch;
     window.fetch = (url, init) => real(url, { ...init, body: arguments[1] });
     try {
       return { ok: true, value: await window.__KORVAL__.invoke(arguments[0], {}) };
     } catch (e) {
       return { ok: false, error: typeof e === 'string' ? e : String(e && e.message) };
     } finally {
       window.fetch = real;
     }`,
    command,
    body,
  );
}

const SPECIAL = "不是普通文件（管道、设备或其他特殊文件），无法读取";

export const tests = [
  {
    name: "hostile files: pipes, links to devices and huge files are refused and the program answers on",
    run: async (t) => {
      const { assert } = t;
      const dir = t.tmp();
      const fifo = path.join(dir, "pipe.mp3");
      execFileSync("mkfifo", [fifo]);
      const zero = path.join(dir, "zero.mp3");
      fs.symlinkSync("/dev/zero", zero);
      const huge = path.join(dir, "huge.mp3");
      fs.closeSync(fs.openSync(huge, "w"));
      fs.truncateSync(huge, 300 * 1024 * 1024); // sparse
      fs.mkdirSync(path.join(dir, "folder.mp3"));
      fs.writeFileSync(path.join(dir, "real.mp3"), "x");

      const app = await t.launch();
      for (const [file, text] of [
        [fifo, SPECIAL],
        [zero, SPECIAL],
        [huge, "文件过大，超过 64 MB 的读取上限"],
      ]) {
        await assert.rejects(
          app.invoke("read_file_base64", { filePath: file }),
          { message: text },
          file,
        );
      }
      // Task threads are not held: more calls than the pool has threads.
      const metas = await app.exec(
        `const calls = [];
         for (let i = 0; i < 40; i++)
           calls.push(window.__KORVAL__.invoke('music_read_audio_meta', { filePath: arguments[i % 2] })
             .then(() => 'answered', (e) => String(e)));
         return Promise.all(calls);`,
        fifo,
        zero,
      );
      assert.deepEqual(new Set(metas), new Set([SPECIAL]));
      await assert.rejects(
        app.invoke("music_calc_chunks", {
          filePath: path.join(dir, "folder.mp3"),
        }),
        { message: "Is a directory (os error 21)" },
      );
      // The pipe, the link to a device and the folder are left out; the
      // sparse file is an ordinary file and is listed.
      assert.deepEqual(await app.invoke("list_audio_files_in_dir", { dir }), [
        huge,
        path.join(dir, "real.mp3"),
      ]);
      assert.equal(await app.invoke("get_version"), "1.4.33");
      assert.equal(
        await app.invoke("read_file_base64", {
          filePath: path.join(dir, "real.mp3"),
        }),
        "eA==",
      );
      assert.equal(await app.close(), 0);
    },
  },
  {
    name: "hostile bodies: 50,000 levels deep are refused with the argument error",
    run: async (t) => {
      const { assert } = t;
      const app = await t.launch();
      const deep = "[".repeat(50000) + "]".repeat(50000);
      const cases = [
        ["music_submit_batch", "data", `{"token":"t","data":${deep}}`],
        [
          "contract_generate_batch",
          "worksList",
          `{"token":"t","publishType":"p","partnerSiteIds":[],"worksList":${deep}}`,
        ],
        ["music_batch_process_audio", "files", `{"token":"t","files":${deep}}`],
      ];
      for (const [command, key, body] of cases) {
        const r = await postRaw(app, command, body);
        assert.deepEqual(
          r,
          {
            ok: false,
            error: `invalid args \`${key}\` for command \`${command}\`: nested deeper than 128 levels`,
          },
          command,
        );
      }
      assert.equal(await app.invoke("get_version"), "1.4.33");
      assert.equal(await app.close(), 0);
    },
  },
  {
    name: "hostile paths: a NUL leaves the file it names, in commands and in local file addresses",
    run: async (t) => {
      const { assert } = t;
      const dir = t.tmp();
      const notes = path.join(dir, "important-notes.txt");
      fs.writeFileSync(notes, "keep me");
      const app = await t.launch();
      await assert.rejects(
        app.invoke("delete_clip_files", { files: [`${notes}\u0000.mp3`] }),
        /含有空字符/,
      );
      assert.equal(fs.readFileSync(notes, "utf8"), "keep me");
      // The local file server's HTTP layer refuses an escaped NUL before our
      // handler sees it (a refused load); either way the file is not served.
      const served = await app.exec(
        `const url = window.__KORVAL__.localFileUrl(arguments[0]) + '%00.mp3';
         try {
           const r = await fetch(url);
           return { status: r.status, body: await r.text() };
         } catch (e) {
           return { status: 0, body: String(e) };
         }`,
        notes,
      );
      assert.notEqual(served.status, 200);
      assert.notEqual(served.status, 206);
      assert.notEqual(served.body, "keep me");
      assert.equal(await app.close(), 0);
    },
  },
  {
    name: "hostile writes: a pipe is refused, a link lands in its target",
    run: async (t) => {
      const { assert } = t;
      const dir = t.tmp();
      const fifo = path.join(dir, "pipe.bin");
      execFileSync("mkfifo", [fifo]);
      const target = path.join(dir, "target.bin");
      fs.writeFileSync(target, "old");
      const link = path.join(dir, "link.bin");
      fs.symlinkSync(target, link);
      const app = await t.launch();
      await assert.rejects(
        app.invoke("write_file_bytes", { filePath: fifo, data: [1] }),
        {
          message:
            "写入失败：目标不是普通文件（管道、设备或其他特殊文件），无法写入",
        },
      );
      assert.ok(fs.lstatSync(fifo).isFIFO());
      await app.invoke("write_file_bytes", { filePath: link, data: [65, 66] });
      assert.ok(fs.lstatSync(link).isSymbolicLink());
      assert.equal(fs.readFileSync(target, "utf8"), "AB");
      assert.equal(await app.close(), 0);
    },
  },
  {
    name: "hostile callers: frames the page makes and blob workers get no answer from the bridge",
    run: async (t) => {
      const { assert } = t;
      const app = await t.launch();
      const r = await app.exec(`
        const ipc = 'korval-ipc://localhost/get_version';
        const post = (win) => win.fetch(ipc, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
          .then((res) => res.status, (e) => 'failed: ' + e);
        const frame = (setup) => new Promise((resolve) => {
          const f = document.createElement('iframe');
          setup(f);
          f.onload = () => resolve(f);
          document.body.appendChild(f);
        });
        const srcdoc = await frame((f) => { f.srcdoc = '<p>made by the page</p>'; });
        const blank = await frame((f) => { f.src = 'about:blank'; });
        const out = {
          top: await window.__KORVAL__.invoke('get_version'),
          topWithoutBridge: await post(window),
          srcdoc: await post(srcdoc.contentWindow),
          blank: await post(blank.contentWindow),
        };
        srcdoc.remove();
        blank.remove();
        out.worker = await new Promise((resolve) => {
          const text = "fetch('" + ipc + "', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })" +
            ".then((r) => postMessage(r.status), (e) => postMessage('failed'))";
          let w;
          try {
            w = new Worker(URL.createObjectURL(new Blob([text], { type: 'text/javascript' })));
          } catch (e) {
            resolve('not started: ' + e.name);
            return;
          }
          w.onmessage = (m) => resolve(m.data);
          w.onerror = () => resolve('not started');
          setTimeout(() => resolve('no answer'), 5000);
        });
        return out;`);
      assert.equal(r.top, "1.4.33");
      // A refusal carries no CORS grant, so the caller may see the 403 or
      // only a failed load; either way no command ran and nothing came back.
      for (const caller of ["topWithoutBridge", "srcdoc", "blank"])
        assert.match(String(r[caller]), /^403$|^failed: /, caller);
      assert.notEqual(r.worker, 200);
      assert.match(String(r.worker), /^not started|^403$/);
      assert.equal(await app.invoke("get_version"), "1.4.33");
      assert.equal(await app.close(), 0);
    },
  },
  {
    name: "hostile key file: sign-in with a damaged key file replaces it and is remembered",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const home = t.tmp("korval-home-");
      const keyDir = path.join(home, ".local", "share", "KORVAL");
      fs.mkdirSync(keyDir, { recursive: true });
      fs.writeFileSync(path.join(keyDir, "token.key"), "damaged");
      // A session sealed with a key nobody has any more.
      const configDir = path.join(home, ".config", "KORVAL");
      fs.mkdirSync(configDir, { recursive: true });
      const sealed = Buffer.alloc(48, 7).toString("base64");
      fs.writeFileSync(
        path.join(configDir, "tonvera.json"),
        JSON.stringify({ token: sealed, username: "creator" }),
      );

      const app = await t.launch({ home });
      // The value that does not open is no session: the sign-in screen.
      await signIn(app);
      await app.waitFor('[data-testid="dashboard"]', { timeout: 30000 });
      if (await app.exists('[data-testid="legal-dialog"][data-forced="true"]'))
        await acceptLegal(app);
      assert.equal(
        await app.exists('[data-testid="session-not-saved"]'),
        false,
      );
      assert.equal(fs.statSync(path.join(keyDir, "token.key")).size, 32);
      assert.equal(await app.close(), 0);

      const again = await t.launch({ home });
      await again.waitFor('[data-testid="dashboard"]', { timeout: 30000 });
      assert.equal(await again.close(), 0);
      // The unreadable value never reached the server as a token.
      const res = await fetch(`${t.fake}/__fake/requests`);
      const seen = JSON.stringify(await res.json());
      assert.equal(seen.includes(sealed), false);
    },
  },
];
