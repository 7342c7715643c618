// The dashboard's panel of contracts waiting for signature, with the real
// program and the fake studio server's seeded transfer: the transfer is
// listed, a contract opens in a frame that runs none of its scripts, and
// signing the transfer reaches the server and empties the panel.
import {
  eventually,
  recordedRequests,
  screenshot,
  signInToDashboard,
  storedToken,
} from "./frame-helpers.mjs";

const PANEL = '[data-testid="pending-contracts"]';
const PREVIEW = '[data-testid="contract-preview"]';
const FRAME = '[data-testid="contract-preview-frame"]';

// Whether the contract's own script marked its body, read from inside the
// frame through WebDriver (the page itself cannot look into the frame).
async function scriptRanInFrame(app) {
  const frame = await app.find(FRAME);
  await app.client.switchToFrame({
    "element-6066-11e4-a52e-4f735466cecf": frame,
  });
  try {
    const body = await app.client.findElement("css selector", "body");
    const bodyId = body["element-6066-11e4-a52e-4f735466cecf"];
    const heading = await app.client.findElement("css selector", "h1");
    return {
      mark: await app.client.getElementAttribute(bodyId, "data-script-ran"),
      heading: await app.client.getElementText(
        heading["element-6066-11e4-a52e-4f735466cecf"],
      ),
    };
  } finally {
    await app.client.switchToParentFrame();
  }
}

export const tests = [
  {
    name: "contracts: the dashboard lists the pending transfer, previews a contract and signs the transfer",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const app = await t.launch();
      await signInToDashboard(app);

      await app.waitFor(PANEL, { text: "待签署合同 · 平台移交曲目" });
      assert.equal(
        (await app.text('[data-testid="pending-transfer-line"]')).trim(),
        "移交批次 TR-20240601-001 · 2024-06-01 10:00:00 · 共 2 首",
      );
      assert.equal(
        (await app.text('[data-testid="pending-transfer-works"]')).trim(),
        "《Night Drive》《Paper Moon》",
      );
      const contracts =
        await app.exec(`return [...document.querySelectorAll('[data-testid="pending-contract-open"]')]
        .map((b) => ({ id: Number(b.dataset.contract), title: b.textContent.trim() }))`);
      assert.deepEqual(
        contracts.map((c) => c.title),
        ["作品转移授权协议《Night Drive》", "作品转移授权协议《Paper Moon》"],
      );
      // The panel sits between the welcome line and the counters.
      assert.deepEqual(
        await app.exec(`return [...document.querySelectorAll('[data-testid="dashboard-greeting"], ${PANEL}, [data-testid="counter-total"]')]
          .map((e) => e.dataset.testid)`),
        ["dashboard-greeting", "pending-contracts", "counter-total"],
      );
      assert.equal(
        await app.exec(
          "return document.querySelector('[data-testid=\"pending-sign\"]').disabled",
        ),
        true,
      );
      await screenshot(app, t, "contract-panel.png");

      await app.click(
        `[data-testid="pending-contract-open"][data-contract="${contracts[1].id}"]`,
      );
      await app.waitFor(PREVIEW, { text: "合同预览" });
      const frame = await app.exec(`const f = document.querySelector('${FRAME}')
        return { sandbox: f.getAttribute('sandbox'), srcdoc: f.getAttribute('srcdoc'), underBody: f.closest('${PREVIEW}').parentElement === document.body }`);
      assert.equal(frame.sandbox, "");
      assert.equal(frame.underBody, true);
      assert.ok(
        frame.srcdoc.includes(
          "<style>html,body{background:#fff!important;}</style></head>",
        ),
      );
      assert.ok(
        frame.srcdoc.includes("<script>"),
        "the server sends a script with the contract",
      );
      const inside = await scriptRanInFrame(app);
      assert.equal(inside.heading, "作品转移授权协议《Paper Moon》");
      assert.equal(inside.mark, null);
      await screenshot(app, t, "contract-preview.png");

      await app.click('[data-testid="contract-preview-close"]');
      await eventually(async () => !(await app.exists(PREVIEW)), {
        what: "the preview to close",
      });

      await app.click('[data-testid="pending-agree"]');
      await app.click('[data-testid="pending-sign"]');
      await eventually(async () => !(await app.exists(PANEL)), {
        what: "the signed transfer to leave the panel",
      });

      const confirms = await recordedRequests(
        t,
        "POST",
        "/api/contract/confirm-batch",
      );
      assert.equal(confirms.length, 1);
      assert.deepEqual(JSON.parse(confirms[0].body), {
        contract_ids: contracts.map((c) => c.id),
      });
      assert.deepEqual(
        await app.invoke("contract_pending_transfer", {
          token: await storedToken(app),
        }),
        [],
      );
      await screenshot(app, t, "contract-panel-signed.png");
      assert.equal(await app.close(), 0);
    },
  },
];
