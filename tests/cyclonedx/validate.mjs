// Checks CycloneDX 1.6 JSON files with the format's reference schema, as
// shipped by @cyclonedx/cyclonedx-library (tests/cyclonedx/setup.sh installs
// it into KAVRIN_CYCLONEDX_DEPS), and that the references of the document
// hold: every bom-ref once, every dependency naming a component that exists.
// Usage: node validate.mjs FILE...; prints "valid" per file, exit status 1
// and the reasons on the first invalid one, 2 when it cannot validate at all.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import path from "node:path";

const deps = process.env.KAVRIN_CYCLONEDX_DEPS;
if (!deps) {
  console.error("KAVRIN_CYCLONEDX_DEPS is not set: run tests/cyclonedx/setup.sh");
  process.exit(2);
}
let CDX;
try {
  CDX = createRequire(path.join(deps, "node_modules", "x.js"))("@cyclonedx/cyclonedx-library");
} catch (e) {
  console.error(`the validator is not installed in ${deps} (run tests/cyclonedx/setup.sh): ${e.message}`);
  process.exit(2);
}
const validator = new CDX.Validation.JsonStrictValidator(CDX.Spec.Version.v1dot6);

function referenceErrors(bom) {
  const errors = [];
  const refs = new Set();
  const note = (ref, where) => {
    if (refs.has(ref)) errors.push(`bom-ref ${JSON.stringify(ref)} is not unique (${where})`);
    refs.add(ref);
  };
  if (bom.metadata?.component?.["bom-ref"] !== undefined) note(bom.metadata.component["bom-ref"], "metadata");
  const walk = (components, where) => {
    for (const [i, c] of (components ?? []).entries()) {
      if (c["bom-ref"] !== undefined) note(c["bom-ref"], `${where}/${i}`);
      walk(c.components, `${where}/${i}/components`);
    }
  };
  walk(bom.components, "components");
  const seen = new Set();
  for (const d of bom.dependencies ?? []) {
    if (!refs.has(d.ref)) errors.push(`dependency of unknown ref ${JSON.stringify(d.ref)}`);
    if (seen.has(d.ref)) errors.push(`two dependency entries for ${JSON.stringify(d.ref)}`);
    seen.add(d.ref);
    for (const on of d.dependsOn ?? [])
      if (!refs.has(on)) errors.push(`${JSON.stringify(d.ref)} depends on unknown ref ${JSON.stringify(on)}`);
  }
  return errors;
}

for (const file of process.argv.slice(2)) {
  let text;
  let bom;
  try {
    text = readFileSync(file, "utf8");
    bom = JSON.parse(text);
  } catch (e) {
    console.log(`${file}: not JSON: ${e.message}`);
    process.exit(1);
  }
  let errors;
  try {
    errors = await validator.validate(text);
  } catch (e) {
    console.error(`${file}: the validator failed: ${e.message}`);
    process.exit(2);
  }
  if (errors !== null) {
    console.log(`${file}: invalid against the CycloneDX 1.6 schema:`);
    console.log(JSON.stringify(errors.slice(0, 20), null, 1));
    process.exit(1);
  }
  const refs = referenceErrors(bom);
  if (refs.length) {
    console.log(`${file}: broken references:\n${refs.slice(0, 20).join("\n")}`);
    process.exit(1);
  }
  console.log(`${file}: valid`);
}
