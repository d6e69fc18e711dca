#!/usr/bin/env bash
# hzmonitor as a user runs it: its sources, its messages and exit codes, the CSV
# readout, a file played to its end, the plot, and that it ends cleanly (no
# demo file left, 128 + signal).
# usage: hzmonitor_test.sh HZMONITOR   (QUENLO_EMULATOR runs a cross-built one;
# QUENLO_DECODES=1 where the library reads every sound file, QUENLO_PLOTS=1
# where hzmonitor draws)
set -uo pipefail
monitor=$1
emu=${QUENLO_EMULATOR:-}
decodes=${QUENLO_DECODES:-0}
plots=${QUENLO_PLOTS:-0}
work=$(mktemp -d)
# shellcheck source-path=SCRIPTDIR source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"
remove_at_exit "$work"
# The demo's temporary file goes below TMPDIR: this folder must end empty.
export TMPDIR=$work/tmp
mkdir "$TMPDIR"
# ThreadSanitizer's runtime makes tsan.rodata.PID here at start and unlinks it a
# moment later; a signal in between leaves it, and it is not hzmonitor's.
leftovers() {
  rm -f "$TMPDIR"/tsan.rodata.*
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$1 left $(ls -A "$TMPDIR") behind"
}
# ok NAME: says so only if nothing has failed since the last ok.
said=0
ok() {
  [ "$failures" -eq "$said" ] && echo "ok: $*"
  said=$failures
}
unset QUENLO_WAVEIN_FILE QUENLO_WAVEIN_PACE

/usr/bin/python3 - "$work" <<'PY'
import math, struct, sys, wave
def tone(name, hz, rate=16384, seconds=3):
    with wave.open(f"{sys.argv[1]}/{name}", "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * hz * i / rate)))
                               for i in range(rate * seconds)))
tone("a440.wav", 440)
tone("a439.wav", 439)
tone("a440-44k.wav", 440, rate=44100)
tone("t5000.wav", 5000)
with wave.open(f"{sys.argv[1]}/quiet.wav", "wb") as w:  # a soft tone over a DC offset of 3
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16384)
    w.writeframes(b"".join(struct.pack("<h", round(3 + 2 * math.sin(2 * math.pi * 440 * i / 16384)))
                           for i in range(16384 * 3)))
PY
printf 'not a wav file\n' >"$work/text.wav"


# One case: name, environment (- for none), arguments, where standard output
# goes (- captured with standard error, a file, or closed), the exit code, and
# an extended regex the output must hold (^ is the start of the output).
check() {
  local name=$1 envs=$2 args=$3 out=$4 want=$5 pattern=$6 got rc
  [ "$envs" = - ] && envs=
  read -r -a argv <<<"$args"
  case $out in
    -) got=$(env $envs $emu "$monitor" "${argv[@]}" 2>&1) ;;
    closed) got=$(env $envs $emu "$monitor" "${argv[@]}" 2>&1 >&-) ;;
    *) got=$(env $envs $emu "$monitor" "${argv[@]}" 2>&1 >"$out") ;;
  esac
  rc=$?
  if [ "$rc" -ne "$want" ]; then
    fail "$name: exit $rc, not $want; said: $got"
  elif ! [[ $got =~ $pattern ]]; then
    fail "$name: no /$pattern/ in: $got"
  else
    echo "ok: $name"
  fi
}
a440=$work/a440.wav
nl=$'\n'
# The pitch, its note and needle (25 columns a side, 2 cents each; the exact
# lines are note_test's), then the text.
check "demo" - "--demo --seconds 2.2" - 0 \
  " 19[56]\.[0-9]{2} Hz   G3  +[-+][0-9] cents \[[ *^|]{51}\]   dominant  196 Hz"
check "legend under the needle" - "--demo --seconds 1" - 0 \
  "-- Hz[^$nl]*$nl {28}flat +\^ in tune  \* 2 cents a column  \| the note  sharp$nl"
check "names the file and its pace" "QUENLO_WAVEIN_FILE=$a440 QUENLO_WAVEIN_PACE=fast" "--seconds 1" - 0 \
  "^Listening to the file $a440 \(pace fast\) for 1.0 s"
check "4 cents flat is off the centre" "QUENLO_WAVEIN_FILE=$work/a439.wav QUENLO_WAVEIN_PACE=fast" "--seconds 1" - 0 \
  " 43[89]\.[0-9]{2} Hz   A4    -[3-5] cents \[( {23}\* | {22}\*  )\| {25}\]   dominant  439 Hz"
check "tones above 4096 Hz fold back" "QUENLO_WAVEIN_FILE=$work/t5000.wav QUENLO_WAVEIN_PACE=fast" \
  "--csv --seconds 1" - 0 "$nl[0-9.]+,3192,[^$nl]*$nl"
check "a DC offset wins in quiet passages" "QUENLO_WAVEIN_FILE=$work/quiet.wav QUENLO_WAVEIN_PACE=fast" \
  "--csv --seconds 1" - 0 "$nl[0-9.]+,0,[^$nl]*$nl"
# An ALSA configuration that defines no device: no microphone, even on a desk.
: >"$work/no-devices.conf"
check "names the microphone" "QUENLO_WAVEIN_FILE= ALSA_CONFIG_PATH=$work/no-devices.conf" "--seconds 1" - 4 \
  "cannot listen to the default microphone: no capture device \(status 1\)"
# A second microphone by name; an unknown one is refused with ALSA's reason.
printf 'pcm.mic2 { type null hint { show on description "Second microphone" } }\n' >"$work/mic2.conf"
check "lists the capture devices with their descriptions" "ALSA_CONFIG_PATH=$work/mic2.conf" "--list-devices" - 0 \
  "^mic2$nl    Second microphone"
check "listens to the device named" "QUENLO_WAVEIN_FILE= ALSA_CONFIG_PATH=$work/mic2.conf" \
  "--device mic2 --seconds 0.5" - 0 "^Listening to the ALSA device mic2 for 0.5 s"
check "an unknown device is refused with ALSA's reason" "QUENLO_WAVEIN_FILE= ALSA_CONFIG_PATH=$work/no-devices.conf" \
  "--device mic9 --seconds 1" - 2 \
  "ALSA device mic9: Unknown PCM mic9 .*cannot listen to the ALSA device mic9: no capture device \(status 1\)"
# Named by the environment, not the command line, it is still the microphone run.sh may replace.
check "an unknown device in the environment is no microphone" \
  "QUENLO_WAVEIN_FILE= QUENLO_WAVEIN_DEVICE=mic9 ALSA_CONFIG_PATH=$work/no-devices.conf" "--seconds 1" - 4 \
  "cannot listen to the ALSA device mic9: no capture device \(status 1\)"
# A file that cannot be played says why, not that there is no capture device.
check "missing file" "QUENLO_WAVEIN_FILE=/nonexistent.wav" "--seconds 1" - 2 \
  "cannot play the file /nonexistent.wav \(pace realtime\): No such file or directory$"
check "not a sound file" "QUENLO_WAVEIN_FILE=$work/text.wav" "--seconds 1" - 2 \
  "cannot play the file $work/text.wav \(pace realtime\): [^$nl]+$"
if [ "$decodes" = 1 ]; then
  check "a WAV file at 44.1 kHz is resampled" "QUENLO_WAVEIN_FILE=$work/a440-44k.wav QUENLO_WAVEIN_PACE=fast" \
    "--csv --seconds 1" - 0 "$nl[0-9.]+,440,[^$nl]*$nl"
else
  check "a WAV file at 44.1 kHz" "QUENLO_WAVEIN_FILE=$work/a440-44k.wav" "--seconds 1" - 2 \
    "44100 Hz, 1 channel, 16-bit; asked for 16384 Hz.*${nl}hzmonitor: cannot play the file $work/a440-44k.wav \(pace realtime\): the detector did not start \(status 1\)$"
fi
check "unknown pace" "QUENLO_WAVEIN_FILE=$a440 QUENLO_WAVEIN_PACE=slow" "--seconds 1" - 2 \
  "neither realtime nor fast${nl}hzmonitor: cannot play the file $a440 \(pace slow\): the detector did not start \(status 1\)$"
check "no such library" - "--library $work/none.so --demo" - 3 "cannot load $work/none.so"
check "bad seconds" - "--seconds 1s" - 64 "^usage: hzmonitor"
check "unknown option" - "--bogus" - 64 "^usage: hzmonitor"
check "no value" - "--seconds" - 64 "^usage: hzmonitor"
check "two files" - "$a440 $a440" - 64 "^usage: hzmonitor"
check "a file and the demo" - "--demo $a440" - 64 "^hzmonitor: --demo plays its own tune: give it no FILE${nl}usage: hzmonitor"
check "missing FILE" - "/nonexistent.flac" - 2 \
  "wave input: /nonexistent.flac: No such file or directory${nl}hzmonitor: cannot play the file /nonexistent.flac: No such file or directory$"
check "FILE that is not sound" - "$work/text.wav" - 2 "${nl}hzmonitor: cannot play the file $work/text.wav: [^$nl]+$"
check "help lists the exit codes" - "--help" - 0 "$nl  2 +the detector did not start[^$nl]*$nl  3 .*$nl  64 .*$nl  128\+N"
check "help names the status without a microphone" - "--help" - 0 "$nl  3 [^$nl]*$nl  4 +no microphone: "
check "output to a full disk" - "--demo --seconds 1" /dev/full 1 "cannot write the readout: No space left on device"
check "output closed" - "--demo --seconds 1" closed 1 "standard output is closed"

# FILE: played in real time to its end, with how far it has got; a FLAC where
# the library reads one (sox makes it), else a WAV at the device's rate.
song=$a440
if [ "$decodes" = 1 ]; then
  song=$work/a440.flac
  sox -n -r 44100 -c 2 "$song" synth 3 sine 440 vol 0.5 || fail "sox could not make $song"
fi
check "FILE plays to its end and says how far it has got" - "$song" - 0 \
  "^Playing $song \(0:03\) through the file-backed capture source$nl.*   dominant  440 Hz   0:0[0-3] / 0:03$nl.*buffers: 1[2-4]$"
if [ "$decodes" = 1 ]; then
  # An ID3v2 tag in front (10 bytes of header, a 100-byte body), as some taggers write.
  { printf 'ID3\4\0\0\0\0\0\144'; head -c 100 /dev/zero; cat "$song"; } >"$work/tagged.flac"
  check "a FLAC FILE behind an ID3v2 tag plays" - "--seconds 1 $work/tagged.flac" - 0 \
    "^Playing $work/tagged.flac \(0:03\) for 1.0 s through the file-backed capture source$nl.*   dominant  440 Hz"
fi
if [ "$plots" = 1 ]; then
  check "--plot draws the file's run as PNG" - "--plot $work/run.png $song" - 0 "buffers: "
  [ "$(head -c 8 "$work/run.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "--plot wrote no PNG"
  check "--plot draws SVG by the name" - "--demo --seconds 1 --plot $work/run.svg" - 0 "buffers: "
  grep -q "<svg" "$work/run.svg" || fail "--plot wrote no SVG"
  grep -q "<title>hzmonitor --demo</title>" "$work/run.svg" || fail "--plot: the SVG has no <title>"
  # The title names the device, as the readout's first line does (in the PNG's Title text chunk too).
  check "--plot of a device" "QUENLO_WAVEIN_FILE= ALSA_CONFIG_PATH=$work/mic2.conf" \
    "--device mic2 --seconds 0.5 --plot $work/mic2.png" - 0 "^Listening to the ALSA device mic2"
  tr -d '\0' <"$work/mic2.png" | grep -aq "iTXtTitlehzmonitor: the ALSA device mic2" ||
    fail "--plot of a device: the title does not name it"
  check "--plot of another kind" - "--plot $work/run.pdf --demo" - 64 \
    "^hzmonitor: --plot $work/run.pdf: the name must end in .png or .svg${nl}usage: hzmonitor"
  check "--plot where nothing can be written" - "--demo --seconds 0.5 --plot /nonexistent/run.png" - 1 \
    "hzmonitor: cannot write /nonexistent/run.png: "
else
  check "--plot without cairo" - "--demo --plot $work/run.png" - 64 \
    "^hzmonitor: --plot: this build cannot draw \(it was built without cairo\)${nl}usage: hzmonitor"
fi
leftovers "the cases"

# One CSV row per poll, nothing redrawn, nothing else on standard output: the
# text, then the pitch (440.00 +- 0.50 Hz, within 2 cents) with its note.
csv=$(QUENLO_WAVEIN_FILE=$work/a440.wav QUENLO_WAVEIN_PACE=fast $emu "$monitor" --csv --seconds 1.6 2>"$work/csv.err")
rc=$?
[ $rc -eq 0 ] || fail "--csv exited $rc"
[ "$(head -1 <<<"$csv")" = "seconds,hertz,pitch,note,cents" ] || fail "--csv header: $(head -1 <<<"$csv")"
rows=$(tail -n +2 <<<"$csv")
tone='440,4(39\.[5-9][0-9]|40\.([0-4][0-9]|50)),A4,-?[0-2]'
bad=$(grep -Ev "^[0-9]+\.[0-9]{2},((440)?,,,|$tone)\$" <<<"$rows")
[ -z "$bad" ] || fail "--csv rows not of the form seconds,hertz,pitch,note,cents at 440 Hz: $bad"
n=$(grep -Ec ",$tone\$" <<<"$rows")
[ "$n" -ge 4 ] && [ "$n" -le 8 ] || fail "--csv gave $n rows of 440 Hz in 1.6 s (4 polls a second)"
sort -c -n -t, -k1,1 <<<"$rows" || fail "--csv seconds go back"
grep -q "Listening to the file" "$work/csv.err" || fail "--csv: the source was not named on standard error"
ok "--csv ($n rows at 440 Hz)"

# A reader that goes away: SIGPIPE ends the run, and the demo file goes too.
$emu "$monitor" --demo | head -1 >/dev/null
rc=${PIPESTATUS[0]}
[ "$rc" -eq 141 ] || fail "--demo | head -1 exited $rc, not 141"
leftovers "--demo | head -1"
ok "--demo | head -1"

# hzmonitor ARGS... in the background, standard output and error in OUT; pid
# names it. (A subshell without our EXIT trap: bash runs it there if the signal
# comes before the exec.)
# usage: in_background OUT ARGS...
in_background() {
  local out=$1
  shift
  (
    trap - EXIT
    exec $emu "$monitor" "$@" >"$out" 2>&1
  ) &
  pid=$!
}
# Up to 10 s for the file to hold the text.
wait_for() {
  for _ in $(seq 100); do
    grep -q "$2" "$1" && return
    sleep 0.1
  done
}
# The signal to the one in the background; its exit code is ours.
signal() {
  kill -"$1" "$pid"
  wait "$pid"
}

# SIGTERM at once, a few milliseconds in, and during the run.
for when in 0 0.01 0.05 running; do
  in_background "$work/term.out" --demo
  if [ $when != running ]; then
    sleep $when
  else
    wait_for "$work/term.out" "196 Hz"
  fi
  signal TERM
  rc=$?
  [ "$rc" -eq 143 ] || fail "SIGTERM $when exited $rc, not 143: $(cat "$work/term.out")"
  if [ $when = running ]; then
    grep -q "^buffers: " "$work/term.out" || fail "SIGTERM during the run: no buffer count"
  fi
  leftovers "SIGTERM $when"
  ok "SIGTERM $when"
done

# Ctrl-C halfway through a file: the run so far is still drawn.
if [ "$plots" = 1 ]; then
  in_background "$work/int.out" --plot "$work/int.png" "$song"
  wait_for "$work/int.out" "440 Hz"
  signal INT
  rc=$?
  [ "$rc" -eq 130 ] || fail "SIGINT during a file exited $rc, not 130: $(cat "$work/int.out")"
  [ -s "$work/int.png" ] || fail "SIGINT during a file: no plot"
  ok "Ctrl-C during a file still draws the plot"
fi

[ $failures -eq 0 ] || { echo "hzmonitor: $failures failed"; exit 1; }
echo "hzmonitor: all checks passed"
