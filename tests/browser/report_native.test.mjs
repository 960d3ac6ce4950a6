// The native binaries' section: grouped by who owns them, its group names in
// both languages, its blockers in the list and its verdicts in the chart.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { renderPage, reportData, treeRows, VERDICTS } from "./report_data.mjs";
import { assertQuiet, clickToggle, launch, openFile, removeScratch, shownRows, writePage } from "./browser.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => {
  await browser?.close();
  removeScratch();
});

const NATIVE = "NATIVE_BINARY";
// Kind and owner rows as the writer makes them: no id, no verdict, the
// number of binaries below them.
const group = (count, extra = {}) => ({ id: "", category: NATIVE, count, ...extra });
const binary = (compatibility, extra = {}) => ({ category: NATIVE, compatibility, architecture: "x86_64", ...extra });

// The writer's order: the kinds holding an incompatible binary first (in the
// kinds' own order among themselves), then the rest; inside, blockers first.
const TREE = treeRows([
  [0, "Java 应用", { count: 1 }],
  [1, "app.jar", { compatibility: VERDICTS.ok }],
  [0, "原生二进制", { count: 6 }],
  [1, "语言生态包", group(2)],
  [2, "markupsafe", group(1, { version: "2.1.3", type: "python" })],
  [3, "_speedups.cpython-311-x86_64-linux-gnu.so", binary(VERDICTS.bad, {
    compatibility_reason: "x86-64 machine code; markupsafe 2.1.3 (pypi) may offer an aarch64 wheel" })],
  [2, "bcrypt", group(1, { version: "5.1.0", type: "node" })],
  [3, "bcrypt_lib.node", binary(VERDICTS.review, { compatibility_reason: "no aarch64 build of bcrypt 5.1.0 found" })],
  [1, "应用目录", group(2)],
  [2, "/opt/vendor", group(2, { type: "application" })],
  [3, "vendord", binary(VERDICTS.bad, { compatibility_reason: "x86-64 machine code; no aarch64 build found on this server",
    checkout_path: "/opt/vendor/bin/vendord" })],
  [3, "libz.so.1", binary(VERDICTS.ok, { architecture: "aarch64", checkout_path: "/opt/vendor/lib/libz.so.1" })],
  [1, "操作系统软件包", group(1)],
  [2, "libssl3", group(1, { version: "3.0.11-1", type: "package" })],
  [3, "libssl.so.3", binary(VERDICTS.replace, { checkout_path: "/usr/lib/x86_64-linux-gnu/libssl.so.3" })],
  [1, "Java 运行环境", group(1)],
  [2, "openjdk-17", group(1, { type: "runtime" })],
  [3, "libjli.so", binary(VERDICTS.ok)],
]);
const COUNTS = { file_counts: 7, fully_compatible: 3, compatible_replace: 1, not_compatible: 2, not_compatible_review: 1 };

async function open(language, viewport) {
  const data = reportData({ rows: TREE, counts: COUNTS });
  if (language) data.html_report.language = language;
  return openFile(browser, writePage(renderPage(data)), viewport);
}

async function expandAll(page) {
  await page.click("#expand-all");
  return (await shownRows(page)).map((r) => `${r.level} ${r.name}`);
}

describe("native binaries", () => {
  const ZH_ROWS = [
    "0 Java 应用", "0-1 app.jar",
    "1 原生二进制",
    "1-1 语言生态包", "1-1-1 markupsafe", "1-1-1-1 _speedups.cpython-311-x86_64-linux-gnu.so",
    "1-1-2 bcrypt", "1-1-2-1 bcrypt_lib.node",
    "1-2 应用目录", "1-2-1 /opt/vendor", "1-2-1-1 vendord", "1-2-1-2 libz.so.1",
    "1-3 操作系统软件包", "1-3-1 libssl3", "1-3-1-1 libssl.so.3",
    "1-4 Java 运行环境", "1-4-1 openjdk-17", "1-4-1-1 libjli.so",
  ];
  // The kinds are the page's words; the owners' names are data and stay.
  const EN_ROWS = ZH_ROWS.map((line) => line
    .replace("Java 应用", "Java applications").replace("原生二进制", "Native binaries")
    .replace("语言生态包", "Ecosystem packages").replace("应用目录", "Application folders")
    .replace("操作系统软件包", "OS packages").replace("1-4 Java 运行环境", "1-4 Java runtimes"));

  test("a section of its own, grouped by kind of owner and owner, its names in either language", async () => {
    const { page, context, watch } = await open("en");
    assert.deepEqual(await expandAll(page), EN_ROWS);
    await page.click('#langs button[data-lang="zh"]');
    assert.deepEqual((await shownRows(page)).map((r) => `${r.level} ${r.name}`), ZH_ROWS);
    // Kinds and owners are no components: no verdict badge on them.
    assert.equal(await page.$('#grid-body .grid-row[data-level-id="1-2"] .verdict'), null);
    assert.equal(await page.$('#grid-body .grid-row[data-level-id="1-2-1"] .verdict'), null);
    assert.equal(await page.textContent('#grid-body .grid-row[data-level-id="1-1-1"] [data-col="type"]'), "python");
    assert.equal(await page.textContent('#grid-body .grid-row[data-level-id="1-2-1-1"] .verdict'), "不兼容");
    assertQuiet(watch);
    await context.close();
  });

  test("its blockers in the list, incompatible first, where each one lies", async () => {
    const { page, context, watch } = await open("en");
    const list = await page.$$eval("#blocker-list li.blocker", (els) => els.map((e) => ({
      level: e.dataset.levelId,
      verdict: e.querySelector(".verdict").textContent,
      name: e.querySelector(".b-name").textContent,
      path: e.querySelector(".b-path")?.textContent ?? null,
    })));
    assert.deepEqual(list, [
      // Without a file path the rows above say where it is, in the page's words.
      { level: "1-1-1-1", verdict: "Incompatible", name: "_speedups.cpython-311-x86_64-linux-gnu.so",
        path: "Native binaries › Ecosystem packages › markupsafe" },
      { level: "1-2-1-1", verdict: "Incompatible", name: "vendord", path: "/opt/vendor/bin/vendord" },
      { level: "1-1-2-1", verdict: "To be confirmed", name: "bcrypt_lib.node",
        path: "Native binaries › Ecosystem packages › bcrypt" },
    ]);
    assert.equal(await page.textContent("#blockers-summary"), "2 incompatible, 1 to be confirmed");
    // The link opens the tree at the binary.
    await page.click('#blocker-list li[data-level-id="1-2-1-1"] a.b-goto');
    const shown = (await shownRows(page)).map((r) => r.level);
    assert.ok(shown.includes("1-2-1-1"), JSON.stringify(shown));
    assert.equal(await page.getAttribute('#grid-body .grid-row[data-level-id="1-2-1-1"]', "aria-current"), "true");
    assertQuiet(watch);
    await context.close();
  });

  test("the chart has the category's bar, counting binaries and not their groups", async () => {
    const { page, context, watch } = await open("zh");
    const segments = await page.$$eval('#stat-chart rect.seg[data-category="原生二进制"]', (els) =>
      Object.fromEntries(els.map((e) => [e.dataset.key, Number(e.dataset.count)])));
    assert.deepEqual(segments, { fully_compatible: 2, compatible_replace: 1, not_compatible_review: 1, not_compatible: 2 });
    const labels = await page.$$eval("#stat-chart text.category", (els) => els.map((e) => e.textContent));
    assert.deepEqual(labels, ["Java 应用", "原生二进制"]);
    await page.click('#langs button[data-lang="en"]');
    assert.deepEqual(await page.$$eval("#stat-chart text.category", (els) => els.map((e) => e.textContent)),
      ["Java applications", "Native binaries"]);
    assertQuiet(watch);
    await context.close();
  });

  test("search and filter reach the binaries through their groups", async () => {
    const { page, context, watch } = await open("en");
    await page.fill("#search", "vendord");
    assert.deepEqual((await shownRows(page)).map((r) => r.level), ["1", "1-2", "1-2-1", "1-2-1-1"]);
    await page.fill("#search", "");
    await page.selectOption("#verdict-filter", VERDICTS.review);
    assert.deepEqual((await shownRows(page)).map((r) => r.level), ["1", "1-1", "1-1-2", "1-1-2-1"]);
    await page.selectOption("#verdict-filter", "");
    // A kind is found by the name shown.
    await page.fill("#search", "application folders");
    assert.deepEqual((await shownRows(page)).map((r) => r.level), ["1", "1-2"]);
    await page.fill("#search", "");
    await clickToggle(page, "1");
    assert.deepEqual((await shownRows(page)).map((r) => r.level), ["0", "0-1", "1"]);
    assertQuiet(watch);
    await context.close();
  });
});
