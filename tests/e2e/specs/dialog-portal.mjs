// Answers the program's native file dialogs in end-to-end tests. GTK shows a
// file chooser through the desktop portal when GTK_USE_PORTAL=1; the program
// then runs against a private session bus on which dialog_portal.py plays the
// portal and answers each dialog with the next path the test queued.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { makeTmp, stopAfterTest } from "../lib/harness.mjs";

const PORTAL_SCRIPT = new URL("./dialog_portal.py", import.meta.url).pathname;

function busConfig(socket) {
  // No service activation: nothing but the stand-in portal answers on this bus.
  return `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;
}

function waitForLine(proc, pattern, what, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    let out = "";
    let err = "";
    const timer = setTimeout(
      () => reject(new Error(`${what} did not start: ${err || out}`)),
      timeoutMs,
    );
    proc.stderr.on("data", (d) => (err += d));
    proc.stdout.on("data", (d) => {
      out += d;
      const m = out.match(pattern);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
    proc.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (${code}): ${err || out}`));
    });
  });
}

// A message bus of its own: `config` is dbus-daemon's configuration option
// (--session: the system's session configuration, services started on
// demand). Answers the daemon and the bus's address.
export async function startBus(config) {
  const daemon = spawn(
    "dbus-daemon",
    [config, "--nofork", "--print-address=1"],
    {
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  try {
    const [address] = await waitForLine(daemon, /unix:[^\s]+/, "the bus");
    return { daemon, address };
  } catch (e) {
    if (daemon.exitCode === null) daemon.kill("SIGTERM");
    throw e;
  }
}

export async function startDialogPortal() {
  const dir = makeTmp("korval-portal-");
  const socket = path.join(dir, "bus");
  const config = path.join(dir, "bus.conf");
  fs.writeFileSync(config, busConfig(socket));
  const { daemon, address } = await startBus(`--config-file=${config}`);
  const procs = [daemon];
  const stopNow = () => {
    for (const p of procs.reverse()) if (p.exitCode === null) p.kill("SIGTERM");
  };
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    stopAfterTest(stopNow);
  };
  try {
    const env = { DBUS_SESSION_BUS_ADDRESS: address, GTK_USE_PORTAL: "1" };
    // Debian's own interpreter carries the GObject bindings.
    const portal = spawn("/usr/bin/python3", [PORTAL_SCRIPT, dir], {
      env: { ...process.env, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    procs.push(portal);
    await waitForLine(portal, /ready/, "the stand-in file portal");
    const answers = path.join(dir, "answers.jsonl");
    return {
      env,
      // The next dialog answers with these paths.
      choose(...paths) {
        fs.appendFileSync(answers, JSON.stringify({ paths }) + "\n");
      },
      cancelNext() {
        fs.appendFileSync(answers, JSON.stringify({ cancel: true }) + "\n");
      },
      // The dialogs shown so far: {method, title, directory, name}.
      calls() {
        const file = path.join(dir, "calls.jsonl");
        if (!fs.existsSync(file)) return [];
        return fs
          .readFileSync(file, "utf8")
          .split("\n")
          .filter(Boolean)
          .map((l) => JSON.parse(l));
      },
      stop,
    };
  } catch (e) {
    stop();
    throw e;
  }
}
