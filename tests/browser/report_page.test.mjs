// The report page on data objects made here: tree, filters, hostile texts,
// a large report.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { bigRows, renderPage, reportData, treeRows, VERDICTS } from "./report_data.mjs";
import { artifactPath, clickToggle, launch, openFile, removeScratch, shownRows, writePage } from "./browser.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => {
  await browser?.close();
  removeScratch();
});

async function open(data) {
  return openFile(browser, writePage(renderPage(data)));
}

function clean(watch) {
  assert.deepEqual(watch.requests, [], "the page fetched something");
  assert.deepEqual(watch.consoleErrors, [], "console errors");
  assert.deepEqual(watch.pageErrors, [], "uncaught errors");
}

// Category 0 with an app holding a library chain, and a second category.
const SMALL = treeRows([
  [0, "Java 应用", { count: 4, size: "3.0 KB" }],
  [1, "/opt/app", { compatibility: VERDICTS.bad }],
  [2, "shop.war", { compatibility: VERDICTS.ok, version: "1.0", checkout_path: "/opt/app/shop.war" }],
  [3, "core.jar", { compatibility: VERDICTS.bad }],
  [3, "util.jar", { compatibility: VERDICTS.review }],
  [1, "tool.jar", { compatibility: VERDICTS.replace }],
  [0, "硬件", { count: null }],
  [1, "Intel CPU", { size: "" }],
]);

describe("tree", () => {
  test("categories start open, deeper rows closed, and a click opens and closes a node", async () => {
    const { page, context, watch } = await open(reportData({ rows: SMALL }));
    assert.deepEqual((await shownRows(page)).map((r) => [r.level, r.toggle]), [
      ["0", "true"], ["0-1", "false"], ["0-2", null], ["1", "true"], ["1-1", null],
    ]);
    await clickToggle(page, "0-1");
    assert.deepEqual((await shownRows(page)).map((r) => r.level), ["0", "0-1", "0-1-1", "0-2", "1", "1-1"]);
    await clickToggle(page, "0-1-1");
    assert.deepEqual((await shownRows(page)).map((r) => r.name),
      ["Java 应用", "/opt/app", "shop.war", "core.jar", "util.jar", "tool.jar", "硬件", "Intel CPU"]);
    // Closing a node hides its whole subtree; opening it again restores the inner state.
    await clickToggle(page, "0-1");
    assert.deepEqual((await shownRows(page)).map((r) => r.level), ["0", "0-1", "0-2", "1", "1-1"]);
    await clickToggle(page, "0");
    assert.deepEqual((await shownRows(page)).map((r) => r.level), ["0", "1", "1-1"]);
    await clickToggle(page, "0");
    await clickToggle(page, "0-1");
    assert.equal((await shownRows(page)).length, 8);
    clean(watch);
    await context.close();
  });

  test("cells show the row fields under the labels of the data", async () => {
    const { page, context } = await open(reportData({ rows: SMALL }));
    const head = await page.$$eval("#grid-head > div", (els) => els.map((e) => e.textContent));
    assert.deepEqual(head, ["成分名", "兼容性", "版本", "原因", "数量", "大小", "架构", "厂商", "类型", "源路径", "Native函数存放路径", "软链路径"]);
    await clickToggle(page, "0-1");
    const cells = await page.$$eval('#grid-body .grid-row[data-level-id="0-1-1"] > div', (els) =>
      els.map((e) => (e.dataset.col === "name" ? e.querySelector(".name").textContent : e.textContent)));
    assert.deepEqual(cells, ["shop.war", "已兼容", "1.0", "", "1", "", "", "", "", "/opt/app/shop.war", "", ""]);
    // A null count (the hardware category) is an empty cell, not "null".
    const hardware = await page.$$eval('#grid-body .grid-row[data-level-id="1"] > div', (els) => els.map((e) => e.textContent));
    assert.equal(hardware[4], "");
    assert.equal(await page.textContent("#component-desc"), "（*）代表超过5层的Java依赖搜索完整链路");
    await context.close();
  });

  test("the verdict is in view without scrolling sideways at 1280 x 800 and wider", async () => {
    const longPath = "/opt/" + "very-long-folder-name/".repeat(12) + "shop.war";
    const rows = treeRows([
      [0, "Java 应用", { count: 1 }],
      [1, "shop-" + "x".repeat(80) + ".war", { compatibility: VERDICTS.bad, checkout_path: longPath, native_function_storage_path: longPath }],
    ]);
    for (const width of [1280, 1366, 1600]) {
      const { page, context } = await openFile(browser, writePage(renderPage(reportData({ rows }))), { width, height: 800 });
      const scroller = await page.$eval(".grid-scroll", (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, scrollLeft: e.scrollLeft }; });
      assert.equal(scroller.scrollLeft, 0);
      for (const selector of ['#grid-head > div[data-col="compatibility"], #grid-head > div:nth-child(2)',
                              '#grid-body .grid-row[data-level-id="0-1"] [data-col="compatibility"] .verdict']) {
        const box = await page.$eval(selector, (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, text: e.textContent }; });
        assert.ok(box.left >= scroller.left && box.right <= scroller.right && box.right <= width,
          `${selector} at ${width}px: ${JSON.stringify(box)} outside ${JSON.stringify(scroller)}`);
        assert.match(box.text, /兼容/);
      }
      // A path cut short keeps its whole text on hover.
      assert.equal(await page.$eval('#grid-body .grid-row[data-level-id="0-1"] [data-col="checkout_path"]', (e) => e.title), longPath);
      if (width === 1280) await page.screenshot({ path: artifactPath("report-1280.png") });
      await context.close();
    }
  });

  test("a verdict's reason is its hover text, and a verdict without one has none", async () => {
    const reason = "compatible after replacement: install the arm64 build of libjna-jni";
    const rows = treeRows([
      [0, "Java 应用", { count: 2 }],
      [1, "libjnidispatch.so", { compatibility: VERDICTS.replace, compatibility_reason: reason }],
      [1, "plain.jar", { compatibility: VERDICTS.ok }],
    ]);
    const { page, context, watch } = await open(reportData({ rows }));
    const title = (level) =>
      page.$eval(`#grid-body .grid-row[data-level-id="${level}"] [data-col="compatibility"] .verdict`, (e) => e.title);
    assert.equal(await title("0-1"), reason);
    assert.equal(await title("0-2"), "");
    clean(watch);
    await context.close();
  });

  test("over-layer rows, and only they, carry the marker", async () => {
    const spec = [[0, "Java 应用"]];
    for (let layer = 1; layer <= 5; layer++) spec.push([layer, `c${layer}.jar`, { is_over_layer: true }]);
    spec.push([1, "flat.jar"]);
    const { page, context, watch } = await open(reportData({ rows: treeRows(spec) }));
    await page.click("#expand-all");
    const rows = await shownRows(page);
    assert.deepEqual(rows.map((r) => [r.name, r.marker]), [
      ["Java 应用", null], ["c1.jar", "（*）"], ["c2.jar", "（*）"], ["c3.jar", "（*）"], ["c4.jar", "（*）"],
      ["c5.jar", "（*）"], ["flat.jar", null],
    ]);
    clean(watch);
    await context.close();
  });

  test("no rows: the no-data text", async () => {
    const { page, context, watch } = await open(reportData({ rows: [] }));
    assert.equal(await page.isVisible("#no-data"), true);
    assert.equal(await page.textContent("#no-data"), "无数据");
    assert.equal((await shownRows(page)).length, 0);
    clean(watch);
    await context.close();
  });
});

describe("search and verdict filter", () => {
  const cases = [
    { name: "name part, any case", query: "CORE", verdict: "", expect: ["0", "0-1", "0-1-1", "0-1-1-1"] },
    { name: "verdict only", query: "", verdict: VERDICTS.bad, expect: ["0", "0-1", "0-1-1", "0-1-1-1"] },
    { name: "verdict on an upper row", query: "", verdict: VERDICTS.replace, expect: ["0", "0-2"] },
    { name: "name and verdict together", query: ".jar", verdict: VERDICTS.review, expect: ["0", "0-1", "0-1-1", "0-1-1-2"] },
    { name: "a second category", query: "intel", verdict: "", expect: ["1", "1-1"] },
    { name: "nothing matches", query: "absent", verdict: "", expect: [] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { page, context, watch } = await open(reportData({ rows: SMALL }));
      await page.fill("#search", c.query);
      await page.selectOption("#verdict-filter", c.verdict);
      assert.deepEqual((await shownRows(page)).map((r) => r.level), c.expect);
      assert.equal(await page.isVisible("#no-data"), c.expect.length === 0);
      // Clearing the filter gives back the tree as the user left it.
      await page.fill("#search", "");
      await page.selectOption("#verdict-filter", "");
      assert.deepEqual((await shownRows(page)).map((r) => r.level), ["0", "0-1", "0-2", "1", "1-1"]);
      clean(watch);
      await context.close();
    });
  }

  test("a matching row can be closed within the filtered view", async () => {
    const { page, context } = await open(reportData({ rows: SMALL }));
    await page.fill("#search", "jar");
    assert.deepEqual((await shownRows(page)).map((r) => r.level), ["0", "0-1", "0-1-1", "0-1-1-1", "0-1-1-2", "0-2"]);
    await clickToggle(page, "0-1");
    assert.deepEqual((await shownRows(page)).map((r) => r.level), ["0", "0-1", "0-2"]);
    await context.close();
  });
});

describe("statistics, task and failures", () => {
  test("cards and bars show the values of the data", async () => {
    const counts = { file_counts: 17, fully_compatible: 9, compatible_replace: 3, not_compatible: 1, not_compatible_review: 4 };
    const { page, context, watch } = await open(reportData({ rows: SMALL, counts }));
    const cards = await page.$$eval("#stat-cards .card", (els) =>
      Object.fromEntries(els.map((e) => [e.dataset.key, [e.querySelector(".label").textContent,
        e.querySelector(".number").textContent, e.querySelector(".unit").textContent]])));
    assert.deepEqual(cards, {
      file_counts: ["成分总数", "17", "个"], fully_compatible: ["已兼容", "9", "个"], compatible_replace: ["可兼容", "3", "个"],
      not_compatible: ["不兼容", "1", "个"], not_compatible_review: ["待确认", "4", "个"],
    });
    const tip = await page.textContent('#stat-cards .card[data-key="not_compatible_review"] .tip');
    assert.equal(tip, "需要用户自行判断是否兼容目标硬件平台");
    // The chart shows the verdicts of each category's components, not the counters again.
    const segments = await page.$$eval("#stat-chart rect.seg", (els) =>
      els.map((e) => [e.getAttribute("data-category"), e.getAttribute("data-key"), Number(e.getAttribute("data-count")),
        Number(e.getAttribute("width"))]));
    assert.deepEqual(segments.map(([category, key, n]) => [category, key, n]), [
      ["Java 应用", "fully_compatible", 1], ["Java 应用", "compatible_replace", 1],
      ["Java 应用", "not_compatible_review", 1], ["Java 应用", "not_compatible", 2],
    ]);
    // Each bar is split by share of its category.
    const widths = Object.fromEntries(segments.map(([, key, , w]) => [key, w]));
    assert.ok(Math.abs(widths.not_compatible - 2 * widths.fully_compatible) < 1e-6, JSON.stringify(widths));
    assert.ok(Math.abs(segments.reduce((s, [, , , w]) => s + w, 0) - 420) < 1e-6);
    // The hardware category has no verdicts: no bar.
    assert.deepEqual(await page.$$eval("#stat-chart text.category", (els) => els.map((e) => e.textContent)), ["Java 应用"]);
    clean(watch);
    await context.close();
  });

  test("the failure list is reached from the banner and numbers its entries", async () => {
    const failures = [
      { name: "/opt/app/bad.jar", description: "File is not a zip file" },
      { name: "/opt/app/pom.xml", description: "not well-formed" },
    ];
    const { page, context, watch } = await open(reportData({ rows: SMALL, failures }));
    assert.equal(await page.isVisible("#exception-table"), false);
    await page.click("#banner .linklike");
    assert.equal(await page.isVisible("#exception-table"), true);
    const rows = await page.$$eval("#exception-body tr", (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
    assert.deepEqual(rows, [["1", "/opt/app/bad.jar", "File is not a zip file"], ["2", "/opt/app/pom.xml", "not well-formed"]]);
    assert.equal(await page.textContent("#exception-desc"), "部分异常情况：如下2个文件存在异常：");
    assert.equal(await page.textContent("#exception-title"), "Exception");
    const task = await page.$$eval("#task-list dd", (els) => els.map((e) => [e.dataset.key, e.textContent]));
    assert.deepEqual(task.map(([key]) => key), ["time", "file_path", "config_path", "soft_version", "command"]);
    assert.equal(task[4][1], "-c sbom -d /opt/app");
    clean(watch);
    await context.close();
  });

  test("without failures: success and no list", async () => {
    const { page, context } = await open(reportData({ rows: SMALL }));
    await page.click("#tab-task");
    assert.equal(await page.textContent("#exception-title"), "Success");
    assert.equal(await page.isVisible("#exception-table"), false);
    assert.equal(await page.textContent("#exception-desc"), "部分异常情况：无");
    await context.close();
  });
});

describe("hostile texts", () => {
  const hostile = [
    "</script><script>window.__pwned=1</script>",
    "<img src=x onerror=window.__pwned=2>",
    "\"><svg onload=window.__pwned=3>",
    "&lt;b&gt;&amp;",
    "\u2028\u2029 line separators",
  ];
  test("names, paths, failures and task values stay text and run nothing", async () => {
    const rows = treeRows([[0, "Java 应用"], ...hostile.map((h) => [1, h, { checkout_path: "/opt/" + h, version: h }])]);
    const data = reportData({ rows, failures: hostile.map((h) => ({ name: h, description: h })) });
    data.html_report.report_name = hostile[0];
    data.html_report.task_info.command.value = hostile[1];
    const { page, context, watch } = await open(data);
    const names = (await shownRows(page)).slice(1).map((r) => r.name);
    assert.deepEqual(names, hostile);
    assert.equal(await page.textContent("#report-name"), hostile[0]);
    await page.click("#tab-task");
    const failures = await page.$$eval("#exception-body td.file", (tds) => tds.map((td) => td.textContent));
    assert.deepEqual(failures, hostile);
    assert.equal(await page.textContent('#task-list dd[data-key="command"]'), hostile[1]);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.$$eval("img, svg:not(#stat-chart svg)", (els) => els.length), 0);
    clean(watch);
    await context.close();
  });
});

describe("a large report", () => {
  test("50,000 rows open, scroll, expand and filter", async () => {
    const rows = bigRows(50000);
    const { page, context, watch } = await open(reportData({ rows }));
    assert.equal(await page.textContent("#shown-count"), `显示 ${rows.filter((r) => r.layers <= 1).length} / 50000 行`);
    await page.click("#expand-all");
    assert.equal(await page.textContent("#shown-count"), "显示 50000 / 50000 行");
    // Only a window of rows is in the document.
    const inDocument = await page.$$eval("#grid-body .grid-row", (els) => els.length);
    assert.ok(inDocument > 0 && inDocument < 200, `rows in the document: ${inDocument}`);
    // The last row is reachable by scrolling.
    await page.$eval("#grid-scroll", (el) => { el.scrollTop = el.scrollHeight; });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const shown = await shownRows(page);
    assert.equal(shown.at(-1).level, rows.at(-1).level_id);
    await page.click("#collapse-all");
    const last = rows.at(-1);
    await page.fill("#search", last.name);
    const filtered = (await shownRows(page)).map((r) => r.level);
    assert.equal(filtered.at(-1), last.level_id);
    assert.equal(filtered.length, last.layers + 1);
    clean(watch);
    await context.close();
  });
});
