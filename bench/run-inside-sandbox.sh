#!/usr/bin/env bash
# Second stage of bench/run.sh, inside the private network namespace. Arguments pick benchmarks:
# download scan24 scan16 (refusing) scan24-silent scan16-silent endless update fleet history (all when none).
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

# The same for a scan of a number of addresses, with its processor time (user and system, of the
# command and everything it waited for) per address, to set beside Tavro's own.
measure_scan() {
    local label=$1 addresses=$2
    shift 2
    local status=0
    /usr/bin/time -o "$work/time.out" -f "%e %U %S %M" "$@" || status=$?
    read -r wall user system resident <"$work/time.out"
    echo "$label: $wall s wall, processor $(echo "$user + $system" | bc) s (user $user, system $system)," \
        "$(echo "scale=2; ($user + $system) * 1000000 / $addresses" | bc) us per address, peak resident $resident KB"
    return $status
}

selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=(download scan24 scan16 scan24-silent scan16-silent endless update fleet history inventory rollout)

# On a real network an address with no host does not refuse a connection: nothing answers. This
# makes loopback behave so: every TCP packet to port 80 of the block is dropped, except for the
# miners' addresses listed in the file of the first argument.
drop_port80_except() {
    local allowed=$1 block=$2
    nft flush ruleset
    nft add table inet silent
    nft add set inet silent miners '{ type ipv4_addr; flags interval; }'
    if [ -s "$allowed" ]; then
        nft add element inet silent miners "{ $(paste -sd, "$allowed") }"
    fi
    nft add chain inet silent out '{ type filter hook output priority 0; policy accept; }'
    nft add rule inet silent out ip daddr "$block" ip daddr != @miners tcp dport 80 drop
}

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
        measure_scan "nmap 127.0.1.0/24" 256 sh -c 'nmap -n -Pn -sT -T5 -p80 --open 127.0.1.0/24 | grep -c "^Nmap scan report"'
        measure "tavro scan 127.0.1.0/24" "$bench" scan 127.0.1.1 127.0.1.254
        ;;
    scan16)
        start_sim --miners 1000 --first 127.1.0.2 --stride 65
        # Addresses with nobody there refuse at once, as a switch's own network does.
        measure_scan "nmap 127.1.0.0/16" 65536 sh -c 'nmap -n -Pn -sT -T5 -p80 --open 127.1.0.0/16 | grep -c "^Nmap scan report"'
        measure "tavro scan 127.1.0.0/16" "$bench" scan 127.1.0.1 127.1.255.254
        ;;
    scan24-silent)
        start_sim --miners 100 --first 127.0.1.2
        seq 2 101 | sed 's/^/127.0.1./' >"$work/miners.txt"
        drop_port80_except "$work/miners.txt" 127.0.1.0/24
        measure_scan "nmap 127.0.1.0/24 (silent)" 256 sh -c 'nmap -n -Pn -sT -T5 -p80 --open 127.0.1.0/24 | grep -c "^Nmap scan report"'
        measure "tavro scan 127.0.1.0/24 (silent)" "$bench" scan 127.0.1.1 127.0.1.254
        nft flush ruleset
        ;;
    scan16-silent)
        start_sim --miners 1000 --first 127.1.0.2 --stride 65
        # The simulator's addresses: 1,000 from 127.1.0.2, one every 65.
        for i in $(seq 0 999); do
            n=$((2 + i * 65))
            echo "127.1.$((n / 256)).$((n % 256))"
        done >"$work/miners.txt"
        drop_port80_except "$work/miners.txt" 127.1.0.0/16
        measure_scan "nmap 127.1.0.0/16 (silent, cut off after 300 s)" 65536 sh -c \
            'timeout 300 nmap -n -Pn -sT -T5 -p80 --open 127.1.0.0/16 | grep -c "^Nmap scan report"' || true
        measure "tavro scan 127.1.0.0/16 (silent)" "$bench" scan 127.1.0.1 127.1.255.254
        nft flush ruleset
        ;;
    endless)
        # Miners whose information answer never ends, or is 150 MB: memory must stay flat.
        start_sim --miners 2 --first 127.0.1.2 --fault /api/v1/info=endless
        measure "tavro scan, information answers endless" "$bench" scan 127.0.1.2 127.0.1.3
        start_sim --miners 2 --first 127.0.1.2 --fault /api/v1/info=huge:150000000
        measure "tavro scan, information answers of 150 MB" "$bench" scan 127.0.1.2 127.0.1.3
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
    history)
        # 200,000 attempts: tavro-cli history in each format (time, peak RSS), the history page opened
        # and filtered offscreen.
        QT_QPA_PLATFORM=offscreen "$bin/bench/tavro-history-bench"
        ;;
    inventory)
        # 10,000 miners: a scan recorded in the farm inventory; 5,000 fleet rows filtered by a label.
        QT_QPA_PLATFORM=offscreen "$bin/bench/tavro-inventory-bench"
        ;;
    rollout)
        # 5,000 miners in a staged rollout, its state kept in the history and not.
        "$bin/bench/tavro-rollout-bench"
        ;;
    *)
        echo "unknown benchmark: $benchmark" >&2
        exit 2
        ;;
    esac
done
