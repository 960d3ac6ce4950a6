// The native binaries of a real scan by the staged package, opened in
// Chromium: binaries built here, each shown below the owner the scanner gave it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { VERDICTS } from "./report_data.mjs";
import { assertQuiet, launch, openFile, removeScratch, scanWithPackage, scratchDir } from "./browser.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => {
  await browser?.close();
  removeScratch();
});

const NATIVE = "NATIVE_BINARY";

describe("native binaries of a real scan", () => {
  const KINDS = { package: "操作系统软件包", runtime: "Java 运行环境", installation: "中间件与数据库安装",
    python: "语言生态包", node: "语言生态包", ruby: "语言生态包", perl: "语言生态包", php: "语言生态包", lua: "语言生态包",
    application: "应用目录" };
  const SEVERITY = { [VERDICTS.bad]: 0, [VERDICTS.review]: 1, [VERDICTS.replace]: 2, [VERDICTS.ok]: 3 };
  let scan;  // { html, natives }

  before(() => {
    const work = scratchDir("kavrin-native-scan-");
    const tree = path.join(work, "tree");
    const source = path.join(work, "main.c");
    writeFileSync(source, "int helper(void) { return 7; }\nint main(void) { return helper() - 7; }\n");
    const library = path.join(work, "lib.c");
    writeFileSync(library, "int lib_answer(void) { return 42; }\n");
    const build = (compiler, args, target) => {
      mkdirSync(path.dirname(target), { recursive: true });
      execFileSync(compiler, [...args, "-o", target], { stdio: ["ignore", "pipe", "pipe"], timeout: 120000 });
    };
    build("/usr/bin/gcc", [source], path.join(tree, "vendor/bin/vendord"));
    build("/usr/bin/gcc", ["-static", source], path.join(tree, "vendor/bin/vendord-static"));
    build("/usr/bin/gcc", ["-shared", "-fPIC", library], path.join(tree, "vendor/lib/libagent.so.3"));
    build("/usr/bin/aarch64-linux-gnu-gcc", [source], path.join(tree, "armtools/bin/tool"));
    const folder = scanWithPackage(work, tree);
    const sbom = JSON.parse(readFileSync(path.join(folder, "sbom.json"), "utf8").replace(/^\uFEFF/, ""));
    scan = { html: path.join(folder, "sbom.html"), natives: sbom.artifacts.filter((a) => a.category === NATIVE) };
  });

  test("each binary below its owner and its owner's kind, blockers first, and in the blocker list", async () => {
    const names = scan.natives.map((a) => a.name).sort();
    for (const built of ["libagent.so.3", "tool", "vendord", "vendord-static"]) assert.ok(names.includes(built), names.join(", "));
    const { page, context, watch } = await openFile(browser, scan.html);
    const rows = await page.evaluate(() => kavrinData.html_report.system_components);
    const byLevel = new Map(rows.map((r) => [r.level_id, r]));
    const shownIds = rows.filter((r) => r.category === NATIVE && r.id).map((r) => r.id);
    assert.deepEqual([...shownIds].sort(), scan.natives.map((a) => a.id).sort(), "each binary once");
    for (const artifact of scan.natives) {
      const row = rows.find((r) => r.id === artifact.id);
      const owner = byLevel.get(row.parent_id);
      const kind = byLevel.get(owner.parent_id);
      assert.equal(owner.name, artifact.metadata.owner, artifact.name);
      assert.equal(owner.id, "");
      assert.equal(kind.name, KINDS[artifact.metadata.ownerKind] || "其他", artifact.name);
      assert.equal(byLevel.get(kind.parent_id).name, "原生二进制");
      assert.equal(row.compatibility, artifact.metadata.compatibility);
    }
    // Within an owner, worse verdicts first.
    const siblings = new Map();
    for (const r of rows.filter((x) => x.category === NATIVE && x.id))
      siblings.set(r.parent_id, [...(siblings.get(r.parent_id) || []), SEVERITY[r.compatibility] ?? 4]);
    for (const [owner, order] of siblings) assert.deepEqual(order, [...order].sort((a, b) => a - b), owner);
    // The x86-64 ones no package owns block the move and are listed with the others.
    const blocking = scan.natives.filter((a) => [VERDICTS.bad, VERDICTS.review].includes(a.metadata.compatibility));
    assert.ok(blocking.some((a) => a.name === "vendord"), JSON.stringify(scan.natives.map((a) => [a.name, a.metadata.compatibility])));
    const listedNames = () => page.$$eval("#blocker-list li.blocker .b-name", (els) => els.map((e) => e.textContent));
    // The incompatible ones come before any to be confirmed, so a few more pages at most.
    for (let k = 0; k < 40 && !(await listedNames()).includes("vendord") && await page.isVisible("#blockers-more"); k++)
      await page.click("#blockers-more");
    const listed = await listedNames();
    for (const a of blocking.filter((x) => x.metadata.compatibility === VERDICTS.bad))
      assert.ok(listed.includes(a.name), `${a.name} not in the blocker list`);
    assertQuiet(watch);
    await context.close();
  });
});
