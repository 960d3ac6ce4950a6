#!/usr/bin/env python3
"""Writes a Spring Boot style jar for the large-profile benchmark.

    make_jar.py OUT.jar [--properties-bytes N]

The jar holds a manifest and a small application.yml with a data source
setting; with --properties-bytes N (N > 0) also
BOOT-INF/classes/application.properties of exactly N bytes of real
properties lines, streamed into the archive (deflated, zip64), so a member
of several GiB costs neither memory nor disk here and compresses to a few MB.
"""
import argparse
import zipfile

CHUNK_LINES = 16384


def write_properties(archive, size):
    line_no = 0
    written = 0
    with archive.open("BOOT-INF/classes/application.properties", "w", force_zip64=True) as member:
        head = b"spring.datasource.url=jdbc:mysql://db:3306/big\n"
        member.write(head)
        written += len(head)
        while written < size:
            lines = []
            for _ in range(CHUNK_LINES):
                lines.append(b"app.setting.%010d=value-%010d\n" % (line_no, line_no))
                line_no += 1
            chunk = b"".join(lines)
            chunk = chunk[: size - written]
            member.write(chunk)
            written += len(chunk)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--properties-bytes", type=int, default=0)
    args = parser.parse_args()
    with zipfile.ZipFile(args.out, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        archive.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nImplementation-Title: bound\n"
                         "Implementation-Version: 1.0.0\n")
        archive.writestr("BOOT-INF/classes/application.yml",
                         "spring:\n  datasource:\n    url: jdbc:mysql://db:3306/small\n")
        if args.properties_bytes > 0:
            write_properties(archive, args.properties_bytes)


if __name__ == "__main__":
    main()
