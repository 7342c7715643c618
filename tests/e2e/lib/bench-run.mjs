// One benchmark run on a display of its own. The measurement starts what it
// needs through `ctx`; each thing started is ended when the run ends, the
// last started first, whether the measurement finished or failed, so no
// driver, program or server is left holding the process open.
import { launchApp, startBenchFakeServer, startBenchXvfb } from "./harness.mjs";
import { startBus, startDialogPortal } from "../specs/dialog-portal.mjs";

export async function runBench(measure) {
  const endings = [];
  const onEnd = (end) => endings.push(end);
  const xvfb = await startBenchXvfb();
  onEnd(() => xvfb.kill());
  const ctx = {
    onEnd,
    // The fake studio server already answering on this checkout's port, or
    // one started for this run.
    async fakeServer() {
      const fake = await startBenchFakeServer();
      if (fake) onEnd(() => fake.kill());
    },
    async dialogPortal() {
      const portal = await startDialogPortal();
      onEnd(() => portal.stop());
      return portal;
    },
    // A desktop session's message bus, with its services (the accessibility
    // bus among them) started on demand; answers its address.
    async sessionBus() {
      const { daemon, address } = await startBus("--session");
      onEnd(() => daemon.kill());
      return address;
    },
    // The program; a measurement may close it earlier itself.
    async launch(options) {
      const app = await launchApp(options);
      onEnd(() => app.close());
      return app;
    },
  };
  try {
    await measure(ctx);
  } finally {
    while (endings.length) {
      try {
        await endings.pop()();
      } catch (_) {
        // what is left is ended all the same
      }
    }
  }
}
