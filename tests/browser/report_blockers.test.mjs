// The page opens with what blocks the move, links it into the tree, speaks
// English or Chinese, and reads at 1280 px.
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

async function open(data, viewport) {
  return openFile(browser, writePage(renderPage(data)), viewport);
}

function clean(watch) {
  assert.deepEqual(watch.requests, [], "the page fetched something");
  assert.deepEqual(watch.consoleErrors, [], "console errors");
  assert.deepEqual(watch.pageErrors, [], "uncaught errors");
}

// A folder holding a lone incompatible library, an incompatible war with three
// blockers inside, a to-be-confirmed jar without a reason; a middleware
// holding a second row of one of the war's jars.
const TREE = treeRows([
  [0, "Java 应用", { count: 7 }],
  [1, "/opt/app", { compatibility: VERDICTS.ok }],
  [2, "liblone.so", { compatibility: VERDICTS.bad, compatibility_reason: "x86_64 only", checkout_path: "/opt/app/liblone.so" }],
  [2, "big.war", { compatibility: VERDICTS.bad, version: "2.1", compatibility_reason: "contains a.jar (incompatible)",
    checkout_path: "/opt/app/big.war" }],
  [3, "a.jar", { id: "id-a", compatibility: VERDICTS.bad, compatibility_reason: "native part has no aarch64 build" }],
  [3, "b.jar", { compatibility: VERDICTS.bad, compatibility_reason: "on the black list" }],
  [3, "c.jar", { compatibility: VERDICTS.review, compatibility_reason: "unknown native library" }],
  [2, "check.jar", { compatibility: VERDICTS.review, checkout_path: "/opt/app/check.jar" }],
  [2, "fine.jar", { compatibility: VERDICTS.ok }],
  [0, "中间件", { count: 2 }],
  [1, "tomcat", { compatibility: VERDICTS.replace, compatibility_reason: "replace with the aarch64 build" }],
  [2, "a.jar", { id: "id-a", compatibility: VERDICTS.bad }],
]);

async function blockerList(page) {
  return page.$$eval("#blocker-list li.blocker", (els) => els.map((e) => ({
    level: e.dataset.levelId,
    verdict: e.querySelector(".verdict").textContent,
    name: e.querySelector(".b-name").textContent,
    version: e.querySelector(".b-version")?.textContent ?? null,
    holds: e.querySelector(".b-holds")?.textContent ?? null,
    reason: e.querySelector(".b-reason").textContent,
    path: e.querySelector(".b-path")?.textContent ?? null,
    href: e.querySelector("a.b-goto").getAttribute("href"),
  })));
}

// Where a row of the tree is, and whether it lies inside the scrolled box.
async function rowInView(page, levelId) {
  return page.evaluate((level) => {
    const row = document.querySelector(`#grid-body .grid-row[data-level-id="${level}"]`);
    if (!row) return null;
    const box = document.getElementById("grid-scroll").getBoundingClientRect();
    const r = row.getBoundingClientRect();
    return { inside: r.top >= box.top && r.bottom <= box.bottom, onScreen: r.top >= 0 && r.bottom <= innerHeight,
      target: row.classList.contains("target") };
  }, levelId);
}

describe("blocker list", () => {
  test("incompatible before to be confirmed, what holds the most first, each component once", async () => {
    const { page, context, watch } = await open(reportData({ rows: TREE }));
    assert.deepEqual(await blockerList(page), [
      { level: "0-1-2", verdict: "不兼容", name: "big.war", version: "2.1", holds: "含 3 个阻碍成分",
        reason: "contains a.jar (incompatible)", path: "/opt/app/big.war", href: "#tree-0-1-2" },
      { level: "0-1-1", verdict: "不兼容", name: "liblone.so", version: null, holds: null, reason: "x86_64 only",
        path: "/opt/app/liblone.so", href: "#tree-0-1-1" },
      // Without a file of its own, the rows above it say where it is.
      { level: "0-1-2-1", verdict: "不兼容", name: "a.jar", version: null, holds: null,
        reason: "native part has no aarch64 build", path: "Java 应用 › /opt/app › big.war", href: "#tree-0-1-2-1" },
      { level: "0-1-2-2", verdict: "不兼容", name: "b.jar", version: null, holds: null, reason: "on the black list",
        path: "Java 应用 › /opt/app › big.war", href: "#tree-0-1-2-2" },
      { level: "0-1-2-3", verdict: "待确认", name: "c.jar", version: null, holds: null, reason: "unknown native library",
        path: "Java 应用 › /opt/app › big.war", href: "#tree-0-1-2-3" },
      { level: "0-1-3", verdict: "待确认", name: "check.jar", version: null, holds: null, reason: "未记录原因",
        path: "/opt/app/check.jar", href: "#tree-0-1-3" },
    ]);
    assert.equal(await page.textContent("#blockers-summary"), "不兼容 4 个，待确认 2 个");
    // The list comes first on the page, above the statistics and the tree.
    const tops = await page.$$eval("#blockers, #statistics, #components", (els) => els.map((e) => e.getBoundingClientRect().top));
    assert.ok(tops[0] < tops[1] && tops[1] < tops[2], JSON.stringify(tops));
    clean(watch);
    await context.close();
  });

  test("nothing blocking: says so, and lists nothing", async () => {
    const rows = treeRows([[0, "Java 应用"], [1, "fine.jar", { compatibility: VERDICTS.ok }],
      [1, "tool.jar", { compatibility: VERDICTS.replace }]]);
    const { page, context, watch } = await open(reportData({ rows }));
    assert.equal(await page.textContent("#blockers-summary"), "没有不兼容或待确认的成分。");
    assert.equal((await blockerList(page)).length, 0);
    assert.equal(await page.isVisible("#blockers-more"), false);
    clean(watch);
    await context.close();
  });

  test("a long list shows its head, and more on demand", async () => {
    const rows = bigRows(2000);
    const blocking = rows.filter((r) => r.compatibility === VERDICTS.bad || r.compatibility === VERDICTS.review).length;
    const { page, context, watch } = await open(reportData({ rows }));
    assert.equal((await blockerList(page)).length, 10);
    await page.click("#blockers-more");
    assert.equal((await blockerList(page)).length, 60);
    assert.match(await page.textContent("#blockers-more"), new RegExp(`${blocking - 60}`));
    clean(watch);
    await context.close();
  });
});

describe("link into the tree", () => {
  test("opens the rows above it, scrolls to it and marks it", async () => {
    const { page, context, watch } = await open(reportData({ rows: TREE }));
    assert.equal(await rowInView(page, "0-1-2-1"), null, "a.jar starts closed away");
    await page.click('#blocker-list li[data-level-id="0-1-2-1"] a.b-goto');
    assert.deepEqual(await rowInView(page, "0-1-2-1"), { inside: true, onScreen: true, target: true });
    assert.deepEqual((await shownRows(page)).map((r) => r.level),
      ["0", "0-1", "0-1-1", "0-1-2", "0-1-2-1", "0-1-2-2", "0-1-2-3", "0-1-3", "0-1-4", "1", "1-1"]);
    assert.equal(await page.$$eval("#grid-body .grid-row.target", (els) => els.length), 1);
    assert.ok(page.url().endsWith("#tree-0-1-2-1"));
    // The tree is the user's again: a click closes what the link opened.
    await clickToggle(page, "0-1-2");
    assert.equal(await rowInView(page, "0-1-2-1"), null);
    clean(watch);
    await context.close();
  });

  const filters = [
    { name: "a search that hides the row is cleared", query: "fine", verdict: "", after: ["", ""] },
    { name: "a filter that shows the row stays", query: "", verdict: VERDICTS.bad, after: ["", VERDICTS.bad] },
  ];
  for (const c of filters) {
    test(c.name, async () => {
      const { page, context } = await open(reportData({ rows: TREE }));
      await page.fill("#search", c.query);
      await page.selectOption("#verdict-filter", c.verdict);
      await page.click('#blocker-list li[data-level-id="0-1-2-2"] a.b-goto');
      assert.deepEqual([await page.inputValue("#search"), await page.inputValue("#verdict-filter")], c.after);
      assert.deepEqual(await rowInView(page, "0-1-2-2"), { inside: true, onScreen: true, target: true });
      await context.close();
    });
  }

  test("in a large tree the row is scrolled into the window", async () => {
    const rows = bigRows(20000);
    const { page, context, watch } = await open(reportData({ rows }));
    await page.click("#blockers-more");
    const last = (await blockerList(page)).at(-1);
    await page.click(`#blocker-list li[data-level-id="${last.level}"] a.b-goto`);
    assert.deepEqual(await rowInView(page, last.level), { inside: true, onScreen: true, target: true });
    clean(watch);
    await context.close();
  });

  test("a row deep in a closed group of many is scrolled into the window", async () => {
    const spec = [[0, "Java 应用"], [1, "small.jar"], [0, "OS"], [1, "deb"]];
    for (let i = 1; i <= 400; i++) spec.push([2, `pkg-${i}`, { compatibility: i === 300 ? VERDICTS.review : VERDICTS.ok }]);
    const { page, context, watch } = await open(reportData({ rows: treeRows(spec) }), { width: 1280, height: 800 });
    assert.equal((await shownRows(page)).length, 4, "the group starts closed");
    await page.click('#blocker-list li[data-level-id="1-1-300"] a.b-goto');
    assert.deepEqual(await rowInView(page, "1-1-300"), { inside: true, onScreen: true, target: true });
    clean(watch);
    await context.close();
  });

  test("a page opened at a row's address opens the tree there", async () => {
    const file = writePage(renderPage(reportData({ rows: TREE })));
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const { pathToFileURL } = await import("node:url");
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(pathToFileURL(file).href + "#tree-0-1-2-3", { waitUntil: "load" });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    assert.deepEqual(await rowInView(page, "0-1-2-3"), { inside: true, onScreen: true, target: true });
    // An address that names no row, or is no text at all, leaves the tree as it starts.
    for (const hash of ["#tree-9-9", "#tree-%E0%A4%A", "#tree-"]) {
      await page.goto(pathToFileURL(file).href + "?" + hash.length + hash, { waitUntil: "load" });
      assert.equal(await page.$$eval("#grid-body .grid-row.target", (els) => els.length), 0, hash);
      assert.deepEqual((await shownRows(page)).map((r) => r.level), ["0", "0-1", "1", "1-1"], hash);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("language", () => {
  const english = { ...reportData({ rows: TREE, counts: { file_counts: 9, not_compatible: 3 } }) };
  english.html_report.language = "en";

  async function texts(page) {
    return {
      lang: await page.getAttribute("html", "lang"),
      title: await page.textContent("#title"),
      head: await page.$$eval("#grid-head > div", (els) => els.slice(0, 4).map((e) => e.textContent)),
      category: (await shownRows(page))[0].name,
      badge: await page.textContent('#grid-body .grid-row[data-level-id="1-1"] .verdict'),
      card: await page.textContent('#stat-cards .card[data-key="not_compatible"] .label'),
      first: (await blockerList(page))[0].verdict,
      summary: await page.textContent("#blockers-summary"),
      options: await page.$$eval("#verdict-filter option", (els) => els.map((e) => e.textContent)),
      pressed: await page.$$eval("#langs button", (els) => els.map((e) => [e.dataset.lang, e.getAttribute("aria-pressed")])),
    };
  }
  const EN = {
    lang: "en", title: "System component scan report", head: ["Component", "Verdict", "Version", "Reason"],
    category: "Java applications", badge: "Compatible after replacement", card: "Incompatible", first: "Incompatible",
    summary: "4 incompatible, 2 to be confirmed",
    options: ["All verdicts", "Compatible", "Compatible after replacement", "To be confirmed", "Incompatible"],
    pressed: [["en", "true"], ["zh", "false"]],
  };
  const ZH = {
    lang: "zh-CN", title: "系统成分扫描报告", head: ["成分名", "兼容性", "版本", "原因"], category: "Java 应用",
    badge: "可兼容", card: "不兼容", first: "不兼容", summary: "不兼容 4 个，待确认 2 个",
    options: ["全部兼容性", "已兼容", "可兼容", "待确认", "不兼容"], pressed: [["en", "false"], ["zh", "true"]],
  };

  test("the data's language is the start, and the page switches both ways", async () => {
    const { page, context, watch } = await open(english);
    assert.deepEqual(await texts(page), EN);
    await page.click('#langs button[data-lang="zh"]');
    assert.deepEqual(await texts(page), ZH);
    await page.click('#langs button[data-lang="en"]');
    assert.deepEqual(await texts(page), EN);
    clean(watch);
    await context.close();
  });

  test("without a language the page is Chinese, as its texts are", async () => {
    const { page, context } = await open(reportData({ rows: TREE }));
    assert.deepEqual(await texts(page), ZH);
    await context.close();
  });

  test("switching keeps the tree, the search and the filter, which match the shown texts", async () => {
    const { page, context } = await open(english);
    await clickToggle(page, "0-1");
    await page.selectOption("#verdict-filter", VERDICTS.review);
    const filtered = (await shownRows(page)).map((r) => r.level);
    assert.deepEqual(filtered, ["0", "0-1", "0-1-2", "0-1-2-3", "0-1-3"]);
    await page.click('#langs button[data-lang="zh"]');
    assert.deepEqual((await shownRows(page)).map((r) => r.level), filtered);
    assert.equal(await page.inputValue("#verdict-filter"), VERDICTS.review);
    await page.selectOption("#verdict-filter", "");
    // A category is found by the name shown in the page's language.
    await page.fill("#search", "middleware");
    assert.deepEqual((await shownRows(page)).map((r) => r.level), []);
    await page.click('#langs button[data-lang="en"]');
    assert.deepEqual((await shownRows(page)).map((r) => r.level), ["1"]);
    await page.fill("#search", "");
    assert.deepEqual((await shownRows(page)).map((r) => r.level), ["0", "0-1", "0-1-1", "0-1-2", "0-1-3", "0-1-4", "1", "1-1"]);
    await context.close();
  });

  test("task and failure texts follow the language; the data's values do not change", async () => {
    const data = reportData({ rows: TREE, failures: [{ name: "/opt/app/bad.jar", description: "File is not a zip file" }] });
    data.html_report.language = "en";
    const { page, context, watch } = await open(data);
    assert.equal(await page.textContent("#banner"), "ExceptionThe scan finished, with some failures: see the Task information tab");
    await page.click("#banner .linklike");
    assert.equal(await page.textContent("#exception-desc"), "Failures: 1 file was not processed:");
    assert.deepEqual(await page.$$eval("#exception-head th", (els) => els.map((e) => e.textContent)), ["No.", "File", "Reason"]);
    assert.equal(await page.textContent("#task-list dt:first-child"), "Report time");
    assert.equal(await page.textContent('#task-list dd[data-key="command"]'), "-c sbom -d /opt/app");
    await page.click('#langs button[data-lang="zh"]');
    assert.equal(await page.textContent("#exception-desc"), "部分异常情况：如下1个文件存在异常：");
    assert.equal(await page.textContent("#task-list dt:first-child"), "报告生成时间");
    assert.deepEqual(await page.evaluate(() => kavrinData.html_report.system_components.map((r) => r.compatibility)),
      TREE.map((r) => r.compatibility));
    clean(watch);
    await context.close();
  });
});

describe("1280 px", () => {
  const longPath = "/opt/" + "a-rather-long-folder-name/".repeat(10) + "libsnappyjava-x86_64.so";
  const longReason = "native method org.xerial.snappy.SnappyNative.rawCompress(long,long,long) is implemented only by " +
    longPath + " (x86_64); snappy-java 1.1.10.5 bundles linux-aarch64, replace with ≥ 1.1.10.5";
  const rows = treeRows([
    [0, "Java 应用", { count: 1 }],
    [1, "snappy-java-" + "x".repeat(60) + ".jar", { compatibility: VERDICTS.replace, version: "1.0.4.1-SNAPSHOT",
      compatibility_reason: longReason, checkout_path: longPath, native_function_storage_path: longPath }],
    [1, "plain.jar", { compatibility: VERDICTS.bad, version: "1.0", compatibility_reason: longReason, checkout_path: longPath }],
  ]);

  for (const language of ["en", "zh"]) {
    test(`name, verdict, version and reason in view, long texts whole on hover or wrapped (${language})`, async () => {
      const data = reportData({ rows });
      data.html_report.language = language;
      const { page, context, watch } = await open(data, { width: 1280, height: 800 });
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), "the page scrolls sideways");
      const boxes = await page.evaluate(() => {
        const scroller = document.getElementById("grid-scroll");
        const s = scroller.getBoundingClientRect();
        const out = { scrollLeft: scroller.scrollLeft, right: Math.min(s.right, s.left + scroller.clientWidth), cells: {} };
        for (const col of ["name", "compatibility", "version", "compatibility_reason"]) {
          const cell = document.querySelector(`#grid-body .grid-row[data-level-id="0-1"] [data-col="${col}"]`);
          const headCell = document.querySelector(`#grid-head [data-col="${col}"]`);
          const badge = cell.querySelector(".verdict");
          out.cells[col] = { left: cell.getBoundingClientRect().left, right: cell.getBoundingClientRect().right,
            head: headCell.getBoundingClientRect().right, title: (badge || cell).title || cell.title,
            shown: (badge || cell).textContent, badgeFits: badge ? badge.scrollWidth <= badge.clientWidth : true };
        }
        return out;
      });
      assert.equal(boxes.scrollLeft, 0);
      for (const [col, box] of Object.entries(boxes.cells)) {
        assert.ok(box.left >= 0 && box.right <= boxes.right && box.head <= boxes.right, `${col}: ${JSON.stringify(box)} right of ${boxes.right}`);
        assert.ok(box.shown.length > 0, `${col} is empty`);
      }
      // The verdict's name is shown whole in either language.
      assert.ok(boxes.cells.compatibility.badgeFits, "the verdict is cut");
      // A reason or path cut short keeps its whole text on hover.
      assert.equal(boxes.cells.compatibility_reason.title, longReason);
      assert.equal(await page.$eval('#grid-body .grid-row[data-level-id="0-1"] [data-col="checkout_path"]', (e) => e.title), longPath);
      // In the blocker list reason and path wrap inside the panel.
      const list = await page.$$eval("#blocker-list li.blocker", (els) => els.map((e) => {
        const panel = document.getElementById("blockers").getBoundingClientRect();
        const reason = e.querySelector(".b-reason").getBoundingClientRect();
        const where = e.querySelector(".b-path").getBoundingClientRect();
        return { reason: e.querySelector(".b-reason").textContent, path: e.querySelector(".b-path").textContent,
          inside: reason.right <= panel.right && where.right <= panel.right, wrapped: where.height > 20 };
      }));
      assert.deepEqual(list[0], { reason: longReason, path: longPath, inside: true, wrapped: true });
      await page.screenshot({ path: artifactPath(`report-blockers-1280-${language}.png`) });
      clean(watch);
      await context.close();
    });
  }
});
