#!/usr/bin/env bash
# A PulseAudio server with a null sink for the sound tests, in a private runtime folder.
# Source this file, then call start_sound_server: it exports XDG_RUNTIME_DIR and PULSE_SERVER
# for the commands that follow and stops the server when the shell exits. Returns non-zero
# when the server cannot start. (Each sound test also starts a private server of its own.)

start_sound_server() {
  command -v pulseaudio >/dev/null || { echo "pulseaudio is not installed" >&2; return 1; }
  SOUND_SERVER_DIR=$(mktemp -d /tmp/nebrix-pulse-XXXXXX) || return 1
  chmod 700 "$SOUND_SERVER_DIR"
  echo "autospawn = no" >"$SOUND_SERVER_DIR/client.conf"
  export XDG_RUNTIME_DIR="$SOUND_SERVER_DIR"
  export PULSE_SERVER="unix:$SOUND_SERVER_DIR/pulse/native"
  export PULSE_CLIENTCONFIG="$SOUND_SERVER_DIR/client.conf"
  # norewinds: a new null sink otherwise stalls its first stream for about two seconds.
  pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit -n \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=nullsink rate=48000 norewinds=1" \
    --load=module-always-sink --log-target="file:$SOUND_SERVER_DIR/pulse.log" || {
    echo "pulseaudio did not start:" >&2
    cat "$SOUND_SERVER_DIR/pulse.log" >&2
    return 1
  }
  local tries=0
  until pactl info >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
      echo "the sound server did not answer" >&2
      return 1
    fi
    sleep 0.1
  done
  trap stop_sound_server EXIT
  echo "Sound server running in $SOUND_SERVER_DIR" >&2
}

stop_sound_server() {
  local pid
  pid=$(cat "$SOUND_SERVER_DIR/pulse/pid" 2>/dev/null) && kill "$pid" 2>/dev/null
  rm -rf "$SOUND_SERVER_DIR"
}
