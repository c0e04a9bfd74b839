#!/bin/sh
# The guest's side of the suite: brings Bluetooth up (again when a controller came up broken),
# then runs each job and frames its output as
#   RIG-JOB-BEGIN name / ... / RIG-JOB-END name rc=N
# Exit 75 when Bluetooth never came up or its emulated controllers were lost mid-job, so that
# the host boots the guest once more.
cd /job || exit 1
. /job/env.sh
export LD_LIBRARY_PATH=/job/lib
PAD_NAME="TAVRO R7 Rig"
PAD_CHANNEL=3
uptime() { cut -d' ' -f1 /proc/uptime; }
echo "rig: job started at $(uptime) s"

addr() { hciconfig "$1" 2>/dev/null | awk '/BD Address/{print $3}'; }
controllers_ok() {
    for h in hci0 hci1; do
        a=$(addr $h)
        [ -n "$a" ] && [ "$a" != "00:00:00:00:00:00" ] || return 1
        btmgmt --index ${h#hci} info 2>/dev/null | grep -q 'current settings:.*powered' || return 1
    done
}
# Under load a controller may miss its reset ("hci0: Opcode 0x0c03 failed: -110") and stay
# down at the null address: then both controllers are made anew.
bring_up_failed() { dmesg | grep -qE 'hci[0-9]+: Opcode 0x[0-9a-f]+ failed'; }
restart_controllers() {
    kill "$(cat /tmp/btvirt.pid)" 2>/dev/null
    for i in $(seq 50); do [ -e /sys/class/bluetooth/hci0 ] || break; sleep 0.1; done
    dmesg -C
    btvirt -l2 > /tmp/btvirt.log 2>&1 &
    echo $! > /tmp/btvirt.pid
    for i in $(seq 100); do [ -e /sys/class/bluetooth/hci1 ] && break; sleep 0.1; done
}

dmesg -C
# bluetoothd's own debug lines go to /tmp/bluetoothd.log: a refused connect says why there.
export BTD_DEBUG=1
# One auto-accepting pairing agent for the one bluetoothd behind both controllers: a connect
# that needs pairing (the unpaired gamepad) and the explicit pairing below both go through it.
export QRIG_AGENT=1
. /qrig/bt-up.sh
for attempt in 1 2 3; do
    for i in $(seq 120); do controllers_ok || bring_up_failed || { sleep 0.25; continue; }; break; done
    controllers_ok && break
    echo "rig: Bluetooth bring-up $attempt left a broken controller:"
    dmesg | grep -E 'hci[0-9]+:'
    [ $attempt -lt 3 ] && restart_controllers
done
if ! controllers_ok; then
    echo "RIG-BRINGUP-FAILED"
    exit 75
fi
A=$(addr hci0); B=$(addr hci1)
echo "rig: Bluetooth up at $(uptime) s: A=hci0 $A, B=hci1 $B"

# Every job keeps, in /job/out/<name> (copied to the host's results), the library's detail trace
# and a btmon capture of both controllers; their tails are printed when the job fails.
OUT=/job/out
export TAVRO_CTL_TRACE_DETAIL=1
job() {  # name command...
    name=$1; shift
    echo "RIG-JOB-BEGIN $name"
    JOB_OUT=$OUT/$name
    mkdir -p "$JOB_OUT"
    export RIG_TRACE_DIR=$JOB_OUT
    btmon -w "$JOB_OUT/btmon.snoop" > /dev/null 2>&1 &
    monitor=$!
    bluetoothd_lines=$(wc -l < /tmp/bluetoothd.log)
    t0=$(uptime)
    "$@" 2>&1
    rc=$?
    echo "timing: job $name took $(awk "BEGIN{print $(uptime) - $t0}") s"
    kill -CONT "$(cat /tmp/bluetoothd.pid)" 2>/dev/null
    kill -INT $monitor 2>/dev/null
    wait $monitor 2>/dev/null
    tail -n +$((bluetoothd_lines + 1)) /tmp/bluetoothd.log > "$JOB_OUT/bluetoothd.log"
    if [ $rc -ne 0 ]; then
        for log in $(find "$JOB_OUT" -name '*_log.txt' | sort); do
            echo "--- tail of the library trace $log"
            tail -60 "$log"
        done
        echo "--- tail of btmon (both controllers)"
        btmon -T -r "$JOB_OUT/btmon.snoop" 2>/dev/null | tail -120
        echo "--- tail of bluetoothd's log during the job"
        tail -60 "$JOB_OUT/bluetoothd.log"
    fi
    # The emulated controllers live in one btvirt process; when it dies under load both
    # adapters vanish mid-job. That is the rig failing, not the code under test: boot again.
    if [ $rc -ne 0 ] && ! controllers_ok; then
        echo "rig: the emulated controllers were lost during job $name:"
        kill -0 "$(cat /tmp/btvirt.pid)" 2>/dev/null && echo "rig: btvirt still runs" || echo "rig: btvirt is gone"
        tail -20 /tmp/btvirt.log
        dmesg | grep -E 'hci[0-9]+:' | tail -20
        echo "RIG-CONTROLLERS-LOST"
        exit 75
    fi
    echo "RIG-JOB-END $name rc=$rc"
}

# Controller B: named like a gamepad, visible, with a serial-port record on the channel.
btmgmt --index 1 name "$PAD_NAME" >/dev/null &&
btmgmt --index 1 connectable on >/dev/null &&
btmgmt --index 1 discov on >/dev/null &&
sdptool add --channel=$PAD_CHANNEL SP || echo "rig: controller B could not be set up"

# PAIRED=0: B is unknown to A, so the discovery's cached pass finds nothing and the fresh
# inquiry finds B; the connect pairs. PAIRED=1: B is paired with A first, the main road.
bluetooth() {  # paired gtest-filter
    RIG_PAD_ADAPTER=$B RIG_PAD_NAME="$PAD_NAME" RIG_PAD_CHANNEL=$PAD_CHANNEL RIG_PAD_PAIRED=$1 \
        RIG_BLUETOOTHD_PID=$(cat /tmp/bluetoothd.pid) ./rig_bluetooth_test --gtest_filter="$2"
    rc=$?
    [ $rc -ne 0 ] && { echo "--- agent log"; cat /tmp/agent.log; }
    return $rc
}

# A (hci0) bonds with B over D-Bus, through the agent, and trusts it. A connect that paired on
# its own (the unpaired road) leaves a pairing without a bond, which lasts only as long as the
# link: such a device is removed and paired anew, after a scan when A does not know B.
pair_b() {
    /usr/bin/python3 - "$B" <<'PY'
import sys, time, dbus
addr = sys.argv[1]
bus = dbus.SystemBus()
adapter_path = "/org/bluez/hci0"
dev_path = adapter_path + "/dev_" + addr.replace(":", "_")
DEV = "org.bluez.Device1"
adapter = dbus.Interface(bus.get_object("org.bluez", adapter_path), "org.bluez.Adapter1")
manager = dbus.Interface(bus.get_object("org.bluez", "/"), "org.freedesktop.DBus.ObjectManager")
def device():
    return manager.GetManagedObjects().get(dbus.ObjectPath(dev_path), {}).get(DEV)
def bonded():
    d = device()
    return bool(d and d.get("Paired") and d.get("Bonded", d.get("Paired")))
t0 = time.time()
for attempt in range(3):
    if bonded():
        break
    if device() is not None:
        adapter.RemoveDevice(dev_path)
    # Each attempt scans anew for a while of its own: after a client stopped a scan that the
    # kernel had just ended, bluetoothd may take a new start for one already running and not
    # scan at all until that one is stopped.
    adapter.StartDiscovery()
    scan_start = time.time()
    while device() is None and time.time() - scan_start < 20:
        time.sleep(0.5)
    adapter.StopDiscovery()
    if device() is None:
        print("pair attempt", attempt + 1, "failed: B not found in 20 s of scanning")
        continue
    try:
        dbus.Interface(bus.get_object("org.bluez", dev_path), DEV).Pair(timeout=30)
    except dbus.DBusException as e:
        print("pair attempt", attempt + 1, "failed:", e)
        time.sleep(1)
if device() is not None:
    props = dbus.Interface(bus.get_object("org.bluez", dev_path), "org.freedesktop.DBus.Properties")
    props.Set(DEV, "Trusted", dbus.Boolean(True))
d = device() or {}
print("timing: pairing B with A took %.2f s" % (time.time() - t0))
print("A's device", addr, "name", d.get("Name"), "paired", bool(d.get("Paired")), "bonded", bool(d.get("Bonded")),
      "trusted", bool(d.get("Trusted")))
sys.exit(0 if bonded() else 1)
PY
}

# The command-line tools on the same stack: padsim's RFCOMM listener on B, the example program
# on A applying one setting.
tools() {
    ./padsim --rfcomm $PAD_CHANNEL --adapter $B --pad "name=$PAD_NAME,addr=$B,version=190010" \
        > /tmp/padsim.log 2>&1 &
    pad=$!
    # The example's one discovery connects at once: the listener must be up first, or the
    # connect is refused and the example waits its 30 s for nothing.
    for i in $(seq 300); do grep -q '^serving ' /tmp/padsim.log && break; sleep 0.1; done
    grep -q '^serving ' /tmp/padsim.log || echo "rig: padsim did not start listening"
    ./spp_example --time 30 --trace "$RIG_TRACE_DIR" --set led=9 > /tmp/spp_example.log 2>&1
    example=$?
    kill -TERM $pad
    wait $pad
    padsim=$?
    cat /tmp/spp_example.log /tmp/padsim.log
    [ $example = 0 ] && [ $padsim = 0 ] &&
    grep -q 'event CONNECTED' /tmp/spp_example.log &&
    grep -q 'version 190010' /tmp/spp_example.log &&
    grep -q 'rx A3 09' /tmp/padsim.log
}

job bluetooth bluetooth 0 '*'
job pairing pair_b
job bluetooth_paired bluetooth 1 'RigBluetooth.GamepadOnControllerBIsServedEndToEnd'
job tools tools
job hid ./rig_hid_test --gtest_filter=RigHid.UhidGamepadThroughHidraw
/lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
udevadm trigger --action=add >/dev/null 2>&1
udevadm settle -t 10
job hotplug ./rig_hid_test --gtest_filter=RigHid.ArrivalNotificationAsksTheLibrary
echo "rig: all jobs done at $(uptime) s"
exit 0
