// The fleet page: blockers first with their hosts, a sortable hosts table, a
// chart of every host, a link to each host's own page, both languages, and
// a first screen of a few hundred rows however large the fleet.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { escapeJson, SOURCE_DIR } from "./report_data.mjs";
import { launch, openFile, removeScratch, scratchDir } from "./browser.mjs";

const TEMPLATE = path.join(SOURCE_DIR, "resources", "kavrinFleetTemplate.html");

function renderFleet(data) {
  return readFileSync(TEMPLATE, "utf8").split("%kavrinData%").join(escapeJson(data));
}

// hosts: [name, address, page, incompatible, to be confirmed, after replacement, compatible, components]
// components: [category, name, version, worst, hosts, reason]
function fleetData({ hosts, components, blockers, failures = [], language = "en" }) {
  const totals = [0, 0, 0, 0];
  for (const h of hosts) for (let v = 0; v < 4; ++v) totals[v] += h[3 + v];
  return { language, totals, hosts, components, blockers, failures };
}

const SMALL = fleetData({
  hosts: [
    ["web01", "10.0.0.5", "hosts/web01/sbom.html", 1, 0, 2, 30, 33],
    ["db01", "10.0.0.6", "", 3, 1, 0, 10, 14],
    ["app <b>01</b>", "10.0.0.7", "hosts/app__b_01__b_/sbom.html", 0, 2, 1, 50, 53],
  ],
  components: [
    ["APP_JAVA", "rocksdbjni", "6.0.1", 0, 2, "its native library is x86_64 only"],
    ["NATIVE_BINARY", "libfoo.so", "", 1, 1, "no aarch64 build is known"],
    ["APP_JAVA", "guava", "31.1", 3, 3, ""],
  ],
  blockers: [[0, [0, 1]], [1, [2]]],
  failures: [["/srv/fleet/bad/kavrin_10.0.0.9_20270103093124.zip", "The file is not a valid zip archive."]],
});

let browser;
before(async () => { browser = await launch(); });
after(async () => {
  await browser?.close();
  removeScratch();
});

function clean(watch) {
  assert.deepEqual(watch.requests.filter((u) => !u.includes("/hosts/")), [], "the page fetched something");
  assert.deepEqual(watch.consoleErrors, [], "console errors");
  assert.deepEqual(watch.pageErrors, [], "uncaught errors");
}

function writeFleet(data) {
  const dir = scratchDir("kavrin-fleet-");
  writeFileSync(path.join(dir, "fleet.html"), renderFleet(data));
  mkdirSync(path.join(dir, "hosts", "web01"), { recursive: true });
  writeFileSync(path.join(dir, "hosts", "web01", "sbom.html"), "<!DOCTYPE html><title>web01 page</title>");
  return path.join(dir, "fleet.html");
}

const hostNames = (page) => page.$$eval("#hosts tbody tr", (rows) => rows.map((r) => r.cells[0].textContent));

describe("fleet page", () => {
  test("blockers first with their verdict, hosts and reason; failed inputs listed", async () => {
    const { page, context, watch } = await openFile(browser, writeFleet(SMALL));
    const first = await page.$eval("#blockers tbody tr", (r) => r.cells[0].textContent);
    assert.ok(first.startsWith("rocksdbjni 6.0.1 — incompatible — 2 hosts"), first);
    assert.ok(first.includes("its native library is x86_64 only"), first);
    assert.equal(await page.$eval("#blockers tbody tr", (r) => r.cells[2].textContent), "web01, db01");
    // Names from the hosts stay text, never markup.
    assert.deepEqual(await hostNames(page), ["web01", "db01", "app <b>01</b>"]);
    assert.equal(await page.$$eval("#hosts b", (b) => b.length), 0);
    const failure = await page.$eval("#failures tr:nth-child(2)", (r) => r.textContent);
    assert.ok(failure.includes("kavrin_10.0.0.9") && failure.includes("not a valid zip"), failure);
    clean(watch);
    await context.close();
  });

  test("the hosts table sorts by a column and back", async () => {
    const { page, context, watch } = await openFile(browser, writeFleet(SMALL));
    const header = page.locator("#hosts th", { hasText: /^incompatible$/ });
    await header.click();
    assert.deepEqual(await hostNames(page), ["db01", "web01", "app <b>01</b>"]);
    assert.equal(await page.locator("#hosts th", { hasText: /^incompatible$/ }).getAttribute("aria-sort"), "descending");
    await page.locator("#hosts th", { hasText: /^incompatible$/ }).click();
    assert.deepEqual(await hostNames(page), ["app <b>01</b>", "web01", "db01"]);
    await page.locator("#hosts th", { hasText: /^Host$/ }).click();
    assert.deepEqual(await hostNames(page), ["app <b>01</b>", "db01", "web01"]);
    clean(watch);
    await context.close();
  });

  test("the chart draws every host's verdicts", async () => {
    const { page, context, watch } = await openFile(browser, writeFleet(SMALL));
    assert.equal(await page.locator("svg#fleet-chart").count(), 1);
    // One bar piece per host and verdict present, and the four legend boxes.
    const pieces = SMALL.hosts.reduce((n, h) => n + [3, 4, 5, 6].filter((i) => h[i] > 0).length, 0);
    assert.equal(await page.$$eval("svg#fleet-chart rect", (r) => r.length), pieces + 4);
    const tips = await page.$$eval("svg#fleet-chart rect title", (t) => t.map((x) => x.textContent));
    assert.ok(tips.includes("db01: incompatible 3"), tips.join("|"));
    // A small fleet names each bar's host under it.
    const labels = await page.$$eval("svg#fleet-chart text.host-label", (t) => t.map((x) => x.textContent));
    assert.deepEqual([...labels].sort(), SMALL.hosts.map((h) => h[0]).sort());
    clean(watch);
    await context.close();
  });

  test("a host's link opens its own page", async () => {
    const { page, context, watch } = await openFile(browser, writeFleet(SMALL));
    const links = await page.$$eval("#hosts a.host-page", (a) => a.map((x) => x.getAttribute("href")));
    assert.deepEqual(links, ["hosts/web01/sbom.html", "hosts/app__b_01__b_/sbom.html"]);
    await Promise.all([page.waitForNavigation(), page.locator("#hosts a.host-page").first().click()]);
    assert.ok(page.url().endsWith("/hosts/web01/sbom.html"), page.url());
    assert.equal(await page.title(), "web01 page");
    clean(watch);
    await context.close();
  });

  test("the page speaks Chinese as well", async () => {
    const { page, context, watch } = await openFile(browser, writeFleet({ ...SMALL, language: "zh" }));
    assert.equal(await page.title(), "kavrin 集群报告");
    assert.ok((await page.$eval("#blockers tbody tr", (r) => r.cells[0].textContent)).includes("不兼容 — 2 台主机"));
    await page.locator("#langs button[data-lang=en]").click();
    assert.equal(await page.title(), "kavrin fleet report");
    assert.equal(await page.locator("#hosts th", { hasText: /^incompatible$/ }).count(), 1);
    clean(watch);
    await context.close();
  });

  test("a fleet of 1,000 hosts shows its first rows and the rest on request", async () => {
    const hosts = [];
    for (let i = 0; i < 1000; ++i)
      hosts.push([`host-${String(i).padStart(4, "0")}`, `10.0.${i >> 8}.${i & 255}`, `hosts/host-${i}/sbom.html`,
                  i % 7, i % 5, i % 11, 1500 + i, 1500 + i + (i % 7) + (i % 5) + (i % 11)]);
    const components = [];
    for (let i = 0; i < 20000; ++i)
      components.push(["APP_JAVA", `component-${i}`, "1.0", i < 50 ? 0 : 3, 1000 - (i % 1000), i < 50 ? "x86_64 only" : ""]);
    const blockers = components.slice(0, 50).map((c, i) => [i, Array.from({ length: 50 }, (_, k) => k)]);
    const { page, context, watch } = await openFile(browser, writeFleet(fleetData({ hosts, components, blockers })));
    assert.equal(await page.$$eval("#hosts tbody tr", (r) => r.length), 200);
    assert.equal(await page.$$eval("#components tbody tr", (r) => r.length), 200);
    assert.equal(await page.$$eval("svg#fleet-chart rect", (r) => r.length) > 1000, true);
    // Bars a pixel wide carry no names: the table and the tooltips do.
    assert.equal(await page.locator("svg#fleet-chart text.host-label").count(), 0);
    const more = await page.$eval("#blockers tbody tr", (r) => r.cells[2].textContent);
    assert.ok(more.endsWith(" and 950 more"), more);
    await page.locator("#hosts-more button").click();
    assert.equal(await page.$$eval("#hosts tbody tr", (r) => r.length), 400);
    await page.fill("#hosts-filter", "host-0999");
    assert.deepEqual(await hostNames(page), ["host-0999"]);
    clean(watch);
    await context.close();
  });
});
