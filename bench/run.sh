#!/usr/bin/env bash
# Prints this machine's benchmark figures in one run: the decoder's throughput; the scan of
# a 64 MiB image against `cat` of it; a full extraction of a 31 MiB image (300 ADPCM waves)
# against `cat` of it plus writing as many bytes as the extraction writes; the same
# extraction with a soundfont (/sf2) and with loop chunks too, and with sample source files
# and an instrument file (/aifc /inst), against the plain one; `/all` on a 64 MiB image of
# 16 banks against the sum of 16 single runs with known offsets; the scan of a 64 MiB image
# with 8 sequence banks of 50 songs with /midi against it without; and the peak memory of
# each run, for two image sizes. Reports, never gates.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target molv molv_bench molv_make_bench_image >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
molv=$PWD/build/molv

# Best wall time in milliseconds of five runs of a shell command.
best_ms() {
  local best=
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s%N)
    bash -c "$1" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    local ms=$(((end - start) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

# Peak resident memory in KiB of one run.
peak_kib() { { /usr/bin/time -f %M bash -c "$1 >/dev/null 2>&1" || true; } 2>&1 | tail -n 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "== machine: $(nproc) cores, $(date -u +%Y-%m-%d)"
echo "== decoder"
build/molv_bench --benchmark_filter='Decode' 2>/dev/null | grep -E '^(BM|Decode|-)|items' || true

echo "== scan (no hits)"
build/molv_make_bench_image scan "$work/scan.rom"
head -c $((8 << 20)) "$work/scan.rom" >"$work/scan8.rom"
cat "$work/scan.rom" >/dev/null  # warm the page cache
for image in scan8 scan; do
  size=$(($(stat -c %s "$work/$image.rom") >> 20))
  tool=$(best_ms "cd '$work' && '$molv' '$work/$image.rom'")
  base=$(best_ms "cat '$work/$image.rom' >/dev/null")
  mem=$(peak_kib "cd '$work' && '$molv' '$work/$image.rom'")
  echo "scan ${size} MiB: molv ${tool} ms, cat ${base} ms, ratio $(ratio "$tool" "$base"), peak ${mem} KiB"
done

echo "== extraction"
build/molv_make_bench_image extract "$work/extract.rom"
mkdir -p "$work/out"
extract="cd '$work/out' && '$molv' /q /c 0x1000 /t 0x100000 '$work/extract.rom'"
bash -c "$extract" >/dev/null 2>&1
written=$(cat "$work/out"/* | wc -c)
files=$(ls "$work/out" | wc -l)
tool=$(best_ms "$extract")
base=$(best_ms "cat '$work/extract.rom' >/dev/null && head -c $written /dev/zero >'$work/copy.bin'")
mem=$(peak_kib "$extract")
size=$(($(stat -c %s "$work/extract.rom") >> 20))
echo "extract ${size} MiB -> ${files} files, $((written >> 20)) MiB: molv ${tool} ms," \
  "cat+write ${base} ms, ratio $(ratio "$tool" "$base"), peak ${mem} KiB"

echo "== extraction with a soundfont"
# Every run in a fresh folder, the plain run too, so that no run pays for replacing files.
fresh() { echo "d=\$(mktemp -d -p '$work/fresh') && cd \"\$d\" && '$molv' /q $1 /c 0x1000 /t 0x100000 '$work/extract.rom'"; }
mkdir -p "$work/fresh"
plain_ms=$(best_ms "$(fresh "")")
rm -rf "$work/fresh"/*
for options in "/sf2 bench.sf2" "/sf2 bench.sf2 /loops"; do
  with_ms=$(best_ms "$(fresh "$options")")
  rm -rf "$work/fresh"/*
  with_mem=$(peak_kib "$(fresh "$options")")
  sf2_mib=$(($(stat -c %s "$work"/fresh/*/bench.sf2) >> 20))
  rm -rf "$work/fresh"/*
  echo "extract $options: molv ${with_ms} ms against ${plain_ms} ms without," \
    "ratio $(ratio "$with_ms" "$plain_ms"), soundfont ${sf2_mib} MiB, peak ${with_mem} KiB" \
    "(without: ${mem} KiB)"
done

echo "== extraction with source files"
sources="/aifc /inst bench.inst"
with_ms=$(best_ms "$(fresh "$sources")")
rm -rf "$work/fresh"/*
with_mem=$(peak_kib "$(fresh "$sources")")
rm -rf "$work/fresh"/*
echo "extract $sources: molv ${with_ms} ms against ${plain_ms} ms without," \
  "ratio $(ratio "$with_ms" "$plain_ms"), peak ${with_mem} KiB (without: ${mem} KiB)"

echo "== every bank (/all)"
build/molv_make_bench_image all "$work/all.rom" >"$work/all.offsets"
cat "$work/all.rom" >/dev/null
all="rm -rf '$work/all' && mkdir '$work/all' && cd '$work/all' && '$molv' /q /all '$work/all.rom'"
singles="rm -rf '$work/one' && mkdir '$work/one' && cd '$work/one'"
while read -r ctl tbl; do
  singles="$singles && mkdir $ctl && (cd $ctl && '$molv' /q /c $ctl /t $tbl '$work/all.rom')"
done <"$work/all.offsets"
tool=$(best_ms "$all")
base=$(best_ms "$singles")
mem=$(peak_kib "$all")
bash -c "$all" >/dev/null 2>&1
folders=$(ls "$work/all" | wc -l)
files=$(find "$work/all" -type f | wc -l)
echo "all 64 MiB, 16 banks -> ${folders} folders, ${files} files: molv /all ${tool} ms," \
  "16 single runs ${base} ms, ratio $(ratio "$tool" "$base"), peak ${mem} KiB (parent)"

echo "== songs (/midi)"
build/molv_make_bench_image songs "$work/songs.rom"
cat "$work/songs.rom" >/dev/null
mkdir -p "$work/songs"
songs() { echo "d=\$(mktemp -d -p '$work/songs') && cd \"\$d\" && '$molv' /q $1 '$work/songs.rom'"; }
plain_ms=$(best_ms "$(songs "")")
rm -rf "$work/songs"/*
with_ms=$(best_ms "$(songs /midi)")
rm -rf "$work/songs"/*
with_mem=$(peak_kib "$(songs /midi)")
files=$(ls "$work"/songs/* | wc -l)
echo "scan 64 MiB with 8 sequence banks: /midi ${with_ms} ms (${files} .mid files) against" \
  "${plain_ms} ms without, ratio $(ratio "$with_ms" "$plain_ms"), peak ${with_mem} KiB"
