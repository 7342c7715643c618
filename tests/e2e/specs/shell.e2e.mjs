// The application shell: window, embedded page, bridge, local files,
// storage across restarts, and a clean exit.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startPrivateXvfb } from "../lib/harness.mjs";
import { descendants, running } from "../lib/process-memory.mjs";
import { eventually } from "./frame-helpers.mjs";

// The folders of the programs' call sockets in a temporary folder: each
// launch below gets one of its own (TMPDIR), so programs that other test runs
// start on a busy machine never count.
function callFolders(tmp = os.tmpdir()) {
  return fs
    .readdirSync(tmp)
    .filter((name) => name.startsWith("korval-calls-"))
    .map((name) => path.join(tmp, name));
}

// Entries of a folder whose names begin with `prefix` ([] when it is missing).
function entries(folder, prefix) {
  return fs.existsSync(folder)
    ? fs.readdirSync(folder).filter((name) => name.startsWith(prefix))
    : [];
}

// The process id a stand-in wrote, once the line is whole.
function readPid(file) {
  return eventually(
    () => {
      const text = fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "";
      return text.endsWith("\n") && Number(text);
    },
    { what: `${file} to be written` },
  );
}

export const tests = [
  {
    name: "window, entry page and the command bridge",
    run: async (t) => {
      const app = await t.launch();
      const { assert } = t;
      assert.equal(
        await app.invoke("plugin:window|title"),
        "KORVAL Tonvera v1.4.33",
      );
      assert.match(await app.url(), /^korval:\/\/localhost\//);
      assert.equal(await app.title(), "KORVAL Tonvera");
      assert.equal(await app.invoke("get_version"), "1.4.33");

      await assert.rejects(app.invoke("get_Version"), {
        message: "Command get_Version not found",
      });
      await assert.rejects(app.invoke("read_file_base64", { filePath: null }), {
        message:
          "invalid args `filePath` for command `read_file_base64`: invalid type: null, expected a string",
      });
      await assert.rejects(
        app.invoke("write_file_bytes", { filePath: "/tmp/x", data: [1, 256] }),
        {
          message:
            "invalid args `data` for command `write_file_bytes`: invalid value: integer `256`, expected u8",
        },
      );
      // Shell operations the page does not use are refused.
      await assert.rejects(
        app.invoke("plugin:window|set_size", { width: 10, height: 10 }),
        /not allowed/,
      );
      await assert.rejects(
        app.invoke("plugin:shell|open", { path: "file:///etc/passwd" }),
        /不允许打开此地址/,
      );

      // No inline script runs under the page's content security policy.
      const ran = await app.exec(`
        window.__inlineRan = false;
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true';
        document.head.appendChild(s);
        return window.__inlineRan;`);
      assert.equal(ran, false);

      // Typed arrays travel as raw bytes.
      const dir = t.tmp();
      const file = path.join(dir, "sub", "bytes.bin");
      await app.exec(
        'return window.__KORVAL__.invoke("write_file_bytes", { filePath: arguments[0], data: new Uint8Array([0, 1, 2, 255]) })',
        file,
      );
      assert.deepEqual([...fs.readFileSync(file)], [0, 1, 2, 255]);
      assert.equal(
        await app.invoke("read_file_base64", { filePath: file }),
        "AAEC/w==",
      );
      assert.equal(await app.close(), 0);
    },
  },
  {
    name: "local files with byte ranges",
    run: async (t) => {
      const { assert } = t;
      const dir = t.tmp();
      const file = path.join(dir, "曲 目 #1.wav");
      fs.writeFileSync(file, Buffer.from("0123456789"));
      const app = await t.launch();
      const r = await app.exec(
        `const url = window.__KORVAL__.localFileUrl(arguments[0]);
         const whole = await fetch(url);
         const part = await fetch(url, { headers: { Range: 'bytes=2-5' } });
         const missing = await fetch(window.__KORVAL__.localFileUrl(arguments[0] + '.nope'));
         return { url, wholeStatus: whole.status, whole: await whole.text(), type: whole.headers.get('Content-Type'),
                  status: part.status, body: await part.text(),
                  missing: missing.status };`,
        file,
      );
      assert.equal(r.wholeStatus, 200);
      assert.equal(r.whole, "0123456789");
      assert.equal(r.type, "audio/wav");
      assert.equal(r.status, 206);
      assert.equal(r.body, "2345");
      assert.equal(r.missing, 404);
      assert.equal(await app.close(), 0);
    },
  },
  {
    // The entry document comes with the first load, carrying the policy in a
    // <meta> element; a reload asks korval:// for it, which sends the policy
    // as a header. Either way no inline script runs and the bridge works.
    name: "the page's policy holds on the first load and after a reload",
    run: async (t) => {
      const { assert } = t;
      const app = await t.launch();
      const probe = `
        window.__inlineRan = false;
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true';
        document.head.appendChild(s);
        return {
          ran: window.__inlineRan,
          meta: document.querySelectorAll('meta[http-equiv="Content-Security-Policy"]').length,
          version: await window.__KORVAL__.invoke('get_version'),
        };`;
      assert.deepEqual(await app.exec(probe), {
        ran: false,
        meta: 1,
        version: "1.4.33",
      });
      await app.exec(
        "window.__before = true; setTimeout(() => location.reload(), 0)",
      );
      for (let i = 0; i < 100; i++) {
        const reloaded = await app
          .exec(
            "return !window.__before && !!window.__KORVAL__ && document.readyState === 'complete'",
          )
          .catch(() => false);
        if (reloaded) break;
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.deepEqual(await app.exec(probe), {
        ran: false,
        meta: 0,
        version: "1.4.33",
      });
      assert.equal(await app.close(), 0);
    },
  },
  {
    name: "local storage survives a restart",
    run: async (t) => {
      const { assert } = t;
      const first = await t.launch();
      await first.exec('localStorage.setItem("korval_e2e_probe", "kept 保存")');
      assert.equal(await first.close(), 0);
      const second = await t.launch({ home: first.home });
      assert.equal(
        await second.exec('return localStorage.getItem("korval_e2e_probe")'),
        "kept 保存",
      );
      assert.equal(await second.close(), 0);
    },
  },
  {
    name: "events reach listen handlers",
    run: async (t) => {
      const { assert } = t;
      const dir = t.tmp();
      // A one-second tone gives generate_previews something to cut; each clip sends "preview-done".
      const { spawnSync } = await import("node:child_process");
      spawnSync("ffmpeg", [
        "-v",
        "error",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=440:duration=1",
        path.join(dir, "a.wav"),
      ]);
      const app = await t.launch();
      const events = await app.exec(
        `const got = [];
         const unlisten = await window.__KORVAL__.listen('preview-done', (e) => got.push(e));
         await window.__KORVAL__.invoke('generate_previews', { folderPath: arguments[0], startSec: 0, durationSec: 1 });
         unlisten();
         return got;`,
        dir,
      );
      assert.equal(events.length, 1);
      assert.equal(events[0].event, "preview-done");
      assert.equal(await app.close(), 0);
    },
  },
  {
    name: "the programs it started end with it: its window closed, asked by the system to end, its display gone",
    run: async (t) => {
      const { assert } = t;
      const dir = t.tmp();
      // An ffmpeg that starts a program of its own and never finishes.
      const bin = path.join(dir, "bin");
      fs.mkdirSync(bin);
      fs.writeFileSync(
        path.join(bin, "ffmpeg"),
        '#!/bin/sh\necho $$ > "$E2E_PIDS/leader"\nsleep 600 &\necho $! > "$E2E_PIDS/child"\nwait\n',
        { mode: 0o755 },
      );
      const recording = path.join(dir, "rec.webm");
      const audio = path.join(dir, "a.wav");
      fs.writeFileSync(recording, "webm");
      fs.writeFileSync(audio, "wav");
      for (const ending of ["window closed", "SIGTERM", "display lost"]) {
        const pids = path.join(dir, ending.replace(" ", "-"));
        fs.mkdirSync(pids);
        const tmp = t.tmp();
        // The display that goes away is one of the program's own.
        const own = ending === "display lost" ? await startPrivateXvfb() : null;
        try {
          const app = await t.launch({
            env: {
              PATH: `${bin}:${process.env.PATH}`,
              E2E_PIDS: pids,
              TMPDIR: tmp,
              ...(own ? { DISPLAY: own.display } : {}),
            },
          });
          const calls = callFolders(tmp);
          assert.equal(calls.length, 1, "the program made its call folder");
          // Started and left running: the export waits on the ffmpeg.
          await app.exec(
            `window.__KORVAL__.invoke('lyric_video_mux', { webmPath: arguments[0], audioPath: arguments[1], outputPath: arguments[2] }).catch(() => {});`,
            recording,
            audio,
            path.join(dir, `${ending}.mp4`),
          );
          const started = [
            await readPid(path.join(pids, "leader")),
            await readPid(path.join(pids, "child")),
          ];
          assert.ok(started.every(running), "the export's programs run");
          if (ending === "SIGTERM") {
            process.kill(app.pid(), "SIGTERM");
            assert.equal(await app.exitStatus(), 0, ending);
            await app.kill();
          } else if (own) {
            // GTK ends the program at once: no clean-up but the children's end.
            own.xvfb.kill();
            assert.equal(await app.exitStatus(), 1, ending);
            await app.kill();
          } else {
            assert.equal(await app.close(), 0, ending);
          }
          await eventually(() => !started.some(running), {
            timeout: 5000,
          }).catch(() => {});
          assert.deepEqual(
            started.filter(running),
            [],
            `${ending}: the export's programs ended with the program`,
          );
          if (own) fs.rmSync(calls[0], { recursive: true, force: true });
          else
            assert.equal(
              fs.existsSync(calls[0]),
              false,
              `${ending}: call folder removed`,
            );
        } finally {
          if (own) own.xvfb.kill();
        }
      }
    },
  },
  {
    name: "the files of its work go with it: closed mid-download, killed mid-download and started again",
    run: async (t) => {
      const { assert } = t;
      const tmp = t.tmp();
      const downloads = path.join(tmp, "korval-audio-dl");
      // curl gets the head and 40,000 bytes, then nothing for 20 s.
      const audioUrl = `${t.fake}/suno-dl/test/stall.mp3?ms=20000`;
      const startWork = (app, target) =>
        app.exec(
          `window.__KORVAL__.invoke('download_audio_to_path', { audioUrl: arguments[0], filePath: arguments[1] }).catch(() => {});
           const rec = await window.__KORVAL__.invoke('lyric_export_open', {});
           await window.__KORVAL__.invoke('lyric_export_write', { path: rec, data: [1, 2, 3] });`,
          audioUrl,
          target,
        );
      const curlOf = (app) =>
        descendants(app.pid()).find((pid) => {
          try {
            return fs
              .readFileSync(`/proc/${pid}/cmdline`, "utf8")
              .includes(audioUrl);
          } catch (_) {
            return false;
          }
        });

      const closed = await t.launch({ env: { TMPDIR: tmp } });
      await startWork(closed, path.join(tmp, "closed.mp3"));
      await eventually(() => entries(downloads, "dl-").length === 1, {
        what: "the working file",
      });
      assert.equal(entries(tmp, "korval-lyric-").length, 1);
      assert.equal(await closed.close(), 0);
      assert.deepEqual(entries(downloads, "dl-"), [], "closed: working file");
      assert.deepEqual(entries(tmp, "korval-lyric-"), [], "closed: recordings");

      const killed = await t.launch({ env: { TMPDIR: tmp } });
      await startWork(killed, path.join(tmp, "killed.mp3"));
      const curl = await eventually(() => curlOf(killed), { what: "curl" });
      await eventually(() => entries(downloads, "dl-").length === 1, {
        what: "the working file",
      });
      killed.killProgram("SIGKILL");
      await killed.kill();
      // Nothing of ours could end curl now: the kernel does, as its parent died.
      await eventually(() => !running(curl), { what: "curl to end" });
      const left = [
        ...entries(downloads, "dl-").map((n) => path.join(downloads, n)),
        ...entries(tmp, "korval-lyric-").map((n) => path.join(tmp, n)),
      ];
      assert.equal(left.length, 2, "a killed program leaves its work files");
      // As a crash of an hour ago left them.
      const hourAgo = new Date(Date.now() - 3600 * 1000);
      for (const entry of left) fs.utimesSync(entry, hourAgo, hourAgo);

      const next = await t.launch({ env: { TMPDIR: tmp } });
      await eventually(() => left.every((entry) => !fs.existsSync(entry)), {
        what: "the leftovers to be removed at the next start",
      });
      assert.equal(await next.close(), 0);
    },
  },
  {
    name: "a session without a bus: WebKit's processes are told there is none, a bus handed down is kept",
    run: async (t) => {
      const { assert } = t;
      // Where dbus-launch is installed a bus could still be started.
      const startable = fs.existsSync("/usr/bin/dbus-launch");
      const cases = [
        ["no bus", undefined, startable ? undefined : "disabled:"],
        [
          "a bus handed down",
          "unix:path=/nonexistent/bus",
          "unix:path=/nonexistent/bus",
        ],
      ];
      for (const [what, handedDown, seen] of cases) {
        const app = await t.launch({
          env: {
            // (undefined: not passed on at all)
            DBUS_SESSION_BUS_ADDRESS: handedDown,
            // An empty runtime folder: no bus socket in it.
            XDG_RUNTIME_DIR: t.tmp(),
          },
        });
        assert.equal(await app.invoke("get_version"), "1.4.33", what);
        const webProcess = await eventually(() =>
          descendants(app.pid()).find((pid) =>
            fs
              .readFileSync(`/proc/${pid}/cmdline`, "utf8")
              .includes("WebKitWebProcess"),
          ),
        );
        const environ = fs
          .readFileSync(`/proc/${webProcess}/environ`, "utf8")
          .split("\0");
        const address = environ.find((v) =>
          v.startsWith("DBUS_SESSION_BUS_ADDRESS="),
        );
        assert.equal(
          address?.slice("DBUS_SESSION_BUS_ADDRESS=".length),
          seen,
          `${what}: the bus address WebKit's web process has`,
        );
        assert.equal(await app.close(), 0, what);
      }
    },
  },
];
