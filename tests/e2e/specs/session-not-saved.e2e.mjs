// A sign-in the server accepts but the configuration cannot keep: the user is
// signed in for this run, the page says the session will not be remembered,
// and the next start asks for the sign-in again.
import fs from "node:fs";
import path from "node:path";
import { BUILD } from "../lib/harness.mjs";
import { acceptLegal, screenshot, signIn } from "./frame-helpers.mjs";

function configFolder(home) {
  return path.join(home, ".config", "KORVAL");
}

// The tests run as root, whom a folder's mode does not stop: the program runs
// without the right to pass over file permissions.
function programWithoutOverride(dir) {
  const wrapper = path.join(dir, "korval-tonvera-no-override");
  fs.writeFileSync(
    wrapper,
    `#!/bin/sh\nexec setpriv --bounding-set=-dac_override,-dac_read_search "${path.join(BUILD, "korval-tonvera")}" "$@"\n`,
    { mode: 0o755 },
  );
  return wrapper;
}

const CASES = [
  {
    what: "a folder in the configuration file's place",
    prepare: (home) => {
      fs.mkdirSync(path.join(configFolder(home), "tonvera.json"), {
        recursive: true,
      });
    },
  },
  {
    what: "a read-only configuration folder",
    prepare: (home, t) => {
      fs.mkdirSync(configFolder(home), { recursive: true });
      fs.chmodSync(configFolder(home), 0o555);
      return programWithoutOverride(t.tmp("korval-wrapper-"));
    },
  },
];

export const tests = CASES.map((c) => ({
  name: `session: sign-in with ${c.what} holds for this run and says it is not remembered`,
  needsFake: true,
  run: async (t) => {
    const { assert } = t;
    const home = t.tmp("korval-home-");
    const program = c.prepare(home, t);
    const launch = () => t.launch({ home, ...(program ? { program } : {}) });

    const app = await launch();
    await signIn(app);
    await app.waitFor(
      '[data-testid="dashboard"], [data-testid="login-error"]',
      {
        timeout: 30000,
      },
    );
    assert.equal(
      await app.text('[data-testid="login-error"]'),
      null,
      "no sign-in error",
    );
    if (await app.exists('[data-testid="legal-dialog"][data-forced="true"]'))
      await acceptLegal(app);
    const notice = await app.waitFor('[data-testid="session-not-saved"]');
    assert.match(notice, /登录状态无法保存到本机/);
    assert.match(notice, /下次启动需要重新登录/);
    assert.equal(await app.exists('[data-testid="login-view"]'), false);
    // The session works: the packs come from the server.
    await app.waitFor('[data-testid="recent-packs"]');
    if (program) await screenshot(app, t, "session-not-saved.png");
    await app.click('[data-testid="session-not-saved-close"]');
    assert.equal(await app.exists('[data-testid="session-not-saved"]'), false);
    assert.equal(await app.close(), 0);

    const again = await launch();
    await again.waitFor('[data-testid="login-view"]');
    assert.match(await again.url(), /#\/login$/);
    assert.equal(await again.close(), 0);
  },
}));
