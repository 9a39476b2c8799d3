# shellcheck shell=bash
# The density run of scripts/bench --density, sourced by it: expects $server, $load (the built
# binaries), $quick, $max_servers and $time_limit. Method and reading: docs/fleet-capacity.md.
# shellcheck disable=SC2154
#
# A step runs N instances at once: N zevloads, each starting its own server (own temporary folder,
# own free port) or its own floor relay, with 32 players at 30 Hz, all told by --start-at to
# measure over the same window. Nothing is pinned: the kernel spreads relays and generators over
# the cores as it would on a node. A step passes when every instance reported, none lost a copy
# or a player, and the worst p99 is at most 5 ms. Other work on a shared machine can only make a
# step fail, never pass, so a failed step is tried up to three times and passes when any try
# does, and each try waits (at most 30 s) for a second in which the machine was nearly idle;
# both kinds get the same chances, and each try's line shows how much other work it met.

density_p99_limit_us=5000
density_warmup=2
density_duration=10
density_drain=0.5

# The value of `key` in a key=value line.
density_value() { tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"; }

density_now() { date +%s.%N; }

density_sleep_until() {
    local pause
    pause=$(awk -v t="$1" -v n="$(density_now)" 'BEGIN { d = t - n; printf "%.3f", (d > 0 ? d : 0) }')
    sleep "$pause"
}

# Busy and total jiffies of the whole machine, from /proc/stat.
density_jiffies() {
    awk '/^cpu / { t = 0; for (i = 2; i <= NF; ++i) t += $i; print t - $5 - $6, t; exit }' /proc/stat
}

# Waits, at most 30 s, for one second in which the machine's busy CPU stayed under a quarter of
# a core.
density_wait_quiet() {
    local before after _
    for _ in $(seq 1 30); do
        before=$(density_jiffies)
        sleep 1
        after=$(density_jiffies)
        [ $((${after% *} - ${before% *})) -lt 25 ] && return 0
    done
    return 0
}

# Runs one step: `kind` (server or floor) and N. Prints the step's line on stdout and sets
# density_pass (1 or 0), density_cpu (the mean CPU of one instance, % of a core) and
# density_others (the CPU of work not ours over the window, % of a core).
density_step() {
    local kind=$1 n=$2
    local dir=$work/$kind.$n.$3
    mkdir -p "$dir"
    # Room for N servers to start and N x 32 players to join before the window opens.
    local start_at
    start_at=$(awk -v n="$(density_now)" -v k="$n" 'BEGIN { printf "%.3f", n + 2 + 0.5 * k }')
    local target=(--server-binary "$server")
    [ "$kind" = floor ] && target=(--floor)
    # Started 1/N s apart: servers that start together keep their once-a-second pings (and the
    # ping reports the answers fan out) in step, a burst a fleet of servers started at
    # unrelated times does not have.
    local pids=() i spacing
    spacing=$(awk -v k="$n" 'BEGIN { printf "%.3f", 1 / k }')
    for i in $(seq 1 "$n"); do
        "$load" "${target[@]}" --players 32 --rate 30 --warmup "$density_warmup" \
            --duration "$density_duration" --drain "$density_drain" --start-at "$start_at" \
            >"$dir/out.$i" 2>"$dir/err.$i" &
        pids+=($!)
        sleep "$spacing"
    done
    # The machine's own CPU counters over the measured window, to tell our work from others'.
    density_sleep_until "$(awk -v s="$start_at" -v w="$density_warmup" 'BEGIN { printf "%.3f", s + w }')"
    local before after
    before=$(density_jiffies)
    density_sleep_until "$(awk -v s="$start_at" -v w="$density_warmup" -v d="$density_duration" \
        -v r="$density_drain" 'BEGIN { printf "%.3f", s + w + d - r }')"
    after=$(density_jiffies)
    local failed=0
    for i in "${pids[@]}"; do wait "$i" || failed=$((failed + 1)); done
    cat "$dir"/out.* >"$dir/lines"
    local window
    window=$(awk -v d="$density_duration" -v r="$density_drain" 'BEGIN { print d - r }')
    # One awk over every instance's line: the worst p99, the sums, the mean CPU of each side.
    local summary
    summary=$(awk -v n="$n" -v failed="$failed" -v limit="$density_p99_limit_us" \
        -v before="$before" -v after="$after" -v window="$window" '
        /^mode=/ {
            for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
            ++lines; lost += v["lost"]; removed += v["removed"]
            if (v["p99_us"] + 0 > worst) worst = v["p99_us"] + 0
            if (v["start_lag_ms"] + 0 > lag) lag = v["start_lag_ms"] + 0
            relay += v["cpu_us_per_s"]; gen += v["gen_cpu_us_per_s"]
        }
        END {
            split(before, b, " "); split(after, a, " ")
            machine = (a[1] - b[1]) / window           # jiffies per s = % of one core
            cores = (a[2] - b[2]) / window / 100
            ours = (relay + gen) / 1e4
            pass = lines == n && failed == 0 && lost == 0 && removed == 0 && worst <= limit
            printf "%d %.1f %.1f %.1f %.0f %.0f %.0f %d %d %d %d %.0f %d\n", pass,
                lines ? relay / lines / 1e4 : 0, lines ? gen / lines / 1e4 : 0, worst, ours,
                machine, machine - ours, lost, removed, lines, failed, lag, cores * 100
        }' "$dir/lines")
    local relay_cpu gen_cpu worst ours machine others lost removed lines lag capacity
    read -r density_pass relay_cpu gen_cpu worst ours machine others lost removed lines failed \
        lag capacity <<<"$summary"
    density_cpu=$relay_cpu
    density_others=$others
    local verdict=pass
    [ "$density_pass" = 1 ] || verdict=FAIL
    printf '%-6s N=%-2d worst_p99_us=%-8s lost=%-6s removed=%s cpu_per_%s=%5s%% gen_cpu=%5s%%' \
        "$kind" "$n" "$worst" "$lost" "$removed" "$kind" "$relay_cpu" "$gen_cpu"
    printf ' ours=%s%% machine=%s%%/%s%% others=%s%%' "$ours" "$machine" "$capacity" "$others"
    [ "$lag" != 0 ] && printf ' late_start_ms=%s' "$lag"
    [ "$lines" != "$n" ] && printf ' reported=%s/%s (%s)' "$lines" "$n" \
        "$(cat "$dir"/err.* | grep -v 'machine is busy' | head -n 1)"
    printf ' %s\n' "$verdict"
}

run_density() {
    [ "$quick" = 1 ] && density_duration=5
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    local began step_seconds
    began=$(date +%s)
    echo "zevserver density ($(git rev-parse --short HEAD 2>/dev/null || echo '?'), Release," \
        "$(nproc) CPUs, $(uname -r)); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "each instance: 32 players x 30 Hz from its own generator; ${density_duration} s" \
        "window; limit: no lost copy, p99 <= ${density_p99_limit_us} us"
    echo "cpu_per_*: one relay's CPU, % of a core; gen_cpu: one generator's; ours: all of ours;"
    echo "machine: the machine's busy CPU / its capacity; others: work not ours (noise)"
    echo
    local best_server=0 best_floor=0 open_server=1 open_floor=1 notes=""
    local -A cpu_at=()
    local n stopped="" attempt
    for n in $(seq 1 "$max_servers"); do
        [ "$open_server" = 1 ] || [ "$open_floor" = 1 ] || break
        for kind in server floor; do
            local open_var=open_$kind
            [ "${!open_var}" = 1 ] || continue
            step_seconds=$((5 + n / 2 + density_warmup + density_duration))
            local calmest=100000
            for attempt in 1 2 3; do
                if [ $(($(date +%s) - began + step_seconds)) -gt "$time_limit" ]; then
                    stopped="the time limit (${time_limit} s)"
                    break 3
                fi
                density_wait_quiet
                density_step "$kind" "$n" "$attempt"
                [ "$density_others" -lt "$calmest" ] && calmest=$density_others
                [ "$density_pass" = 1 ] && break
            done
            if [ "$density_pass" = 1 ]; then
                cpu_at["$kind.$n"]=$density_cpu
                printf -v "best_$kind" '%s' "$n"
            else
                printf -v "open_$kind" '%s' 0
                # Every try met other work: the next N was not really measured.
                if [ "$calmest" -gt 25 ]; then
                    notes+="($kind: N=$n failed only in tries that met at least ${calmest}% of"
                    notes+=" a core of other work, so $((n - 1)) is a lower bound)"$'\n'
                fi
            fi
        done
    done
    [ -z "$stopped" ] && [ "$open_server" = 1 ] && stopped="--max-servers ($max_servers)"
    [ -z "$stopped" ] && [ "$open_floor" = 1 ] && stopped="--max-servers ($max_servers)"
    # A ratio of a lower bound says nothing: only two finished searches give one.
    local ended=1
    [ "$open_server" = 1 ] || [ "$open_floor" = 1 ] && ended=0
    # CPU per instance falls as N rises (fuller batches per wake-up): compare at one N, the
    # largest both passed.
    local both=$((best_server < best_floor ? best_server : best_floor))
    density_report "$best_server" "$best_floor" "${cpu_at[server.$both]:-na}" \
        "${cpu_at[floor.$both]:-na}" "$stopped" "$ended" "$both"
    printf '%s' "$notes"
    density_reading
}

density_report() {
    local server_n=$1 floor_n=$2 server_cpu=$3 floor_cpu=$4 stopped=$5 ended=$6 both=$7
    echo
    printf '%-40s %10s %10s %8s\n' "32 x 30 Hz per instance" server floor ratio
    printf '%-40s %10s %10s %8s\n' "largest N without loss, p99 <= 5 ms" "$server_n" "$floor_n" \
        "$(awk -v s="$server_n" -v f="$floor_n" -v e="$ended" 'BEGIN {
            if (f > 0 && e == 1) printf "%.2f", s / f; else print "-" }')"
    printf '%-40s %10s %10s %8s\n' "CPU of one instance at N=$both, % of a core" "$server_cpu" \
        "$floor_cpu" "$(awk -v s="$server_cpu" -v f="$floor_cpu" 'BEGIN {
            if (f + 0 > 0) printf "%.2f", s / f; else print "-" }')"
    [ -n "$stopped" ] && echo "(stopped by $stopped while a side still passed: its N is a lower bound)"
    echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
}

density_reading() {
    cat <<EOF

Reading it: every instance here brings its own load generator, which costs about as much CPU
as the relay it drives and shares the same $(nproc) cores, so N counts relay-plus-generator pairs,
and a node whose players arrive over the network holds more servers than N. The floor ran with
the same generators in the same run, so server N / floor N is the comparable figure. When a
side fails with idle CPU left (ours + others well under the capacity), latency tails, not CPU,
set its N. docs/fleet-capacity.md turns these into servers per core and a pod's CPU request.
EOF
}
