#!/usr/bin/env bash
# Second stage of bench/run.sh, inside the private network namespace. Arguments pick benchmarks:
# download scan24 scan16 update fleet (all when none).
set -euo pipefail
cd "$(dirname "$0")/.."
ip link set lo up

bin=build/release
sim=$bin/tools/minersim/tavro-minersim
bench=$bin/bench/tavro-bench
work=$(mktemp -d -t tavro-bench.XXXXXX)
sim_pid=
stop_sim() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=
    fi
}
trap 'stop_sim; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"

# Starts the simulator with the given options and waits until it prints where it listens.
start_sim() {
    stop_sim
    "$sim" "$@" >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 600); do
        grep -q 'Ctrl-C stops' "$work/sim.out" && break
        kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.out"; exit 1; }
        sleep 0.1
    done
    export TAVRO_UPDATE_BASE_URL
    TAVRO_UPDATE_BASE_URL=$(sed -n 's/^  TAVRO_UPDATE_BASE_URL=//p' "$work/sim.out")
    image_url=$(sed -n 's/^  latest: .*bytes, //p' "$work/sim.out")
}

# Runs a command and prints its wall time and peak resident memory.
measure() {
    local label=$1
    shift
    /usr/bin/time -f "$label: %e s wall, peak resident %M KB" "$@"
}

selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=(download scan24 scan16 update fleet)

for benchmark in "${selected[@]}"; do
    echo "== $benchmark"
    case $benchmark in
    download)
        start_sim --miners 0 --image-size $((512 * 1024 * 1024))
        measure "curl -o (512 MB)" curl -s -o "$work/curl.img" "$image_url"
        rm -f "$work/curl.img"
        "$bench" download "$image_url"
        ;;
    scan24)
        start_sim --miners 100 --first 127.0.1.2
        measure "nmap 127.0.1.0/24" sh -c 'nmap -n -Pn -sT -p80 --open 127.0.1.0/24 | grep -c "^Nmap scan report"'
        measure "tavro scan 127.0.1.0/24" "$bench" scan 127.0.1.1 127.0.1.254
        ;;
    scan16)
        start_sim --miners 1000 --first 127.1.0.2 --stride 65
        measure "nmap 127.1.0.0/16" sh -c 'nmap -n -Pn -sT -p80 --open 127.1.0.0/16 | grep -c "^Nmap scan report"'
        measure "tavro scan 127.1.0.0/16" "$bench" scan 127.1.0.1 127.1.255.254
        ;;
    update)
        start_sim --miners 100 --first 127.0.1.2 --image-size $((64 * 1024 * 1024))
        curl -s -o "$work/image.img" "$image_url"
        # The baseline: the simulator receiving the same 100 uploads back to back.
        start=$(date +%s.%N)
        for i in $(seq 2 101); do
            host=127.0.1.$i
            token=$(curl -s -X POST -H 'Content-Type: application/json' -d '{"pw":"pelko"}' "http://$host/api/v1/unlock" |
                sed 's/.*"token" *: *"\([^"]*\)".*/\1/')
            curl -s -o /dev/null -H "Authorization: Bearer $token" -F keep_settings=true \
                -F "file=@$work/image.img;type=application/octet-stream" "http://$host/api/v1/firmware/update"
        done
        end=$(date +%s.%N)
        echo "curl: 100 uploads of 64 MB back to back: $(echo "$end - $start" | bc) s"
        rm -f "$work/image.img"
        start_sim --miners 100 --first 127.0.1.2 --image-size $((64 * 1024 * 1024))
        "$bench" update 127.0.1.2 127.0.1.101 10
        ;;
    fleet)
        # The fleet screen offscreen with 5,000 miners; 100 status changes a second for 5 s.
        QT_QPA_PLATFORM=offscreen "$bin/bench/tavro-fleet-bench" 100 5
        ;;
    *)
        echo "unknown benchmark: $benchmark" >&2
        exit 2
        ;;
    esac
done
