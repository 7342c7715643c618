// The dashboard, packs and reviews pages against the fake studio server's packs.
import {
  eventually,
  packsOnServer,
  screenshot,
  signInToDashboard,
} from "./frame-helpers.mjs";

const IN_REVIEW = ["pending_review", "pending", "reviewing"];

async function rowIds(app) {
  return app.exec(
    `return [...document.querySelectorAll('[data-testid="pack-row"]')].map((r) => Number(r.dataset.packId))`,
  );
}

async function chooseFilter(app, value) {
  await app.exec(
    `const el = document.querySelector('[data-testid="pack-filter"]');
     el.value = arguments[0];
     el.dispatchEvent(new Event('change'));`,
    value,
  );
}

export const tests = [
  {
    name: "frame: dashboard counters, packs search and filter, hand-in, reviews tabs",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const app = await t.launch();
      await signInToDashboard(app);
      const packs = await packsOnServer(app);
      assert.ok(
        packs.length >= 4,
        "the fake server offers packs in several statuses",
      );

      const expected = {
        total: packs.length,
        draft: packs.filter((p) => p.status === "draft").length,
        inReview: packs.filter((p) => IN_REVIEW.includes(p.status)).length,
        published: packs.filter((p) => p.status === "published").length,
      };
      await app.waitFor('[data-testid="recent-packs"]');
      const counters =
        await app.exec(`return Object.fromEntries(['total', 'draft', 'inReview', 'published'].map((k) =>
        [k, Number(document.querySelector('[data-testid="counter-' + k + '"] [data-testid="counter-value"]').textContent)]))`);
      assert.deepEqual(counters, expected);
      const recent = await app.exec(
        `return document.querySelectorAll('[data-testid="recent-pack"]').length`,
      );
      assert.equal(recent, Math.min(6, packs.length));
      await screenshot(app, t, "frame-dashboard.png");

      // Packs page: the whole list, then search and filter.
      await app.click('[data-testid="nav-packs"]');
      await app.waitFor('[data-testid="packs-table"]');
      assert.deepEqual(
        await rowIds(app),
        packs.map((p) => p.id),
      );
      await screenshot(app, t, "frame-packs.png");

      const sample = packs.find((p) => /[A-Za-z]/.test(p.title)) ?? packs[0];
      const needle = sample.title.slice(0, 3).toUpperCase();
      await app.type('[data-testid="pack-search"]', needle);
      const found = packs
        .filter((p) => p.title.toLowerCase().includes(needle.toLowerCase()))
        .map((p) => p.id);
      await eventually(
        async () => JSON.stringify(await rowIds(app)) === JSON.stringify(found),
        { what: "search results" },
      );
      await app.exec(`const el = document.querySelector('[data-testid="pack-search"]');
        el.value = ''; el.dispatchEvent(new Event('input'));`);
      await chooseFilter(app, "review");
      const inReview = packs
        .filter((p) => IN_REVIEW.includes(p.status))
        .map((p) => p.id);
      await eventually(
        async () =>
          JSON.stringify(await rowIds(app)) === JSON.stringify(inReview),
        { what: "the review filter" },
      );

      // Hand a draft in from the list; it comes back as pending.
      await chooseFilter(app, "draft");
      const draft = packs.find((p) => p.status === "draft");
      assert.ok(draft, "the fake server has a draft");
      const row = `[data-testid="pack-row"][data-pack-id="${draft.id}"]`;
      await app.click(`${row} [data-testid="pack-submit"]`);
      assert.equal(
        await app.waitFor('[data-testid="page-dialog-message"]'),
        `确认提交「${draft.title}」审核？`,
      );
      await app.click('[data-testid="page-dialog-ok"]');
      await chooseFilter(app, "all");
      const status = await eventually(
        async () => {
          const s = await app.exec(
            `const r = document.querySelector(arguments[0]); return r && r.dataset.status`,
            row,
          );
          return s && s !== "draft" ? s : null;
        },
        { what: "the handed-in draft to show as pending" },
      );
      assert.ok(IN_REVIEW.includes(status), `status after hand-in: ${status}`);
      const after = await packsOnServer(app);
      assert.ok(
        IN_REVIEW.includes(after.find((p) => p.id === draft.id).status),
      );

      // Reviews: tab counts over the whole list, cards of handed-in packs only.
      await app.click('[data-testid="nav-reviews"]');
      await app.waitFor('[data-testid="review-cards"]');
      const handedIn = after.filter((p) => p.submitted_at);
      const labels =
        await app.exec(`return Object.fromEntries(['all', 'pending_review', 'published', 'rejected', 'hidden'].map((v) =>
        [v, document.querySelector('[data-testid="review-tab-' + v + '"]').textContent.trim()]))`);
      const label = (text, n) => (n > 0 ? `${text} (${n})` : text);
      assert.deepEqual(labels, {
        all: label("全部", handedIn.length),
        pending_review: label(
          "审核中",
          after.filter((p) => p.status === "pending_review").length,
        ),
        published: label(
          "已发布",
          after.filter((p) => p.status === "published").length,
        ),
        rejected: label(
          "已驳回",
          after.filter((p) => p.status === "rejected").length,
        ),
        hidden: label(
          "已隐藏",
          after.filter((p) => p.status === "hidden").length,
        ),
      });
      const cardIds = () =>
        app.exec(
          `return [...document.querySelectorAll('[data-testid="review-card"]')].map((c) => Number(c.dataset.packId))`,
        );
      assert.deepEqual(
        await cardIds(),
        handedIn.map((p) => p.id),
      );
      await app.click('[data-testid="review-tab-rejected"]');
      const rejected = handedIn.filter((p) => p.status === "rejected");
      await eventually(
        async () =>
          JSON.stringify(await cardIds()) ===
          JSON.stringify(rejected.map((p) => p.id)),
        { what: "the rejected tab" },
      );
      if (rejected[0]?.review_note) {
        assert.equal(
          await app.text('[data-testid="review-note"]'),
          `审核反馈：${rejected[0].review_note}`,
        );
      }

      // A card leads to the packs page with the pack's id.
      if (rejected[0]) {
        await app.click(
          `[data-testid="review-card"][data-pack-id="${rejected[0].id}"]`,
        );
        await app.waitFor('[data-testid="packs-page"]');
        assert.match(
          await app.url(),
          new RegExp(`#/studio/packs\\?id=${rejected[0].id}$`),
        );
      }
      assert.equal(await app.close(), 0);
    },
  },
];
