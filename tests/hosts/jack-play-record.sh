# Playing a file into JACK clients and recording them frame-aligned with
# JackPlayRecord (sourced after common.sh, not run). The script sets
# $playrecord (the program) and $rate, and defines connect_ports A B, which
# connects two ports the way its host does.

# Plays NAME.wav into the clients' inputs (in_l, in_r) and records the player's
# outputs and the clients' (out_l, out_r) for SECONDS from the input's first
# sound on (JackPlayRecord starts there), while DURING runs. Leaves
# NAME-input.wav (what the clients were given), NAME-CLIENT.wav (what each
# client played) and in $xruns the cycles the player and recorder missed.
record() {  # name seconds "clients" "during"
  local name=$1 seconds=$2 clients=$3 during=$4 client i c=3
  sox "$name.wav" -t raw -e floating-point -b 32 "$name.f32"
  local ports=(player:out_1 player:out_2)
  for client in $clients; do ports+=("$client:out_l" "$client:out_r"); done
  "$playrecord" record recorder ${#ports[@]} "$(awk -v s="$seconds" -v r="$rate" 'BEGIN { print s * r }')" "$name-recorded.f32" >"recorder-$name.log" 2>&1 &
  local recorder_pid=$!
  background_pids+=($recorder_pid)
  rm -f "player-$name.stdin"
  mkfifo "player-$name.stdin"
  "$playrecord" play player 2 "$name.f32" <"player-$name.stdin" >"player-$name.log" 2>&1 &
  local player_pid=$!
  background_pids+=($player_pid)
  exec 5>"player-$name.stdin"
  wait_for 10 has_ports recorder:in_1 && wait_for 10 has_ports player:out_1 ||
    { cat "recorder-$name.log" "player-$name.log" >&2; fail "JackPlayRecord did not start"; }
  for client in $clients; do
    connect_ports player:out_1 "$client:in_l"
    connect_ports player:out_2 "$client:in_r"
  done
  for ((i = 0; i < ${#ports[@]}; i++)); do
    connect_ports "${ports[i]}" "recorder:in_$((i + 1))"
  done
  echo start >&5
  eval "$during"
  exec 5>&-
  wait "$player_pid" || { cat "player-$name.log" >&2; fail "JackPlayRecord could not play $name"; }
  wait "$recorder_pid" || { cat "recorder-$name.log" >&2; fail "JackPlayRecord could not record $name"; }
  cat "player-$name.log" "recorder-$name.log"
  xruns=$(cat "player-$name.log" "recorder-$name.log" | sed -n 's/.*xruns \([0-9]*\)$/\1/p' | awk '{ s += $1 } END { print s + 0 }')
  sox -t raw -r "$rate" -c ${#ports[@]} -e floating-point -b 32 "$name-recorded.f32" \
    -e floating-point -b 32 "$name-recorded.wav"
  sox -D "$name-recorded.wav" "$name-input.wav" remix 1 2
  for client in $clients; do
    sox -D "$name-recorded.wav" "$name-$client.wav" remix $c $((c + 1))
    c=$((c + 2))
  done
}
