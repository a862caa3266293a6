#!/usr/bin/env bash
# The README's GNU parallel example over a few files: every good input gets
# its PDF, the bad one fails alone with exit code 1 and one "error:" line,
# and no temporary file is left behind.
# Usage: parallel.sh FOLIVO_TOOL
set -euo pipefail
tool=$(realpath "$1")
command -v parallel >/dev/null || { echo "parallel is not installed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scans" "$work/out"
# Five tiny bilevel pages and one file that is not TIFF.
python3 - "$work/scans" <<'PY'
import struct, sys
folder = sys.argv[1]
def page(width, height, seed):
    row = (width + 7) // 8
    data = bytes(((i * 37 + seed) & 0xFF) for i in range(row * height))
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, 1), (259, 3, 1, 1),
               (262, 3, 1, 0), (273, 4, 1, 8), (277, 3, 1, 1), (278, 3, 1, height),
               (279, 4, 1, len(data))]
    ifd = 8 + len(data) + (len(data) & 1)
    out = b'II*\0' + struct.pack('<I', ifd) + data + (b'\0' if len(data) & 1 else b'')
    out += struct.pack('<H', len(entries))
    for tag, typ, count, value in entries:
        out += struct.pack('<HHI', tag, typ, count)
        out += struct.pack('<HH', value, 0) if typ == 3 else struct.pack('<I', value)
    return out + struct.pack('<I', 0)
for n in range(1, 6):
    open(f'{folder}/scan{n}.tif', 'wb').write(page(40 + n, 20 + n, n))
open(f'{folder}/broken.tif', 'wb').write(b'not a tiff at all')
PY
cd "$work"
set +e
parallel --will-cite --halt never --joblog jobs.log \
  "$tool" pdf {} out/{/.}.pdf --compression g4 --quiet ::: scans/*.tif 2>errors.txt
code=$?
set -e
[ "$code" -eq 1 ] || { echo "parallel should report one failed job, not $code"; exit 1; }
for n in 1 2 3 4 5; do
  head -c 8 "out/scan$n.pdf" | grep -q '%PDF-1.4' || { echo "out/scan$n.pdf is missing"; exit 1; }
done
[ ! -e out/broken.pdf ] || { echo "a failed job left out/broken.pdf"; exit 1; }
[ "$(grep -c '^error: scans/broken.tif: ' errors.txt)" -eq 1 ] || { cat errors.txt; exit 1; }
[ "$(awk 'NR > 1 && $7 == 1' jobs.log | wc -l)" -eq 1 ] || { cat jobs.log; exit 1; }
[ -z "$(ls -A out | grep -v '\.pdf$')" ] || { echo "temporary files left:"; ls -A out; exit 1; }
echo "parallel: 5 PDFs, 1 failure reported"
