#!/bin/sh
# One guest job's verdict from the boot's results: its output, then its exit code.
# Usage: rig_result.sh RESULTS JOB
RESULTS=$1 NAME=$2
[ -e "$RESULTS/skipped" ] && { echo "kernel rig skipped"; exit 77; }
[ -f "$RESULTS/$NAME.log" ] && cat "$RESULTS/$NAME.log"
[ -d "$RESULTS/$NAME" ] && echo "kept (library trace, btmon capture, bluetoothd log): $RESULTS/$NAME"
[ -f "$RESULTS/$NAME.rc" ] || { echo "job $NAME did not run in the guest (see $RESULTS/guest.log)"; exit 1; }
exit "$(cat "$RESULTS/$NAME.rc")"
