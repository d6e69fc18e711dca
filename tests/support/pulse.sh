# Sourced by shell tests: a private PulseAudio with an 880 Hz sine source, and
# an ALSA configuration whose default device is that server.
# usage: start_pulse WORKDIR   (sets pulse_pid; stop_pulse ends it)
pulse_pid=
start_pulse() {
  local work=$1
  export XDG_RUNTIME_DIR=$work/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    -L "module-sine-source frequency=880 rate=16384" -L module-native-protocol-unix \
    >"$work/pulse.log" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && break; sleep 0.1; done
  if [ ! -S "$XDG_RUNTIME_DIR/pulse/native" ]; then
    cat "$work/pulse.log" >&2
    return 1
  fi
  printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$work/asound.conf"
  export ALSA_CONFIG_PATH=$work/asound.conf
}
stop_pulse() {
  [ -z "$pulse_pid" ] || { kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null; }
  pulse_pid=
}
