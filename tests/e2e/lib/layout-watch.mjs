// Whether a notice that comes and goes moves what is below it: the top of
// the element below is sampled at every frame the page draws, with whether
// the notice was on screen then, from before the notice comes until after
// it has gone.

export async function watchTopBelow(app, { notice, below }) {
  await app.exec(
    `const [notice, below] = arguments;
     const samples = (window.__e2eTops = []);
     window.__e2eTopsOn = true;
     const tick = () => {
       if (!window.__e2eTopsOn) return;
       const el = document.querySelector(below);
       if (el) samples.push([!!document.querySelector(notice), Math.round(el.getBoundingClientRect().top)]);
       requestAnimationFrame(tick);
     };
     requestAnimationFrame(tick);`,
    notice,
    below,
  );
}

// Ends the sampling; answers the tops seen while the notice showed and after.
export async function topsSeen(app) {
  const samples = await app.exec(
    `window.__e2eTopsOn = false; return window.__e2eTops;`,
  );
  const tops = (shown) => [
    ...new Set(samples.filter(([on]) => on === shown).map(([, top]) => top)),
  ];
  return { withNotice: tops(true), without: tops(false) };
}
