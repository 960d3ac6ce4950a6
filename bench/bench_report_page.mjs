// First screen of sbom.html for a large scan in headless Chromium: the page
// made from a data object of N rows (default 50,000; a tenth of them
// blockers with reasons), opened at 1280 x 800, five times.
// Run after tests/browser/setup.sh: node bench/bench_report_page.mjs [rows]
import { bigRows, renderPage, reportData } from "../tests/browser/report_data.mjs";
import { launch, removeScratch, writePage } from "../tests/browser/browser.mjs";
import { pathToFileURL } from "node:url";
import { statSync } from "node:fs";

const count = Number(process.argv[2] || 50000);
const rows = bigRows(count);
rows.forEach((r, i) => {
  if (r.layers > 0) r.compatibility_reason = `native method com.example.N${i}.call(int) is implemented only by lib/libn${i}.so (x86_64)`;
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
console.log(`rows ${count}, page ${megabytes} MB`);
console.log(JSON.stringify(runs));
console.log(`median first contentful paint ${median("fcp").toFixed(0)} ms, load event end ${median("load").toFixed(0)} ms, largest contentful paint ${median("lcp").toFixed(0)} ms`);
