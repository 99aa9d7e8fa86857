#!/usr/bin/env bash
# The differential run on generated styles: stylegen.js writes STYLES styles,
# each once per locale, checked against the CSL schema; csldiff renders WORKS
# generated works in each with the engine and with citeproc, in SHARDS
# processes at once (each a slice of the styles), and the shards' tallies are
# then reported together, overall and per CSL element and option.
#
#   tools/csldiff/generated-run.sh --csldiff BUILD/tests/csldiff --out DIR
#       [--styles 300] [--works 1000] [--shards 6] [--seed 1]
#       [--locales en-US,fr-FR,...] [--floor PERCENT] [--option-floor PERCENT]
#
# DIR/report.txt holds the report, DIR/differences*.txt the differences.
# citeproc's output is kept in DIR/cache, so a second run after a change to
# the engine only renders our side. The known classes' checks, made for the
# real styles and slow on styles with many differences, are left out: only
# their rewrites count a difference apart.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
csldiff="" out="" styles=300 works=1000 shards=6 seed=1 locales="" floor=0 optionFloor=0
node="$(command -v node || true)"
while [ $# -gt 0 ]; do
    case "$1" in
        --csldiff) csldiff="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --styles) styles="$2"; shift 2 ;;
        --works) works="$2"; shift 2 ;;
        --shards) shards="$2"; shift 2 ;;
        --seed) seed="$2"; shift 2 ;;
        --locales) locales="$2"; shift 2 ;;
        --floor) floor="$2"; shift 2 ;;
        --option-floor) optionFloor="$2"; shift 2 ;;
        --node) node="$2"; shift 2 ;;
        *) echo "generated-run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ -z "$csldiff" ] || [ -z "$out" ]; then
    echo "usage: generated-run.sh --csldiff CSLDIFF --out DIR [--styles N] [--works N] [--shards N] [--seed S]" >&2
    exit 2
fi
if [ -z "$node" ]; then
    echo "node is not installed: run scripts/install-deps"
    exit 77
fi
if ! command -v jing >/dev/null 2>&1; then
    echo "jing is not installed: run scripts/install-deps"
    exit 77
fi
nodePath="$here/../node/node_modules"
if [ ! -d "$nodePath/citeproc" ]; then
    echo "citeproc is not installed: run scripts/install-node-tools"
    exit 77
fi

mkdir -p "$out"
start=$(date +%s)
rm -rf "$out/styles"
genArgs=(--count "$styles" --seed "$seed" --out "$out/styles")
[ -n "$locales" ] && genArgs+=(--locales "$locales")
"$node" "$here/stylegen.js" "${genArgs[@]}"

# Round-robin slices, so each shard holds styles of every kind and locale.
rm -f "$out"/shard-*
awk -v n="$shards" 'NF { print > sprintf("'"$out"'/shard-%02d.txt", (NR - 1) % n) }' "$out/styles/styles.txt"

pids=()
for list in "$out"/shard-*.txt; do
    name="$(basename "$list" .txt)"
    "$csldiff" --count "$works" --seed "$seed" --node "$node" --node-path "$nodePath" \
        --script "$here/reference.js" --known "$here/known-differences.txt" --no-checks \
        --style-list "$list" --styles-dir "$out/styles" --reference-cache "$out/cache" \
        --differences "$out/$name-differences.txt" --tallies "$out/$name.json" \
        > "$out/$name.log" 2> "$out/$name.err" &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
    wait "$pid" || { rc=$?; [ "$rc" -eq 77 ] && status=77 || [ "$status" -ne 0 ] || status=$rc; }
done
if [ "$status" -ne 0 ]; then
    cat "$out"/shard-*.log "$out"/shard-*.err | tail -20
    exit "$status"
fi

set +e
"$csldiff" --merge --known "$here/known-differences.txt" --options "$out/styles/options.json" \
    --differences "$out/differences.txt" --floor "$floor" --option-floor "$optionFloor" \
    "$out"/shard-*.json > "$out/report.txt"
rc=$?
set -e
sed -n '/^citations agree/,$p' "$out/report.txt"
echo "generated run: $(wc -l < "$out/styles/styles.txt") styles (style × locale), $works works, $(( $(date +%s) - start )) s"
exit "$rc"
