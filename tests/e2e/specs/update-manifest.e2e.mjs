// Manifest updates of a copy of the installed program in a temporary install
// folder, offered by the fake studio server: from the layout's prompt the
// files are replaced by the update helper after the program has exited, and
// the program comes back; from the settings page a manifest whose files are
// all current leaves the card reading that the version is current.
import fs from "node:fs";
import path from "node:path";
import { BUILD } from "../lib/harness.mjs";
import {
  eventually,
  recordedRequests,
  screenshot,
  signInToDashboard,
} from "./frame-helpers.mjs";

// A private install folder holding the program, its update helper and one
// data file of the installed version.
function installCopy(t) {
  const install = fs.realpathSync(t.tmp("korval-install-"));
  for (const name of ["korval-tonvera", "korval-update"]) {
    fs.copyFileSync(path.join(BUILD, name), path.join(install, name));
    fs.chmodSync(path.join(install, name), 0o755);
  }
  fs.mkdirSync(path.join(install, "share"));
  fs.writeFileSync(path.join(install, "share", "notes.txt"), "notes of 1.4.33");
  return { install, program: path.join(install, "korval-tonvera") };
}

// Processes running the given program file.
function processesOf(program) {
  const pids = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) === program)
        pids.push(Number(entry));
    } catch (_) {
      // gone, or not ours to read
    }
  }
  return pids;
}

// Ends the copies this test caused to start, by their ids.
async function endCopies(program) {
  const pids = processesOf(program);
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGTERM");
    } catch (_) {}
  }
  const gone = await eventually(() => processesOf(program).length === 0, {
    timeout: 5000,
    what: "the copies to end",
  }).catch(() => false);
  if (!gone) {
    for (const pid of processesOf(program)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch (_) {}
    }
  }
}

async function offerRelease(t, files) {
  await t.fakeControl("update-release", {
    version: "1.5.0",
    release_notes: "清单更新\n替换说明文件",
    manifest: { files },
  });
}

async function openPromptFromHeader(app) {
  await app.waitFor('[data-testid="update-button"]', {
    text: "有新版本",
    timeout: 15000,
  });
  await app.click('[data-testid="update-button"]');
  await app.waitFor('[data-testid="update-prompt-title"]', {
    text: "发现新版本 v1.5.0",
  });
}

export const tests = [
  {
    name: "update: a manifest update from the prompt replaces the files of the install folder and the program comes back",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const { install, program } = installCopy(t);
      const tmp = t.tmp("korval-update-tmp-");
      const big = Buffer.alloc(1024 * 1024, 7);
      await offerRelease(t, [
        { path: "share/notes.txt", body: "notes of 1.5.0" },
        { path: "share/added.txt", body: "a file new in 1.5.0" },
        { path: "share/samples.bin", body_base64: big.toString("base64") },
      ]);
      // The large file pauses half-way, long enough to see the progress.
      await t.fakeControl("faults", {
        method: "GET",
        path: "/downloads/release-1.5.0/files/share/samples.bin",
        action: "stall",
        phase: "body",
        stall_ms: 2500,
      });
      try {
        const app = await t.launch({ program, env: { TMPDIR: tmp } });
        await signInToDashboard(app);
        await openPromptFromHeader(app);
        assert.equal(
          (await app.text('[data-testid="update-prompt-current"]')).trim(),
          "当前版本 v1.4.33",
        );
        assert.equal(
          await app.text('[data-testid="release-notes"]'),
          "清单更新\n替换说明文件",
        );
        await screenshot(app, t, "update-prompt.png");
        const firstPid = app.pid();
        await fetch(`${t.fake}/__fake/requests`, { method: "DELETE" });

        await app.click('[data-testid="update-now"]');
        await app.waitFor('[data-testid="update-progress-bytes"]', {
          text: "512.0 KB / 1.0 MB",
        });
        assert.equal(await app.text('[data-testid="update-now"]'), "下载中…");
        assert.equal(
          (await app.text('[data-testid="update-progress-label"]')).trim(),
          "正在下载更新…",
        );
        await screenshot(app, t, "update-progress.png");
        // The program ends itself so that the helper can replace its files.
        assert.equal(await app.exitStatus(30000), 0);
        await app.kill();

        // The helper puts the files in place in the manifest's order: once
        // the last one is there, every one is.
        await eventually(
          () => {
            try {
              return fs
                .readFileSync(path.join(install, "share", "samples.bin"))
                .equals(big);
            } catch (_) {
              return false;
            }
          },
          {
            timeout: 20000,
            what: "the last file of the manifest",
          },
        );
        assert.equal(
          fs.readFileSync(path.join(install, "share", "notes.txt"), "utf8"),
          "notes of 1.5.0",
        );
        assert.equal(
          fs.readFileSync(path.join(install, "share", "added.txt"), "utf8"),
          "a file new in 1.5.0",
        );
        const leftovers = fs
          .readdirSync(path.join(install, "share"))
          .filter((n) => n.includes(".korval-"));
        assert.deepEqual(leftovers, []);

        // The helper started the program again from the install folder; it
        // finds its remembered session and confirms it with the server.
        const again = await eventually(
          () => {
            const pids = processesOf(program).filter((pid) => pid !== firstPid);
            return pids.length ? pids : null;
          },
          {
            timeout: 20000,
            what: "the program to come back",
          },
        );
        assert.equal(again.length, 1);
        await eventually(
          async () =>
            (await recordedRequests(t, "GET", "/api/veltrane/me")).length > 0,
          {
            timeout: 20000,
            what: "the restarted program to confirm its session",
          },
        );
        const work = path.join(tmp, `korval-studio-update-${firstPid}`);
        assert.ok(fs.existsSync(path.join(work, "apply.json")));
        const log = path.join(work, "apply.log");
        assert.equal(
          fs.existsSync(log) ? fs.readFileSync(log, "utf8") : "",
          "",
        );
      } finally {
        await endCopies(program);
      }
    },
  },
  {
    name: "update: a manifest whose files are all current leaves the settings page reading that the version is current",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const { install, program } = installCopy(t);
      await offerRelease(t, [
        { path: "share/notes.txt", body: "notes of 1.4.33" },
      ]);
      try {
        const app = await t.launch({ program });
        await signInToDashboard(app);
        await app.click('[data-testid="nav-settings"]');
        await app.waitFor('[data-testid="update-start"]', {
          text: "立即更新到 v1.5.0",
        });
        assert.match(
          await app.text('[data-testid="update-found"]'),
          /发现新版本 v1\.5\.0/,
        );
        await app.exec(
          'document.querySelector(\'[data-testid="settings-update"]\').scrollIntoView({ block: "center" })',
        );
        await screenshot(app, t, "settings-update-found.png");

        await app.click('[data-testid="update-start"]');
        await app.waitFor('[data-testid="update-latest"]', {
          text: "当前已是最新版本",
        });
        assert.equal(await app.exists('[data-testid="update-start"]'), false);
        assert.equal(await app.exists('[data-testid="update-error"]'), false);
        assert.equal(
          fs.readFileSync(path.join(install, "share", "notes.txt"), "utf8"),
          "notes of 1.4.33",
        );
        // Nothing was downloaded: only the manifest was asked for.
        assert.equal(
          (
            await recordedRequests(
              t,
              "GET",
              "/downloads/release-1.5.0/files/share/notes.txt",
            )
          ).length,
          0,
        );
        assert.equal(await app.close(), 0);
      } finally {
        await endCopies(program);
      }
    },
  },
];
