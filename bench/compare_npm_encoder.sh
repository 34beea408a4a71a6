#!/usr/bin/env bash
# Renders the benchmark receipts with our renderer and with the npm package
# @point-of-sale/receipt-printer-encoder (the speed yardstick), and prints both times per receipt
# and their ratio from this one run.
#
# Usage: bench/compare_npm_encoder.sh [BUILD_DIR]
#   BUILD_DIR: a Release build configured with -DVOSTREL_BUILD_BENCH=ON (default: build-bench
#   beside this folder); the script builds vostrel_receipt_bench in it.
# The npm package goes into a throwaway folder (VOSTREL_NPM_SCRATCH, else a new temporary one),
# never into the product; a temporary one is removed at the end. Needs node and npm.
set -euo pipefail

missing=()
for tool in node npm; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "compare_npm_encoder.sh needs node and npm (missing: ${missing[*]})." >&2
  echo "Install them with: sudo apt-get install nodejs npm" >&2
  exit 1
fi

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here/.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOSTREL_BUILD_BENCH=ON \
    -DVOSTREL_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$build" vostrel_receipt_bench >/dev/null

ours=$(mktemp -t vostrel-bench.XXXXXX.json)
made_scratch=
trap 'rm -rf "$ours" ${made_scratch:+"$made_scratch"}' EXIT
if [ -n "${VOSTREL_NPM_SCRATCH:-}" ]; then
  scratch=$VOSTREL_NPM_SCRATCH
else
  scratch=$(mktemp -d -t vostrel-npm-encoder.XXXXXX)
  made_scratch=$scratch
fi
mkdir -p "$scratch"
if [ ! -d "$scratch/node_modules/@point-of-sale/receipt-printer-encoder" ]; then
  (cd "$scratch" && { [ -f package.json ] || npm init -y >/dev/null; } &&
    npm install --no-audit --no-fund --silent @point-of-sale/receipt-printer-encoder@4 >/dev/null)
fi

# Every render writes its log line to standard error.
"$build/bench/vostrel_receipt_bench" --benchmark_min_time=2 --benchmark_format=json \
  --benchmark_filter='^(referenceReceipt|referenceReceiptNewLogo|referenceReceiptNativeQr|textReceipt)$' \
  >"$ours" 2>/dev/null
theirs=$(node "$here/npm_encoder_bench.mjs" "$scratch" "$here/data")

node - "$ours" "$theirs" <<'NODE'
const fs = require('node:fs');
const [oursFile, theirsText] = process.argv.slice(2);
const ours = Object.fromEntries(JSON.parse(fs.readFileSync(oursFile, 'utf8')).benchmarks
    .map((b) => [b.name, b.cpu_time]));
const theirs = JSON.parse(theirsText);
const rows = [
    ['reference receipt, logo already seen (QR picture)', ours.referenceReceipt, theirs.reference.microseconds],
    ['reference receipt, new logo (QR picture)', ours.referenceReceiptNewLogo, theirs.reference.microseconds],
    ['reference receipt, logo already seen (printer QR)', ours.referenceReceiptNativeQr, theirs.reference.microseconds],
    ['text-only receipt', ours.textReceipt, theirs.text.microseconds],
];
console.log(`80 mm receipts, microseconds per receipt (npm encoder on Node ${theirs.node})`);
console.log('receipt'.padEnd(52) + 'ours'.padStart(10) + 'npm'.padStart(10) + 'ratio'.padStart(9));
for (const [name, us, npm] of rows) {
    console.log(name.padEnd(52) + us.toFixed(1).padStart(10) + npm.toFixed(1).padStart(10) +
        `${(npm / us).toFixed(1)}x`.padStart(9));
}
NODE
