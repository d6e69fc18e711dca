#!/usr/bin/env bash
# The pitch set: notes of General MIDI instruments rendered by fluidsynth (and
# organ stops apart), synthetic tones, silence and noises, and tones starting
# mid-buffer; every file at 16384 Hz, 16-bit mono, with aubiopitch's readings
# beside it (FILE.yin, FILE.yinfft) and the table of what each file holds
# (set.tsv: path, kind, group, hertz, steady from, to, in seconds).
# Kept until this script or the generator changes.
#   bench/pitch_set.sh [OUTDIR]   (default build/pitchset)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
# The bench preset configures with every peer of the other benchmarks.
need_packages "${BUILD_PACKAGES[@]}" libkissfft-dev libbenchmark-dev libfftw3-dev fluidsynth fluid-soundfont-gm \
  aubio-tools

out=${1:-build/pitchset}
mkdir -p "$out"
out=$(cd "$out" && pwd)
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
stamp="$(cat bench/pitch_set.sh bench/pitch_synth.cpp | sha256sum | cut -c1-16)"
stamp+=" $(dpkg-query -W -f='${Package} ${Version} ' fluidsynth fluid-soundfont-gm sox aubio-tools)"
if [ -e "$out/set.tsv" ] && [ "$(cat "$out/stamp" 2>/dev/null)" = "$stamp" ]; then
  echo "pitch set: $out (cached, $(wc -l <"$out/set.tsv") files)"
  exit 0
fi

cmake --preset bench >/dev/null
cmake --build --preset bench --target pitch_synth >/dev/null
rm -rf "$out/notes" "$out/organ" "$out/synth" "$out/noise" "$out/onset" "$out/original" "$out/render" "$out/stamp"
mkdir -p "$out/notes" "$out/organ" "$out/original/notes" "$out/original/organ" "$out/render"

# program (0-based), name, lowest and highest MIDI note played (E2 = 40 to A5 = 81).
instruments="0 piano 40 81
24 nylon-guitar 40 76
25 steel-guitar 40 76
33 finger-bass 40 64
32 acoustic-bass 40 64
40 violin 55 81
42 cello 40 72
56 trumpet 54 81
57 trombone 40 70
65 alto-sax 49 79
66 tenor-sax 44 75
68 oboe 58 81
71 clarinet 50 81
73 flute 60 81
52 choir-aahs 48 79
46 harp 40 81
11 vibraphone 53 81"
# Drawbar, percussive and rock organ sound an octave below the note played.
organs="16 drawbar-organ 40 81
17 percussive-organ 40 81
18 rock-organ 40 81
19 church-organ 40 81
20 reed-organ 40 81"
step=3

# One program change, note on at velocity 100, note off 2 s later (480 ticks a
# quarter at 120 bpm), end of track 1 s after that.
midi() {
  local prog note
  prog=$(printf '\\x%02x' "$1")
  note=$(printf '\\x%02x' "$2")
  printf '\x4d\x54\x68\x64\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0'
  printf '\x4d\x54\x72\x6b\x00\x00\x00\x11'
  printf '%b' "\\x00\\xc0$prog\\x00\\x90$note\\x64\\x8f\\x00\\x80$note\\x40\\x87\\x40\\xff\\x2f\\x00"
}

# Renders one note and brings it to the capture's format; sox without dither,
# so the set is the same from run to run. The render is kept as FLAC for the
# library to decode and resample itself (pitch_eval --original).
render() {
  local dir=$1 prog=$2 name=$3 note=$4
  local base=$out/render/$name-$note
  midi "$prog" "$note" >"$base.mid"
  fluidsynth -ni -F "$base.wav" -r 44100 "$soundfont" "$base.mid" >/dev/null 2>&1
  sox -D "$base.wav" -r 16384 -c 1 -b 16 "$out/$dir/$name-$note.wav" trim 0 3
  sox -D "$base.wav" "$out/original/$dir/$name-$note.flac" trim 0 3
}
export -f midi render
export out soundfont

jobs=$(nproc)
rows=$out/set.tsv.new
: >"$rows"
while read -r prog name lo hi; do
  for ((n = lo; n <= hi; n += step)); do
    echo "notes $prog $name $n"
    echo "notes/$name-$n.wav note $name $(awk -v n="$n" 'BEGIN{printf "%.4f", 440*2^((n-69)/12)}') 0.25 1.75" >>"$rows"
  done
done <<<"$instruments" >"$out/render/jobs"
while read -r prog name lo hi; do
  for ((n = lo; n <= hi; n += step)); do
    echo "organ $prog $name $n"
    echo "organ/$name-$n.wav organ $name $(awk -v n="$n" 'BEGIN{printf "%.4f", 440*2^((n-69)/12)}') 0.25 1.75" >>"$rows"
  done
done <<<"$organs" >>"$out/render/jobs"
# shellcheck disable=SC2016  # expanded by the inner shell
xargs -P "$jobs" -L 1 bash -c 'render "$@"' _ <"$out/render/jobs"

# Variants, apart from the instruments: the alto sax with a small DC offset (3 %
# of full scale), and the piano at full scale (-1 dBFS peaks) and 20 dB quieter.
variant() {
  local of=$1 tag=$2 path name hz from to
  shift 2
  grep "^notes/$of-[0-9]*\.wav " "$rows" | while read -r path _ name hz from to; do
    sox -D "$out/$path" "$out/notes/$of+$tag-${path##*-}" "$@"
    echo "notes/$of+$tag-${path##*-} note $of+$tag $hz $from $to"
  done >>"$rows.variants"
}
variant alto-sax dc dcshift 0.03
variant piano loud gain -n -1
variant piano quiet vol 0.1
cat "$rows.variants" >>"$rows"
rm "$rows.variants"

"$PWD/build/bench/bin/pitch_synth" "$out" | tr '\t' ' ' >>"$rows"

# A piano note after 0.25 s + 1234 samples of silence: note off 2 s after its onset.
at=$((4096 + 1234))
sox -D "$out/notes/piano-61.wav" "$out/onset/piano-61-$at.wav" pad "${at}s" trim 0 2.5
echo "onset/piano-61-$at.wav onset piano-61 $(awk 'BEGIN{printf "%.4f", 440*2^(-8/12)}')" \
  "$(awk -v a="$at" 'BEGIN{printf "%.6f %.6f", a/16384, a/16384+1.75}')" >>"$rows"

# aubiopitch on whole buffers: one reading per 4096 samples, from the same samples.
# Its silence gate at -120 dB: at its -90 it drops buffers of these notes at -45
# dBFS RMS, well audible (noise and silence read the same at either).
cut -d' ' -f1 "$rows" | while read -r path; do
  for method in yin yinfft; do echo "$method $out/$path"; done
done >"$out/aubio-jobs"
# shellcheck disable=SC2016  # expanded by the inner shell
xargs -P "$jobs" -L 1 sh -c 'aubiopitch -i "$2" -r 16384 -B 4096 -H 4096 -s -120 -p "$1" >"$2.$1"' _ <"$out/aubio-jobs"
rm "$out/aubio-jobs"

tr ' ' '\t' <"$rows" >"$out/set.tsv"
rm -f "$rows"
rm -rf "$out/render"
echo "$stamp" >"$out/stamp"
echo "pitch set: $out ($(wc -l <"$out/set.tsv") files)"
