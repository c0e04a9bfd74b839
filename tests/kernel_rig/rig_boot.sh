#!/bin/sh
# Boots the guest once with every job (see guest_job.sh) and the project's binaries, and leaves
# each job's output in RESULTS/<job>.log and its exit code in RESULTS/<job>.rc.
# Usage: rig_boot.sh RIG_DIR RESULTS GUEST_JOB LSAN_SUPPRESSIONS FILE...
# The binaries' libraries that the guest lacks (sanitizer runtimes, the project's own) travel in
# the job folder. A guest whose Bluetooth never came up, or that hung, is booted once more.
set -u
RIG=$1 RESULTS=$2 JOB=$3 SUPP=$4
shift 4
rm -rf "$RESULTS"
mkdir -p "$RESULTS"
if [ ! -x "$RIG/run-guest.sh" ]; then
    echo "kernel rig skipped: no guest image in $RIG"
    : > "$RESULTS/skipped"
    exit 77
fi

STAGE=$RESULTS/stage
mkdir -p "$STAGE/lib"
for f in "$@"; do
    [ -f "$f" ] || { echo "missing $f: build every target first"; exit 1; }
    cp "$f" "$STAGE/"
    # Libraries resolved on the host that the guest's root file system does not have.
    ldd "$f" | awk '$2 == "=>" && $3 ~ /^\// {print $3}' | while read -r lib; do
        [ -e "$RIG/rootfs$lib" ] || [ -e "$RIG/rootfs/usr$lib" ] || cp -L "$lib" "$STAGE/lib/"
    done
done
cp "$SUPP" "$STAGE/lsan.supp"
{
    echo "export ASAN_OPTIONS='${ASAN_OPTIONS:-detect_leaks=1}'"
    echo "export UBSAN_OPTIONS='${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}'"
    echo "export LSAN_OPTIONS='suppressions=/job/lsan.supp:print_suppressions=0'"
} > "$STAGE/env.sh"
echo "kernel rig: libraries carried into the guest: $(ls "$STAGE/lib" | tr '\n' ' ')"

export QRIG_SMP=${QRIG_SMP:-2}
export QRIG_TIMEOUT=${QRIG_TIMEOUT:-900}
# The guest's job folder is kept, so that what each job left in its out/<job> (trace, btmon
# capture, bluetoothd's lines) lands in RESULTS/<job>.
export QRIG_KEEP=1
for boot in 1 2; do
    start=$(date +%s)
    before=$(ls -d "$RIG"/job.* 2>/dev/null)
    "$RIG/run-guest.sh" "$JOB" "$STAGE"/* > "$RESULTS/guest.log" 2>&1
    rc=$?
    for dir in $(ls -d "$RIG"/job.* 2>/dev/null); do
        echo "$before" | grep -qxF "$dir" && continue
        if [ -d "$dir/out" ]; then
            for out in "$dir"/out/*; do
                [ -d "$out" ] || continue
                rm -rf "$RESULTS/$(basename "$out")"
                cp -a "$out" "$RESULTS/"
            done
        fi
        rm -rf "$dir"
    done
    echo "timing: guest boot $boot ran $(( $(date +%s) - start )) s, exit $rc"
    case $rc in
        75|124|125) echo "kernel rig: guest boot $boot failed (exit $rc):"; tail -30 "$RESULTS/guest.log" ;;
        *) break ;;
    esac
done
grep '^timing:\|^rig:' "$RESULTS/guest.log"

awk -v dir="$RESULTS" '
    /^RIG-JOB-BEGIN / { name = $2; file = dir "/" name ".log"; printf "" > file; next }
    /^RIG-JOB-END / { split($3, kv, "="); print kv[2] > (dir "/" name ".rc"); close(file); name = ""; next }
    name != "" { print >> file }
' "$RESULTS/guest.log"
[ "$rc" = 0 ] || { cat "$RESULTS/guest.log"; exit 1; }
