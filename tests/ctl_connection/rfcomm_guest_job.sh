#!/bin/sh
# Guest job for the QEMU Bluetooth rig (shared/kernel-rig): the connection over real RFCOMM.
# From a non-sanitized build: run-guest.sh tests/ctl_connection/rfcomm_guest_job.sh \
#   BUILD/tests/ctl_connection/test_ctl_connection BUILD/tools/padsim/padsim
[ -e /sys/class/bluetooth/hci1 ] || . /qrig/bt-up.sh
for i in $(seq 60); do
  A=$(hciconfig hci0 | awk '/BD Address/{print $3}'); B=$(hciconfig hci1 | awk '/BD Address/{print $3}')
  [ "$A" != "00:00:00:00:00:00" ] && [ "$B" != "00:00:00:00:00:00" ] && [ -n "$A" ] && break
  sleep 1
done
echo "A=$A B=$B"
if [ "$A" = "00:00:00:00:00:00" ]; then
  echo "controller A did not come up: restarting the virtual controllers"
  kill $(cat /tmp/btvirt.pid); sleep 2
  btvirt -l2 > /tmp/btvirt.log 2>&1 & echo $! > /tmp/btvirt.pid
  for i in $(seq 60); do
    A=$(hciconfig hci0 2>/dev/null | awk '/BD Address/{print $3}'); B=$(hciconfig hci1 2>/dev/null | awk '/BD Address/{print $3}')
    [ -n "$A" ] && [ "$A" != "00:00:00:00:00:00" ] && [ -n "$B" ] && [ "$B" != "00:00:00:00:00:00" ] && break
    sleep 1
  done
  hciconfig -a | grep -E "^hci|BD Address"
  echo "A=$A B=$B"
fi
btmgmt --index 0 power on >/dev/null; btmgmt --index 1 power on >/dev/null
btmgmt --index 1 connectable on >/dev/null; btmgmt --index 1 discov on >/dev/null
sdptool add --channel=1 SP
head -c 3000 /dev/urandom > /tmp/img.dat
cd /job
./padsim --rfcomm 1 --adapter $B --pad "name=TAVRO R7 01,addr=$B,image-size=3000,verdict=success" > /tmp/pad.log 2>&1 &
PAD=$!
sleep 1
TAVRO_TEST_RFCOMM_PEER=$B TAVRO_TEST_RFCOMM_IMAGE=/tmp/img.dat timeout 200 ./test_ctl_connection --gtest_filter='RfcommPeer*' 
rc=$?
echo "== no peer: connect to an absent address"
TAVRO_TEST_RFCOMM_PEER=00:11:22:33:44:99 timeout 100 ./test_ctl_connection --gtest_filter='RfcommPeer*' 2>&1 | grep -E "Failure|no RFCOMM|OK|FAILED  \]" | head
kill $PAD; sleep 1
echo "== padsim log"; head -30 /tmp/pad.log
exit $rc
