#!/bin/busybox sh
# The kernel stage inside its guest (the initramfs's /init): loads dummy_hcd
# and a FunctionFS gadget, starts the simulated instrument behind it and runs
# the morvane tool against it through libusb and the kernel's USB stack.
# Every check prints "check ok NAME" or "check FAILED NAME"; the last line is
# "kernel stage: N passed, M failed".
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin LD_LIBRARY_PATH=/lib/x86_64-linux-gnu
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp && mount -t tmpfs tmp /tmp
speed=$(sed -n 's/.*morvane.speed=\([a-z]*\).*/\1/p' /proc/cmdline)
[ "$speed" = full ] && high=0 || high=1
for m in usb-common usbcore udc-core configfs libcomposite usb_f_fs; do insmod /mod/$m.ko; done
insmod /mod/dummy_hcd.ko is_high_speed=$high
mount -t configfs none /sys/kernel/config

g=/sys/kernel/config/usb_gadget/scope
mkdir $g
echo 0x1209 > $g/idVendor
echo 0x0001 > $g/idProduct
echo 0x0200 > $g/bcdUSB
mkdir $g/strings/0x409
echo SIM00001 > $g/strings/0x409/serialnumber
mkdir $g/configs/c.1 $g/functions/ffs.scope
ln -s $g/functions/ffs.scope $g/configs/c.1/
mkdir -p /dev/ffs && mount -t functionfs scope /dev/ffs

/bin/gadget_instrument /dev/ffs $speed serial=SIM00001 hardware-version=0x0102 fpga-version=0x0203 \
    "input0=sine 1000 1" "input1=square 2000 1" "input2=triangle 1000 0.5" "input3=sine 5000 0.2" \
    generator-input=off > /tmp/gadget.log 2>&1 &
n=0; while [ ! -e /tmp/gadget-ready ] && [ $n -lt 500 ]; do sleep 0.01; n=$((n+1)); done

plug() { echo dummy_udc.0 > $g/UDC; wait_device present; }
unplug() { echo "" > $g/UDC; wait_device absent; }
wait_device() {
  n=0
  while [ $n -lt 500 ]; do
    found=$(grep -l 1209 /sys/bus/usb/devices/*/idVendor 2>/dev/null)
    { [ "$1" = present ] && [ -n "$found" ]; } && { sleep 0.2; return 0; }
    { [ "$1" = absent ] && [ -z "$found" ]; } && return 0
    sleep 0.01; n=$((n+1))
  done
  return 1
}

export MORVANE_USB_IDS=1209:0001
passed=0 failed=0
check() {
  name=$1; shift
  if "$@" > /tmp/out 2>&1; then
    echo "check ok $speed $name"; passed=$((passed+1))
  else
    echo "check FAILED $speed $name"; cat /tmp/out /tmp/run 2>/dev/null | sed "s/^/  | /" | head -8; failed=$((failed+1))
  fi
}
has() { grep -q -- "$1" /tmp/run; }
tool() { /bin/morvane "$@" > /tmp/run 2>&1; }
fails_saying() { say=$1; shift; ! tool "$@" && has "$say"; }
seconds() { cut -d' ' -f1 /proc/uptime; }

cd /tmp
plug
check list eval 'tool --no-sim list && has SIM00001 && has 0x0102 && has 0x0203'
check info eval 'tool --no-sim info && has "hardware version:  0x0102" && has "FPGA version:      0x0203"'
# The same capture from the simulated instrument in process, with the same
# signals.  Their periods divide a millisecond, the step of both clocks, so
# the trigger finds every signal at the same phase in both.
same_signals='--input0 "sine 1000 1" --input1 "square 2000 1" --input2 "triangle 1000 0.5" --input3 "sine 5000 0.2" --generator-input off'
check capture-as-in-process eval 'tool --no-sim capture -o usb && eval tool --sim $same_signals capture -o sim && cmp usb.csv sim.csv'
start=$(seconds)
check capture-four-channels eval 'tool --no-sim capture -c 0 1 2 3 -n 65536 -o usb4'
usb_time=$(echo "$(seconds) $start" | awk '{print $1 - $2}')
start=$(seconds)
check capture-four-channels-as-in-process eval 'eval tool --sim $same_signals capture -c 0 1 2 3 -n 65536 -o sim4 && cmp usb4.csv sim4.csv'
sim_time=$(echo "$(seconds) $start" | awk '{print $1 - $2}')
echo "readout $speed: 65536 samples, four channels: ${usb_time} s through the kernel, ${sim_time} s in process"
# A block by the library (read-ahead) and in one large transfer: 512 KiB at
# high speed, 128 KiB at full speed.
[ "$speed" = full ] && block=65536 || block=262144
check block-readout eval '/bin/block_readout 1209 0001 $block > /tmp/run 2>&1'
echo "readout $speed: $(cat /tmp/run)"
check scan eval 'tool --no-sim scan --duration 1s --no-live && [ -s scan.csv ]'
check calibration-2048 eval 'tool --no-sim calibration read cal.txt --words 2048 && tool --no-sim calibration write cal.txt'
check calibration-2049-refused eval '! tool --no-sim calibration read big.txt --words 2049'
check flash-read eval 'tool --no-sim flash read flash.bin && [ $(wc -c < flash.bin) -eq 524288 ]'
for fault in short zlp stall silent; do
  check "fault-$fault-then-works" eval "echo $fault > /tmp/gadget-fault; ! tool --no-sim info && has \"could not be read\" && tool --no-sim info"
done
/bin/hold_interface 1209 0001 > /tmp/hold 2>&1 &
holder=$!
sleep 0.5
check interface-held eval 'fails_saying "held by another program" --no-sim list'
kill $holder; wait $holder 2>/dev/null
check interface-released eval 'tool --no-sim list'
unplug
check unplugged eval 'fails_saying "no USB device with the pair 1209:0001" --no-sim list'
plug
check replugged eval 'tool --no-sim list && has SIM00001'
echo "kernel stage: $passed passed, $failed failed"
poweroff -f
