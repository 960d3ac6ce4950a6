// The report of a real sbom scan by the staged package, opened in Chromium.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { artifactPath, clickToggle, launch, openFile, removeScratch, scanWithPackage, scratchDir, shownRows } from "./browser.mjs";

const PACKAGE_DIR = process.env.KAVRIN_PACKAGE_DIR;
const HOSTILE_DIR = "<img src=x onerror=window.__pwned=1>";
const HOSTILE_JAR = "<svg onload=window.__pwned=2>.jar";
// A member path of an archive may hold "/", so a failure can name a script end tag.
const HOSTILE_MEMBER = "a</script><script>window.__pwned=3</script>";

function write(file, content) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, content);
}

function zipFolder(staging, target) {
  mkdirSync(path.dirname(target), { recursive: true });
  execFileSync("/usr/bin/zip", ["-q", "-r", target, "."], { cwd: staging });
}

// A jar named by its pom.properties, holding the given files.
function makeJar(target, artifact, members = [], extra = {}) {
  const staging = scratchDir("kavrin-jar-");
  write(path.join(staging, "META-INF/maven/com.example/lib", "pom.properties"),
    `groupId=com.example\nartifactId=${artifact}\nversion=1.0\n`);
  for (const [name, content] of Object.entries(extra)) write(path.join(staging, name), content);
  for (const m of members) cpSync(m, path.join(staging, path.basename(m)));
  zipFolder(staging, target);
  rmSync(staging, { recursive: true, force: true });
}

function buildTree(root) {
  makeJar(path.join(root, "app/lib/alpha.jar"), "alpha");
  makeJar(path.join(root, "app/lib/beta.jar"), "beta");
  // Six jars nested in one another: five are recorded, the fifth at layer 6.
  const work = scratchDir("kavrin-chain-");
  let inner = null;
  for (let i = 6; i >= 1; i--) {
    const jar = path.join(work, `c${i}.jar`);
    makeJar(jar, `c${i}`, inner ? [inner] : []);
    inner = jar;
  }
  mkdirSync(path.join(root, "chain"), { recursive: true });
  cpSync(inner, path.join(root, "chain/c1.jar"));
  rmSync(work, { recursive: true, force: true });
  // Failures: a pom that does not parse, and a stored member whose data is damaged.
  makeJar(path.join(root, "broken/badpom.jar"), "badpom", [],
    { "META-INF/maven/com.example/lib/pom.xml": "<project><artifactId>badpom</artifactId" });
  const damaged = path.join(root, HOSTILE_DIR, "crc.jar");
  const staging = scratchDir("kavrin-crc-");
  write(path.join(staging, HOSTILE_MEMBER), Buffer.alloc(20000, 7));
  mkdirSync(path.dirname(damaged), { recursive: true });
  execFileSync("/usr/bin/zip", ["-q", "-0", "-r", damaged, "."], { cwd: staging });
  rmSync(staging, { recursive: true, force: true });
  const bytes = readFileSync(damaged);
  bytes[5000] ^= 0xff;
  writeFileSync(damaged, bytes);
  // Markup in a folder name and in a file name; without metadata the jar is named by its file.
  const plain = scratchDir("kavrin-plain-");
  write(path.join(plain, "readme.txt"), "no metadata\n");
  zipFolder(plain, path.join(root, HOSTILE_DIR, HOSTILE_JAR));
  rmSync(plain, { recursive: true, force: true });
}

function readJson(file) {
  return JSON.parse(readFileSync(file, "utf8").replace(/^\uFEFF/, ""));
}

let browser;
let work;
let report;   // { folder, html, sbom, exceptions, treeRoot }

before(async () => {
  assert.ok(PACKAGE_DIR, "KAVRIN_PACKAGE_DIR names the staged package");
  work = scratchDir("kavrin-browser-scan-");
  const treeRoot = path.join(work, "tree");
  buildTree(treeRoot);
  const folder = scanWithPackage(work, treeRoot);
  assert.ok(existsSync(path.join(folder, "sbom.html")), `the scan wrote no sbom.html in ${folder}`);
  report = {
    folder,
    html: path.join(folder, "sbom.html"),
    sbom: readJson(path.join(folder, "sbom.json")),
    exceptions: readJson(path.join(folder, "exception_info.json")).exception_infos,
    treeRoot,
  };
  browser = await launch();
});

after(async () => {
  await browser?.close();
  removeScratch();
});

async function openReport() {
  const opened = await openFile(browser, report.html);
  opened.data = await opened.page.evaluate(() => kavrinData.html_report);
  return opened;
}

function clean(watch) {
  assert.deepEqual(watch.requests, [], "the page fetched something");
  assert.deepEqual(watch.consoleErrors, [], "console errors");
  assert.deepEqual(watch.pageErrors, [], "uncaught errors");
}

describe("report of a real scan", () => {
  test("the statistics shown are the counts of the data and of sbom.json", async () => {
    const { page, context, watch, data } = await openReport();
    const artifacts = report.sbom.artifacts;
    const verdicts = (text) => artifacts.filter((a) => a.metadata?.compatibility === text).length;
    const expected = {
      file_counts: artifacts.length,
      fully_compatible: verdicts("已兼容"),
      compatible_replace: verdicts("可兼容"),
      not_compatible: verdicts("不兼容"),
      not_compatible_review: verdicts("待确认"),
    };
    const fields = data.message.scan_result_fields;
    const shown = await page.$$eval("#stat-cards .card", (els) =>
      Object.fromEntries(els.map((e) => [e.dataset.key, Number(e.querySelector(".number").textContent)])));
    for (const [key, count] of Object.entries(expected)) {
      assert.equal(Number(fields[key].value), count, `data ${key}`);
      assert.equal(shown[key], count, `page ${key}`);
    }
    assert.ok(expected.file_counts > 10, "the scan found the jars, the OS and the hardware");
    // Each component counted is a row of the table, and the page says so.
    const rows = data.system_components.filter((r) => r.id !== "");
    for (const [key, text] of [["fully_compatible", "已兼容"], ["compatible_replace", "可兼容"],
      ["not_compatible", "不兼容"], ["not_compatible_review", "待确认"]])
      assert.equal(rows.filter((r) => r.compatibility === text).length, expected[key], `rows ${key}`);
    assert.equal(await page.textContent("#count-desc"), data.message.count_desc);
    assert.ok(data.message.count_desc.includes("（*）"));
    assert.equal(await page.textContent("#title"), "系统成分扫描报告");
    assert.equal(data.language, "zh");
    clean(watch);
    await context.close();
  });

  test("a tree node opens on click and shows its children", async () => {
    const { page, context, watch, data } = await openReport();
    const rows = data.system_components;
    const root = rows.find((r) => r.name === report.treeRoot && r.layers === 1);
    assert.ok(root, "the scanned folder is a row under the Java category");
    const children = rows.filter((r) => r.parent_id === root.level_id).map((r) => r.level_id);
    assert.ok(children.length >= 3, "the folder holds the jars");
    const before = (await shownRows(page)).map((r) => r.level);
    assert.ok(before.includes(root.level_id));
    assert.ok(!children.some((c) => before.includes(c)), "children start hidden");
    await clickToggle(page, root.level_id);
    const after = (await shownRows(page)).map((r) => r.level);
    const at = after.indexOf(root.level_id);
    assert.deepEqual(after.slice(at + 1, at + 1 + children.length), children);
    clean(watch);
    await context.close();
  });

  test("rows of the six-deep chain carry the over-layer marker, the one below layer 5 too", async () => {
    const { page, context, watch, data } = await openReport();
    const marked = data.system_components.filter((r) => r.is_over_layer === true);
    assert.deepEqual(marked.map((r) => r.layers).sort(), [1, 2, 3, 4, 5, 6], "one chain from the folder down to layer 6");
    // c5, at layer 6, is shown below c4.
    await page.fill("#search", "c5");
    const rows = (await shownRows(page)).filter((r) => r.level === "0" || r.level.startsWith("0-"));
    assert.deepEqual(rows.map((r) => r.level), ["0", ...marked.map((r) => r.level_id)]);
    assert.equal(rows.at(-1).name, "c5");
    for (const r of rows) assert.equal(r.marker, r.level === "0" ? null : "（*）", r.name);
    // Rows outside the chain have none.
    await page.fill("#search", "alpha");
    const alpha = (await shownRows(page)).filter((r) => r.level.startsWith("0-")).at(-1);
    assert.equal(alpha.name, "alpha");
    assert.equal(alpha.marker, null);
    clean(watch);
    await context.close();
  });

  test("the failure list shows the failures of the run", async () => {
    const { page, context, watch } = await openReport();
    assert.ok(report.exceptions.length >= 2, JSON.stringify(report.exceptions));
    assert.equal(await page.textContent("#banner .result"), "Exception");
    await page.click("#tab-task");
    const rows = await page.$$eval("#exception-body tr", (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
    assert.deepEqual(rows, report.exceptions.map((e, i) => [String(i + 1), e.name, e.description]));
    assert.ok(rows.some(([, name]) => name.endsWith("badpom.jar/META-INF/maven/com.example/lib/pom.xml")));
    assert.ok(rows.some(([, name]) => name.includes(`/${HOSTILE_DIR}/crc.jar`)));
    clean(watch);
    await context.close();
  });

  test("hostile names render as text and run nothing", async () => {
    const { page, context, watch } = await openReport();
    // The writer must keep markup out of the script element.
    const raw = readFileSync(report.html, "utf8");
    for (const markup of [HOSTILE_DIR, HOSTILE_JAR, "</script><script>"])
      assert.ok(!raw.includes(markup), `raw markup in the page: ${markup}`);
    await page.fill("#search", "pwned");
    const rows = await shownRows(page);
    assert.ok(rows.some((r) => r.name.includes(HOSTILE_JAR.slice(0, -4))), JSON.stringify(rows));
    const paths = await page.$$eval('#grid-body [data-col="checkout_path"]', (els) => els.map((e) => e.textContent));
    assert.ok(paths.includes(path.join(report.treeRoot, HOSTILE_DIR, HOSTILE_JAR)), JSON.stringify(paths));
    await page.click("#tab-task");
    const failures = await page.$$eval("#exception-body td.file", (tds) => tds.map((td) => td.textContent));
    assert.ok(failures.some((f) => f.endsWith(`/${HOSTILE_DIR}/crc.jar/${HOSTILE_MEMBER}`)), JSON.stringify(failures));
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.$$eval("img", (els) => els.length), 0);
    clean(watch);
    await context.close();
  });

  test("the whole page loads nothing and is kept as a screenshot", async () => {
    const { page, context, watch } = await openReport();
    await page.click("#expand-all");
    await page.screenshot({ path: artifactPath("report.png"), fullPage: true });
    await page.click("#tab-task");
    await page.screenshot({ path: artifactPath("report-task.png"), fullPage: true });
    assert.ok(readFileSync(artifactPath("report.png")).length > 1000);
    clean(watch);
    await context.close();
  });
});
