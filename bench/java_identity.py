#!/usr/bin/env python3
"""How many jars of a folder without pom.properties a scan names as the
distribution does.

Usage: bench/java_identity.py <report folder or sbom.json> [java folder]
       [maven repository]

For every regular .jar file directly in the java folder (default
/usr/share/java) that holds no pom.properties and that the maven repository
(default /usr/share/maven-repo) links to, the scan's record counts as right
when its name and version equal one of the repository's coordinates of that
file with a real version (not "debian", not "<n>.x"). Prints the figure and
the misses.
"""
import json
import os
import sys
import zipfile


def repository(root):
    by_target = {}
    for folder, _, files in os.walk(root):
        for name in files:
            if not name.endswith(".jar"):
                continue
            path = os.path.join(folder, name)
            parts = os.path.relpath(path, root).split(os.sep)
            if len(parts) < 4:
                continue
            artifact, version = parts[-3], parts[-2]
            if name != f"{artifact}-{version}.jar":
                continue
            group = ".".join(parts[:-3])
            by_target.setdefault(os.path.realpath(path), []).append((group, artifact, version))
    return by_target


def placeholder(version):
    return version in ("", "debian") or version.endswith(".x")


def main():
    report = sys.argv[1]
    java = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/java"
    repo = sys.argv[3] if len(sys.argv) > 3 else "/usr/share/maven-repo"
    sbom = os.path.join(report, "sbom.json") if os.path.isdir(report) else report
    with open(sbom, encoding="utf-8-sig") as f:
        doc = json.load(f)
    paths = {f["location"]["id"]: f["location"]["path"] for f in doc["files"]}
    artifacts = {a["id"]: a for a in doc["artifacts"]}
    record_of = {}
    for r in doc["artifactRelationships"]:
        a = artifacts.get(r["parentId"])
        if r["type"] == "EVIDENT_BY" and a and a["foundBy"] == "java-archive" and r["childId"] in paths:
            record_of[paths[r["childId"]]] = a
    mapping = repository(repo)
    checked = right = 0
    misses = []
    for name in sorted(os.listdir(java)):
        path = os.path.join(java, name)
        if not name.endswith(".jar") or os.path.islink(path) or not os.path.isfile(path):
            continue
        try:
            with zipfile.ZipFile(path) as z:
                if any(m.endswith("pom.properties") for m in z.namelist()):
                    continue
        except (zipfile.BadZipFile, OSError):
            continue
        wanted = [c for c in mapping.get(os.path.realpath(path), []) if not placeholder(c[2])]
        if not wanted:
            continue
        checked += 1
        a = record_of.get(path)
        got = (a["name"], a["metadata"]["version"]) if a else None
        if got and any(got == (c[1], c[2]) for c in wanted):
            right += 1
        else:
            misses.append(f"  {path}: {got} expected one of {[(c[1], c[2]) for c in wanted]}")
    print(f"{right} of {checked} jars without pom.properties named as the maven repository names them"
          f" ({100.0 * right / max(checked, 1):.1f}%)")
    print("\n".join(misses))


if __name__ == "__main__":
    main()
