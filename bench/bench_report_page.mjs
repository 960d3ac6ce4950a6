// First screen of sbom.html for a large scan in headless Chromium: the page
// made from a data object of N rows (default 50,000: four fifths Java
// packages, one fifth native binaries under their owners; every component
// row carries a reason), opened at 1280 x 800, five times.
// Run after tests/browser/setup.sh: node bench/bench_report_page.mjs [rows]
import { bigSpec, nativeSpec, renderPage, reportData, treeRows } from "../tests/browser/report_data.mjs";
import { launch, removeScratch, writePage } from "../tests/browser/browser.mjs";
import { pathToFileURL } from "node:url";
import { statSync } from "node:fs";

const count = Number(process.argv[2] || 50000);
const native = Math.round(count / 5);
const rows = treeRows([...bigSpec(count - native), ...nativeSpec(native)]);
rows.forEach((r, i) => {
  if (r.layers === 0 || !r.id) return;
  r.compatibility_reason = r.category === "NATIVE_BINARY"
    ? `x86-64 machine code; no aarch64 build found on this server (${r.checkout_path})`
    : `native method com.example.N${i}.call(int) is implemented only by lib/libn${i}.so (x86_64)`;
});
const file = writePage(renderPage(reportData({ rows })));
const megabytes = (statSync(file).size / 1e6).toFixed(1);
const browser = await launch();
const runs = [];
for (let k = 0; k < 5; k++) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(pathToFileURL(file).href, { waitUntil: "load" });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  runs.push(await page.evaluate(async () => {
    // The last paint of the first screen: the largest element painted, which
    // comes after the page's script has built the list, the chart and the tree.
    const lcp = await new Promise((resolve) => new PerformanceObserver((list) => resolve(list.getEntries().at(-1).startTime))
      .observe({ type: "largest-contentful-paint", buffered: true }));
    const nav = performance.getEntriesByType("navigation")[0];
    const paint = Object.fromEntries(performance.getEntriesByType("paint").map((e) => [e.name, e.startTime]));
    return { load: nav.loadEventEnd, lcp, fcp: paint["first-contentful-paint"], blockers: document.querySelectorAll("#blocker-list li").length };
  }));
  await context.close();
}
await browser.close();
removeScratch();
const median = (key) => runs.map((r) => r[key]).sort((a, b) => a - b)[2];
console.log(`rows ${rows.length} (${native} in the native binaries' section), page ${megabytes} MB`);
console.log(JSON.stringify(runs));
console.log(`median first contentful paint ${median("fcp").toFixed(0)} ms, load event end ${median("load").toFixed(0)} ms, largest contentful paint ${median("lcp").toFixed(0)} ms`);
