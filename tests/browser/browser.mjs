// Headless Chromium through playwright-core, with a watch on everything a
// page does that a report must never do.
import { createRequire } from "node:module";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { SOURCE_DIR } from "./report_data.mjs";

export const DEPS_DIR = process.env.KAVRIN_BROWSER_DEPS || path.join(SOURCE_DIR, "build", "browser-deps");
export const ARTIFACTS_DIR = process.env.KAVRIN_BROWSER_ARTIFACTS || path.join(SOURCE_DIR, "build", "browser-artifacts");
export const CHROMIUM = process.env.KAVRIN_CHROMIUM || "/usr/bin/chromium";

function loadPlaywright() {
  const require = createRequire(path.join(DEPS_DIR, "package.json"));
  try {
    return require("playwright-core");
  } catch (error) {
    throw new Error(`playwright-core is not installed in ${DEPS_DIR}; run tests/browser/setup.sh (${error.message})`);
  }
}

export async function launch() {
  if (!existsSync(CHROMIUM)) throw new Error(`no Chromium at ${CHROMIUM}; scripts/deps.sh installs it`);
  const { chromium } = loadPlaywright();
  // The sandbox needs user namespaces that containers and root runs lack;
  // the pages opened here are the test's own.
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox"] });
}

// Opens a page file and records requests other than the file itself,
// console errors and uncaught errors.
export async function openFile(browser, file, viewport = { width: 1400, height: 1000 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const url = pathToFileURL(file).href;
  const watch = { requests: [], consoleErrors: [], pageErrors: [] };
  page.on("request", (request) => { if (request.url() !== url) watch.requests.push(request.url()); });
  page.on("console", (entry) => { if (entry.type() === "error") watch.consoleErrors.push(entry.text()); });
  page.on("pageerror", (error) => watch.pageErrors.push(error.message));
  await page.goto(url, { waitUntil: "load" });
  // One frame so the first windowed render has run.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
  return { page, context, watch };
}

// What a report must never do, as the watch of openFile saw it.
export function assertQuiet(watch) {
  if (watch.requests.length || watch.consoleErrors.length || watch.pageErrors.length)
    throw new Error(`the page fetched ${JSON.stringify(watch.requests)}, logged errors ${JSON.stringify(watch.consoleErrors)}, ` +
      `threw ${JSON.stringify(watch.pageErrors)}`);
}

const scratch = [];
export function scratchDir(prefix) {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  scratch.push(dir);
  return dir;
}
export function removeScratch() {
  for (const dir of scratch.splice(0)) rmSync(dir, { recursive: true, force: true });
}

export function writePage(html, name = "report.html") {
  const file = path.join(scratchDir("kavrin-page-"), name);
  writeFileSync(file, html);
  return file;
}

export function artifactPath(name) {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  return path.join(ARTIFACTS_DIR, name);
}

// What the windowed list shows: one entry per row element, in screen order.
export async function shownRows(page) {
  return page.$$eval("#grid-body .grid-row", (els) =>
    els
      .map((row) => ({
        top: parseFloat(row.style.top),
        level: row.dataset.levelId,
        name: row.querySelector(".name").textContent,
        marker: row.querySelector(".over-layer")?.textContent ?? null,
        toggle: row.querySelector(".toggle")?.getAttribute("aria-expanded") ?? null,
      }))
      .sort((a, b) => a.top - b.top));
}

export async function clickToggle(page, levelId) {
  await page.click(`#grid-body .grid-row[data-level-id="${levelId}"] .toggle`);
}

// Scans a folder with a private copy of the staged package (the scan writes
// its logs into the package) as a user would, in a Chinese locale so that the
// page starts in Chinese whatever the locale of the test run; returns the
// report folder.
export function scanWithPackage(work, tree) {
  const packageDir = process.env.KAVRIN_PACKAGE_DIR;
  if (!packageDir) throw new Error("KAVRIN_PACKAGE_DIR names the staged package");
  const pkg = path.join(work, "package");
  cpSync(packageDir, pkg, { recursive: true, verbatimSymlinks: true });
  const out = path.join(work, "out");
  mkdirSync(out);
  execFileSync(path.join(pkg, "velora"), ["kavrin", "-c", "sbom", "-f", "html", "json", "-d", tree, "-o", out],
    { cwd: pkg, stdio: ["ignore", "pipe", "pipe"], timeout: 600000, maxBuffer: 64 << 20,
      env: { ...process.env, LANG: "zh_CN.UTF-8" } });
  const name = readdirSync(out, { withFileTypes: true }).find((e) => e.isDirectory())?.name;
  if (!name) throw new Error(`the scan made no report folder in ${out}`);
  return path.join(out, name);
}
