#!/bin/bash
# A virtual pen made through /dev/uinput is found by velumar-ink tablet, and
# its events come out of --watch as packets (y upwards, pressure as raw and
# normalised values, the tool leaving as pressure 0). Needs a writable
# /dev/uinput (CONFIG_INPUT_UINPUT); elsewhere the test says why and is
# reported as skipped (status 77), never as passed.
set -u
BUILD=$1
SOURCE=$2
TOOL=$BUILD/tools/velumar-ink
if [ ! -w /dev/uinput ]; then
  echo "ink_uinput: skipped: /dev/uinput is missing or not writable (no uinput in this kernel or no access)"
  exit 77
fi
. "$SOURCE/tests/support/test_env.sh"
test_env_init
python3 - "$TOOL" <<'PY'
import fcntl, glob, os, struct, subprocess, sys, time
tool = sys.argv[1]
EV_SYN, EV_KEY, EV_ABS = 0, 1, 3
ABS_X, ABS_Y, ABS_PRESSURE = 0, 1, 0x18
BTN_TOOL_PEN, BTN_TOUCH = 0x140, 0x14a
UI_SET_EVBIT, UI_SET_KEYBIT, UI_SET_ABSBIT = 0x40045564, 0x40045565, 0x40045567
UI_DEV_SETUP, UI_ABS_SETUP, UI_DEV_CREATE, UI_DEV_DESTROY = 0x405c5503, 0x401c5504, 0x5501, 0x5502
fd = os.open("/dev/uinput", os.O_WRONLY | os.O_NONBLOCK)
for ev in (EV_SYN, EV_KEY, EV_ABS):
    fcntl.ioctl(fd, UI_SET_EVBIT, ev)
for key in (BTN_TOOL_PEN, BTN_TOUCH):
    fcntl.ioctl(fd, UI_SET_KEYBIT, key)
for code, top in ((ABS_X, 20000), (ABS_Y, 15000), (ABS_PRESSURE, 2047)):
    fcntl.ioctl(fd, UI_SET_ABSBIT, code)
    fcntl.ioctl(fd, UI_ABS_SETUP, struct.pack("<HHiiiiii", code, 0, 0, 0, top, 0, 0, 0))
name = b"velumar virtual pen %d" % os.getpid()
fcntl.ioctl(fd, UI_DEV_SETUP, struct.pack("<HHHH80sI", 3, 0x1234, 0x5678, 1, name, 0))
fcntl.ioctl(fd, UI_DEV_CREATE)
try:
    device = None
    for _ in range(50):
        for sysname in glob.glob("/sys/class/input/event*/device/name"):
            if open(sysname, "rb").read().strip() == name:
                device = "/dev/input/" + sysname.split("/")[4]
        if device and os.access(device, os.R_OK):
            break
        time.sleep(0.1)
    if not device or not os.access(device, os.R_OK):
        print("FAIL: the virtual pen did not appear readable (%s)" % device)
        sys.exit(1)
    info = subprocess.run([tool, "tablet", "--device", device], capture_output=True, text=True)
    if info.returncode != 0 or name.decode() not in info.stdout or "pressure 0..2047" not in info.stdout:
        print("FAIL: velumar-ink tablet: %d %s %s" % (info.returncode, info.stdout, info.stderr))
        sys.exit(1)
    watch = subprocess.Popen([tool, "tablet", "--device", device, "--watch"], stdout=subprocess.PIPE, text=True)
    time.sleep(0.5)
    def emit(*events):
        for t, c, v in events:
            os.write(fd, struct.pack("<qqHHi", 0, 0, t, c, v))
        os.write(fd, struct.pack("<qqHHi", 0, 0, EV_SYN, 0, 0))
    emit((EV_KEY, BTN_TOOL_PEN, 1), (EV_KEY, BTN_TOUCH, 1), (EV_ABS, ABS_X, 10000), (EV_ABS, ABS_Y, 0), (EV_ABS, ABS_PRESSURE, 2047))
    emit((EV_KEY, BTN_TOOL_PEN, 0), (EV_KEY, BTN_TOUCH, 0))
    got = []
    deadline = time.time() + 5
    while len(got) < 2 and time.time() < deadline:
        line = watch.stdout.readline()
        if line.startswith("packet"):
            got.append(line.strip())
    watch.kill()
    want = ["packet buttons 1 x 5120 y 7680 pressure 2047 p 1024",
            "packet buttons 0 x 5120 y 7680 pressure 0 p 0"]
    if [g[:len(w)] for g, w in zip(got, want)] != want:
        print("FAIL: packets %s, want %s" % (got, want))
        sys.exit(1)
finally:
    fcntl.ioctl(fd, UI_DEV_DESTROY)
    os.close(fd)
print("ink_uinput: the virtual pen's packets came through")
PY
