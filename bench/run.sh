#!/usr/bin/env bash
# Prints this machine's benchmark figures in one run: the decoder's throughput; the scan of
# 64 MiB of random bytes and of mostly zero padding against `cat` of each; a full extraction of a 31 MiB image (300 ADPCM waves)
# against `cat` of it plus writing as many bytes as the extraction writes; the same
# extraction with a soundfont (/sf2) and with loop chunks too, and with sample source files
# and an instrument file (/aifc /inst), the build of those sources again (/build) against
# `cat` of them, and with the manifest and the page (/json /html),
# against the plain one; that bank's sources put back (/put) into the image grown to 64 MiB
# against /build of them plus `cat` of the image; `/all` on 64 MiB images of
# 16 and of 100 banks against one scan run plus every single run with known offsets, in CPU
# time over all processes and in wall time; the scan of a 64 MiB image with 8 sequence banks
# of 50 songs with /midi against it without; 16 looped songs rendered with /render against
# FluidSynth's own player on them with their loops written out; 1,000 entries naming one
# large song, with /midi and with /render /json /html beside a bank; the ADPCM encoder's SNR
# and speed on soundfont notes, speech, tones and noise against a plain encoder; the songs
# /put compresses, against their plain form, and the demo's song put back; and the peak
# memory of each run, for two image sizes. Reports, never gates.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target molv molv_bench molv_make_bench_image molv_encoder_bench >/dev/null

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

# The median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Times one shell command (in a subshell) and appends "WALL CPU" in milliseconds to file $2:
# wall from the shell's clock in microseconds, CPU (user plus system over every process of
# the command) from `time`, in milliseconds.
time_into() {
  local TIMEFORMAT='%3U %3S' start end
  start=$EPOCHREALTIME
  { time (eval "$1" >/dev/null 2>&1 || true); } 2>"$work/cpu.txt"
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" '{ printf "%.2f %d\n", (e - s) * 1000, ($1 + $2) * 1000 }' \
    "$work/cpu.txt" >>"$2"
}
wall_of() { awk '{ print $1 }' "$1" | median; }
cpu_of() { awk '{ print $2 }' "$1" | median; }

sum() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "== machine: $(nproc) cores, $(date -u +%Y-%m-%d)"
echo "== decoder"
build/molv_bench --benchmark_filter='Decode' 2>/dev/null | grep -E '^(BM|Decode|-)|items' || true

echo "== scan"
# 21 runs of each, taking turns with cat, and the median of each.
for kind in random padding; do
  build/molv_make_bench_image "$kind" "$work/$kind.rom"
  cat "$work/$kind.rom" >/dev/null  # warm the page cache
  rm -f "$work/t.molv" "$work/t.cat"
  for _ in $(seq 21); do
    time_into "'$molv' '$work/$kind.rom'" "$work/t.molv"
    time_into "cat '$work/$kind.rom'" "$work/t.cat"
  done
  tool=$(wall_of "$work/t.molv")
  base=$(wall_of "$work/t.cat")
  mem=$(peak_kib "cd '$work' && '$molv' '$work/$kind.rom'")
  echo "scan 64 MiB $kind: molv ${tool} ms, cat ${base} ms, ratio $(ratio "$tool" "$base")," \
    "peak ${mem} KiB"
  rm -f "$work/$kind.rom"
done
build/molv_make_bench_image scan "$work/scan.rom"
head -c $((8 << 20)) "$work/scan.rom" >"$work/scan8.rom"
mem8=$(peak_kib "cd '$work' && '$molv' '$work/scan8.rom'")
echo "scan 8 MiB: peak ${mem8} KiB"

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

echo "== building the bank again from its sources (/build)"
mkdir -p "$work/src" "$work/built"
(cd "$work/src" && "$molv" /q /c 0x1000 /t 0x100000 /aifc /inst bench.inst "$work/extract.rom") \
  >/dev/null 2>&1
build="cd '$work/built' && '$molv' /q /build ../src/bench.inst"
build_ms=$(best_ms "$build")
build_mem=$(peak_kib "$build")
read_ms=$(best_ms "cat '$work'/src/*.AIF* '$work/src/bench.inst' >/dev/null")
echo "build $(ls "$work/src" | grep -c '\.AIF') sample files: molv ${build_ms} ms against cat of" \
  "them ${read_ms} ms, peak ${build_mem} KiB; control block $(stat -c %s "$work/built/bench.ctl")" \
  "bytes, table $(($(stat -c %s "$work/built/bench.tbl") >> 20)) MiB"
rm -rf "$work/src" "$work/built"

echo "== extraction with the manifest and the page"
reports="/json bench.json /html bench.html"
with_ms=$(best_ms "$(fresh "$reports")")
rm -rf "$work/fresh"/*
with_mem=$(peak_kib "$(fresh "$reports")")
json_kib=$(($(stat -c %s "$work"/fresh/*/bench.json) >> 10))
html_kib=$(($(stat -c %s "$work"/fresh/*/bench.html) >> 10))
rm -rf "$work/fresh"/*
echo "extract $reports: molv ${with_ms} ms against ${plain_ms} ms without," \
  "ratio $(ratio "$with_ms" "$plain_ms"), manifest ${json_kib} KiB, page ${html_kib} KiB," \
  "peak ${with_mem} KiB (without: ${mem} KiB)"

echo "== putting a bank back"
# The extraction's bank as sources, put back into the image grown to 64 MiB with zeros.
mkdir -p "$work/put"
(cd "$work/put" && "$molv" /q /c 0x1000 /t 0x100000 /aifc /inst bench.inst "$work/extract.rom") \
  >/dev/null 2>&1
cp "$work/extract.rom" "$work/put64.rom"
truncate -s 64M "$work/put64.rom"
put="cd '$work/put' && '$molv' /q /c 0x1000 /t 0x100000 /put bench.inst /into new.rom '$work/put64.rom'"
build="cd '$work/put' && '$molv' /q /build bench.inst"
put_ms=$(best_ms "$put")
build_ms=$(best_ms "$build")
copy_ms=$(best_ms "cat '$work/put64.rom' >'$work/put/copy.rom'")
put_mem=$(peak_kib "$put")
build_mem=$(peak_kib "$build")
echo "put 300 waves into 64 MiB: molv ${put_ms} ms against /build ${build_ms} ms + cat" \
  "${copy_ms} ms, ratio $(ratio "$put_ms" "$(sum "$build_ms" "$copy_ms")"), peak ${put_mem} KiB" \
  "(/build alone: ${build_mem} KiB)"
rm -rf "$work/put" "$work/put64.rom"

echo "== every bank (/all)"
# Five runs of each, every one in a fresh folder made beforehand: /all; the scan run
# (/t 0: the first bank, no WAV files); and each bank alone with its known offsets. CPU: /all
# against the scan plus all single runs; wall: /all against the scan plus the slowest single.
for banks in 16 100; do
  image="$work/all$banks.rom"
  build/molv_make_bench_image all "$image" "$banks" >"$work/all.offsets"
  cat "$image" >/dev/null
  rm -rf "$work/runs" && mkdir "$work/runs"
  rm -f "$work/t.all" "$work/t.scan" "$work/t.singles"
  for run in 1 2 3 4 5; do
    mkdir -p "$work/runs/$run/all" "$work/runs/$run/scan"
    time_into "cd '$work/runs/$run/all' && '$molv' /q /all '$image'" "$work/t.all"
    time_into "cd '$work/runs/$run/scan' && '$molv' /q /t 0 '$image'" "$work/t.scan"
    rm -f "$work/t.one"
    while read -r ctl tbl; do
      mkdir -p "$work/runs/$run/$ctl"
      time_into "cd '$work/runs/$run/$ctl' && '$molv' /q /c $ctl /t $tbl '$image'" "$work/t.one"
    done <"$work/all.offsets"
    # This run's singles: their CPU summed, their slowest wall.
    awk '{ c += $2; if ($1 > w) w = $1 } END { print w, c }' "$work/t.one" >>"$work/t.singles"
  done
  folders=$(find "$work/runs/1/all" -mindepth 1 -maxdepth 1 -type d | wc -l)
  files=$(find "$work/runs/1/all" -type f | wc -l)
  all_cpu=$(cpu_of "$work/t.all") all_wall=$(wall_of "$work/t.all")
  scan_cpu=$(cpu_of "$work/t.scan") scan_wall=$(wall_of "$work/t.scan")
  one_cpu=$(cpu_of "$work/t.singles") one_wall=$(wall_of "$work/t.singles")
  mem=$(peak_kib "d=\$(mktemp -d -p '$work') && cd \"\$d\" && '$molv' /q /all '$image'")
  echo "all 64 MiB, $banks banks -> $folders folders, $files files:" \
    "CPU ${all_cpu} ms against scan ${scan_cpu} + singles ${one_cpu} ms," \
    "ratio $(ratio "$all_cpu" "$(sum "$scan_cpu" "$one_cpu")");" \
    "wall ${all_wall} ms against scan ${scan_wall} + slowest single ${one_wall} ms," \
    "ratio $(ratio "$all_wall" "$(sum "$scan_wall" "$one_wall")"); peak ${mem} KiB (parent)"
  rm -rf "$work/runs" "$image"
done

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

echo "== one song named by 1,000 entries"
# A 744 KiB image whose sequence bank has 1,000 entries naming one 750,030-byte song: /midi
# alone, then beside a bank the song plays with, rendered and described too. Peak memory of
# the run's own process (VmHWM, read until it ends) and of the largest process of the run
# (a render's, with /render); one run each.
build/molv_make_bench_image shared "$work/shared.rom"
build/molv_make_bench_image shared-bank "$work/shared-bank.rom"
# Peak resident memory in KiB (VmHWM) of process $1, read until it ends.
hwm_of() {
  local hwm=0 v
  while v=$(awk '/^VmHWM/ { print $2 }' "/proc/$1/status" 2>/dev/null) && [ -n "$v" ]; do
    hwm=$v
    sleep 0.02
  done
  echo "$hwm"
}
mkdir -p "$work/shared"
d=$(mktemp -d -p "$work/shared")
shared_ms=$(best_ms "cd '$d' && '$molv' /q /midi '$work/shared.rom'")
shared_mem=$(peak_kib "cd '$d' && '$molv' /q /midi '$work/shared.rom'")
shared_mib=$(($(cat "$d"/*.mid | wc -c) >> 20))
echo "shared song /midi: 1000 .mid files, ${shared_mib} MiB, ${shared_ms} ms, peak ${shared_mem} KiB"
rm -rf "$d"
d=$(mktemp -d -p "$work/shared")
start=$(date +%s%N)
(cd "$d" && exec /usr/bin/time -f %M -o "$work/largest.txt" "$molv" /q /c 0x1000 /t 0x100000 \
  /render /json m.json /html p.html "$work/shared-bank.rom" >/dev/null 2>&1) &
timer=$!
run=
while [ -z "$run" ] && kill -0 "$timer" 2>/dev/null; do run=$(pgrep -P "$timer" || true); done
own=$( [ -n "$run" ] && hwm_of "$run" || echo 0)
wait "$timer" || true
end=$(date +%s%N)
largest=$(tail -n 1 "$work/largest.txt")
flacs=$(ls "$d"/*.flac 2>/dev/null | wc -l)
page_mib=$(($(stat -c %s "$d/p.html") >> 20))
echo "shared song beside its bank, /render /json /html: ${flacs} .flac files, page ${page_mib}" \
  "MiB, $(((end - start) / 1000000)) ms; peak ${own} KiB (the run), ${largest} KiB (its largest" \
  "process)"
rm -rf "$work/shared"

echo "== soundtrack (/render)"
# 16 songs of 30 to 46 s rendered by molv (one process per song, as many at once as cores)
# against FluidSynth's own player on the same songs with their loops written out and the
# same soundfont, one after another; both with one OpenMP thread, as molv gives FluidSynth
# unless told otherwise (and FluidSynth as it starts, for reference). Median of 5 runs each.
if command -v fluidsynth >/dev/null; then
  st="$work/soundtrack"
  mkdir -p "$st"
  build/molv_make_bench_image soundtrack "$st"
  render() {
    echo "d=\$(mktemp -d -p '$st') && cd \"\$d\" && '$molv' /q /c 0x1000 /t 0x100000" \
      "/sf2 bench.sf2 /render '$st/soundtrack.rom'"
  }
  (cd "$st" && "$molv" /q /c 0x1000 /t 0x100000 /sf2 bench.sf2 soundtrack.rom >/dev/null 2>&1)
  reference() {
    echo "cd '$st' && for m in song_*.mid; do $1 fluidsynth -ni -q -r 44100" \
      "-F \"\$m.wav\" -o synth.midi-bank-select=xg bench.sf2 \"\$m\"; done"
  }
  rm -f "$work/t.render" "$work/t.ref" "$work/t.ref_plain"
  for run in 1 2 3 4 5; do
    time_into "$(render)" "$work/t.render"
    time_into "$(reference "OMP_NUM_THREADS=1")" "$work/t.ref"
    time_into "$(reference "")" "$work/t.ref_plain"
  done
  cores=$(nproc)
  render_cpu=$(cpu_of "$work/t.render") render_wall=$(wall_of "$work/t.render")
  ref_cpu=$(cpu_of "$work/t.ref") ref_plain_cpu=$(cpu_of "$work/t.ref_plain")
  ideal=$(awk -v c="$render_cpu" -v n="$cores" 'BEGIN { printf "%.1f", c / n }')
  mem=$(peak_kib "$(render)")
  ref_mem=$(peak_kib "$(reference "OMP_NUM_THREADS=1")")
  sf2_kib=$(($(stat -c %s "$st/bench.sf2") >> 10))
  echo "render 16 songs (10 min of audio): CPU ${render_cpu} ms against fluidsynth" \
    "${ref_cpu} ms, ratio $(ratio "$render_cpu" "$ref_cpu") (fluidsynth with its OpenMP" \
    "default: ${ref_plain_cpu} ms); wall ${render_wall} ms against CPU / ${cores} cores" \
    "${ideal} ms, ratio $(ratio "$render_wall" "$ideal"); peak ${mem} KiB per process" \
    "(fluidsynth ${ref_mem} KiB; soundfont ${sf2_kib} KiB)"
else
  echo "fluidsynth not found: the render benchmark is skipped"
fi

echo "== ADPCM encoder"
# 13 bass, guitar, piano and synthesizer notes of Debian's General MIDI soundfont at 32 kHz,
# two sentences of espeak-ng speech, tones, noise and silence: each sample's SNR with MOLV's
# encoder and with a plain one, the median over the notes, samples a second on one core.
sf2=/usr/share/sounds/sf2/FluidR3_GM.sf2
if [ -f "$sf2" ] && command -v espeak-ng >/dev/null; then
  espeak-ng -w "$work/speech1.wav" "The quick brown fox jumps over the lazy dog." 2>/dev/null
  espeak-ng -v en-us -p 70 -w "$work/speech2.wav" \
    "Every sound bank of the cartridge, extracted and built again." 2>/dev/null
  build/molv_encoder_bench "$sf2" "$work/speech1.wav" "$work/speech2.wav"
  echo "-- search widths"
  build/molv_encoder_bench --sweep "$sf2"
else
  echo "fluid-soundfont-gm or espeak-ng not found: the encoder benchmark is skipped"
fi

echo "== songs put back (/put seq_SSSSSS_NNN.mid)"
# Songs made in code: the compressed size against the plain form (no patterns) and against
# the greedy choice alone, and the time of the whole compression.
build/molv_bench --benchmark_filter='Compress' 2>/dev/null | grep -E '^BM_' || true
# The demo's compressed song taken out by /midi and put back: its entry against the one the
# demo was built with, and the time of the whole /put run.
cmake --build build -j "$(nproc)" --target demo_image >/dev/null
demo=$PWD/build/demo/demo.z64
put_dir=$work/put
mkdir -p "$put_dir"
(cd "$put_dir" && "$molv" /q /midi "$demo" >/dev/null 2>&1 || true)
# The length of entry $2 of the sequence bank at $3 (the demo's 0x180000 when not given).
entry_of() {
  od -An -tu1 -j $((${3:-0x180000} + 8 + 8 * $2)) -N 4 "$1" |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }'
}
before=$(entry_of "$demo" 0)
put_ms=$(best_ms "cd '$put_dir' && rm -f new.z64 && '$molv' /q /put seq_180000_000.mid /into new.z64 '$demo'")
(cd "$put_dir" && rm -f new.z64 && "$molv" /q /put seq_180000_000.mid /into new.z64 "$demo")
after=$(entry_of "$put_dir/new.z64" 0)
mem=$(peak_kib "cd '$put_dir' && rm -f new.z64 && '$molv' /q /put seq_180000_000.mid /into new.z64 '$demo'")
echo "demo song seq_180000_000.mid put back: ${after} bytes against ${before} as built," \
  "ratio $(ratio "$after" "$before"); /put ${put_ms} ms for the 4 MiB image; peak ${mem} KiB"
# The first 10 songs of the 64 MiB image of 8 sequence banks (each song stored with pattern
# markers by the image builder), taken out by /midi and put back one by one: their entries
# in all against the builder's, the median time of a /put of the 64 MiB image and its peak.
build/molv_make_bench_image songs "$work/songs.rom"
songs_dir=$work/putsongs
mkdir -p "$songs_dir"
(cd "$songs_dir" && "$molv" /q /midi "$work/songs.rom" >/dev/null 2>&1 || true)
built=0 put=0
rm -f "$work/t.put"
for i in 0 1 2 3 4 5 6 7 8 9; do
  song=$(printf 'seq_040000_%03d.mid' "$i")
  built=$((built + $(entry_of "$work/songs.rom" "$i" 0x40000)))
  time_into "cd '$songs_dir' && rm -f new.z64 && '$molv' /q /put $song /into new.z64 '$work/songs.rom'" "$work/t.put"
  put=$((put + $(entry_of "$songs_dir/new.z64" "$i" 0x40000)))
done
mem=$(peak_kib "cd '$songs_dir' && rm -f new.z64 && '$molv' /q /put seq_040000_000.mid /into new.z64 '$work/songs.rom'")
echo "10 songs of the 64 MiB image put back: ${put} bytes against ${built} as built," \
  "ratio $(ratio "$put" "$built"); /put $(wall_of "$work/t.put") ms each; peak ${mem} KiB"
rm -rf "$songs_dir" "$work/songs.rom"
