#!/usr/bin/python3
"""Host stand-in for the magnetometer and accelerometer drivers of the compass.

Listens on Unix domain sockets at <root>/dev/msensor and <root>/dev/gsensor
(the paths the daemons' built-in device paths map to under ANDROIDHOST_ROOT)
and answers the drivers' requests as the androidhost device layer carries
them. A third socket, the control socket, lets a test or a script play the
system's part: open and close the sensor for its users, change the scene, and
arm faults; it also hands out the record of every request received.

Wire format of the device sockets (little-endian, field by field):
  request  u32 op; op 1 open: u32 flags, u32 n, n bytes of path
                   op 2 attach: u32 session
                   op 3 ioctl: u32 code, u32 in_n, u32 out_n, in_n bytes
  reply    i32 result, i32 errno, u32 n, n bytes

The magnetic field and the gravity come from a scripted device orientation
(azimuth, pitch, roll in degrees, linearly interpolated over time), a
hard-iron offset and Gaussian noise, worked out here with numpy independently
of the daemon's own arithmetic. Every measurement record carries that truth.

Frames: world x east, y north, z up; device x to the right, y to the top
edge, z out of the screen. Device to world is Rz(-azimuth) Rx(pitch) Ry(roll).
The accelerometer reads the specific force (lying flat: z = +1 g).

Control protocol: one JSON object per line, one JSON reply per line.
  {"cmd": "ping"}
  {"cmd": "open"} / {"cmd": "close"}        the sensor's users open or close it
  {"cmd": "suspend"}                         the next open wait reports 0
  {"cmd": "set", ...}                         scene and chip values (see Sim.set)
  {"cmd": "fail", "request": NAME|code|"msensor.open", "skip": n, "count": n, "errno": e}
                                              the request fails with errno after skip
                                              successful calls, count times (-1: always)
                                              "delay_ms": d answers after d ms instead of failing
  {"cmd": "key", "code": c, "value": v}       a key record on <root>/dev/input/event0
                                              (without value: press and release)
  {"cmd": "clear_faults"}
  {"cmd": "state"}                            registers, mode, waiting requests
  {"cmd": "records", "since": i, "request": NAME}  recorded requests from index i
                                              (optionally only those of one request)
  {"cmd": "wait", "request": NAME, "timeout": s}  returns once a caller is
                                              blocked in that request (ok false on timeout)
  {"cmd": "headings", "calibration": s, "hold": s, "pitches": [deg,...], "step": deg,
   "count": n}                                scripts a calibration tumble, then n headings
                                              (default all) step degrees apart, each held
                                              for hold seconds, at each pitch; returns the
                                              end time
  {"cmd": "heading_errors"}                    per held heading of that script, the last
                                              report's errors against the truth, with
                                              medians and worst cases (see heading_errors)
  {"cmd": "shutdown"}
"""

import argparse
import errno as errno_mod
import json
import math
import os
import select
import signal
import socket
import struct
import sys
import threading
import time

import numpy as np

REQUESTS = {
    0x4004830B: "MSENSOR_REQ_WRITE",
    0xC004830C: "MSENSOR_REQ_READ",
    0x0000830D: "MSENSOR_REQ_RESET",
    0x4002830E: "MSENSOR_REQ_SET_MODE",
    0x8008830F: "MSENSOR_REQ_GET_DATA",
    0x40188310: "MSENSOR_REQ_SET_RESULT",
    0x80048311: "MSENSOR_REQ_WAIT_OPEN",
    0x80048312: "MSENSOR_REQ_WAIT_CLOSE",
    0x80048313: "MSENSOR_REQ_GET_ORIENT_FLAG",
    0x80028314: "MSENSOR_REQ_GET_DELAY",
    0x80028325: "MSENSOR_REQ_SELFTEST_RESULT",
    0x800C8317: "ECS_IOCTL_GET_LAYOUT",
    0x80048503: "GSENSOR_REQ_READ_XYZ",
}
CODES = {v: k for k, v in REQUESTS.items()}

# Chip registers.
WIA, INFO, ST1, HXL, ST2, CNTL, CNTL2, ASTC, I2CDIS, ASAX = (
    0x00, 0x01, 0x02, 0x03, 0x09, 0x0A, 0x0B, 0x0C, 0x0F, 0x10)
NREGS = 0x13

# Axis patterns the daemons apply to the chip's vector (1..8).
PATTERNS = {
    1: ((1, 0, 0), (0, 1, 0), (0, 0, 1)),
    2: ((0, 1, 0), (-1, 0, 0), (0, 0, 1)),
    3: ((-1, 0, 0), (0, -1, 0), (0, 0, 1)),
    4: ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
    5: ((-1, 0, 0), (0, 1, 0), (0, 0, -1)),
    6: ((0, 1, 0), (1, 0, 0), (0, 0, -1)),
    7: ((1, 0, 0), (0, -1, 0), (0, 0, -1)),
    8: ((0, -1, 0), (-1, 0, 0), (0, 0, -1)),
}

CHIPS = {
    # µT per count of the raw output, output range, default self-test field
    # (in the adjusted counts the daemon checks).
    "7163": {"ut14": 0.6, "ut16": 0.15, "range14": 8190, "range16": 32760,
             "selftest": (600, -400, -3000)},
    "7175": {"ut": 0.3, "range": 4095, "selftest": (30, -20, -600)},
}


def rot_x(d):
    c, s = math.cos(math.radians(d)), math.sin(math.radians(d))
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])


def rot_y(d):
    c, s = math.cos(math.radians(d)), math.sin(math.radians(d))
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])


def rot_z(d):
    c, s = math.cos(math.radians(d)), math.sin(math.radians(d))
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def device_to_world(azimuth, pitch, roll):
    return rot_z(-azimuth) @ rot_x(pitch) @ rot_y(roll)


def reported_angles(azimuth, pitch, roll):
    """The attitude as the daemons report it, worked out from the rotation
    matrix: yaw is the heading of the device's top edge once the screen is
    tilted back to level about a horizontal axis (the smallest such turn);
    pitch is the angle of the top edge above the horizon, negated, running
    on to +-180 once the screen faces down; roll is the angle of the right
    edge above the horizon (+-90)."""
    r = device_to_world(azimuth, pitch, roll)
    z = np.array([0.0, 0.0, 1.0])
    yaw = heading_of(r)
    up = r.T @ z
    p90 = -math.degrees(math.asin(max(-1.0, min(1.0, up[1]))))
    if up[2] >= 0:
        p = p90
    else:
        p = (-180.0 if p90 < 0 else 180.0) - p90
    rl = math.degrees(math.asin(max(-1.0, min(1.0, up[0]))))
    return yaw, p, rl


def heading_of(r):
    """Yaw as reported_angles gives it, of a device-to-world matrix."""
    z = np.array([0.0, 0.0, 1.0])
    screen = r[:, 2]
    axis = np.cross(z, screen)
    s, c = np.linalg.norm(axis), float(screen @ z)
    if s < 1e-12:
        tilt = np.eye(3) if c > 0 else rot_x(180)
    else:
        k = axis / s
        kx = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
        tilt = np.eye(3) + s * kx + (1 - c) * kx @ kx
    level = tilt.T @ r
    return (-math.degrees(math.atan2(level[1, 0], level[0, 0]))) % 360.0


def heading_from_vectors(field, up):
    """Yaw of a device from its field and specific-force vectors (device
    frame), in floating point: what the reported vectors give before any
    smoothing of the angle."""
    h, a = np.asarray(field, float), np.asarray(up, float)
    east = np.cross(h, a)
    if np.linalg.norm(east) < 1e-9 or np.linalg.norm(a) < 1e-9:
        return float("nan")
    east /= np.linalg.norm(east)
    u = a / np.linalg.norm(a)
    return heading_of(np.vstack([east, np.cross(u, east), u]))


def angle_error(a, b):
    return abs((a - b + 180.0) % 360.0 - 180.0)


def headings_script(calibration, hold, pitches, step, count=None, turn=0.25):
    """Keys of a calibration tumble through many attitudes (calibration
    seconds), then count headings (default: the whole circle) step degrees
    apart, each reached in a quick turn and held for hold seconds, at each
    pitch in turn. Returns the keys and the held windows."""
    keys, t = [], 0.0
    for i in range(int(round(calibration / 0.5)) + 1):
        keys.append([t, (i * 47) % 360, 70 * math.sin(i * 0.7), 80 * math.sin(i * 1.3 + 0.5)])
        t += 0.5
    t -= 0.5
    holds = []
    for p in pitches:
        for k in range(int(round(360.0 / step)) if count is None else count):
            t += turn
            az = (k * step) % 360
            keys.append([t, az, p, 0.0])
            keys.append([t + hold, az, p, 0.0])
            holds.append({"from": t, "to": t + hold, "azimuth": az, "pitch": p})
            t += hold
    return keys, holds


def summary(values):
    v = sorted(x for x in values if not math.isnan(x))
    if not v:
        return {"n": 0}
    return {"n": len(v), "median": round(float(np.median(v)), 3), "worst": round(v[-1], 3)}


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


class Scene:
    """Device orientation over time plus the magnetic surroundings."""

    def __init__(self, seed):
        self.keys = [(0.0, 0.0, 0.0, 0.0)]  # (t, azimuth, pitch, roll)
        self.t0 = time.monotonic()
        self.field_h = 30.0   # µT horizontal, towards north
        self.field_v = 40.0   # µT vertical, downwards
        self.offset = np.zeros(3)  # hard iron, device frame, µT
        self.noise = 0.0      # µT standard deviation per axis
        self.accel_noise = 0.0  # g
        self.rng = np.random.default_rng(seed)

    def orientation(self, t=None):
        if t is None:
            t = time.monotonic() - self.t0
        k = self.keys
        if t <= k[0][0]:
            return k[0][1:]
        for a, b in zip(k, k[1:]):
            if a[0] <= t <= b[0]:
                f = (t - a[0]) / (b[0] - a[0]) if b[0] > a[0] else 1.0
                return tuple(a[i] + f * (b[i] - a[i]) for i in (1, 2, 3))
        return k[-1][1:]

    def field(self, orient):
        r = device_to_world(*orient)
        world = np.array([0.0, self.field_h, -self.field_v])
        dev = r.T @ world + self.offset
        if self.noise > 0:
            dev = dev + self.rng.normal(0.0, self.noise, 3)
        return dev

    def gravity(self, orient):
        r = device_to_world(*orient)
        dev = r.T @ np.array([0.0, 0.0, 1.0])
        if self.accel_noise > 0:
            dev = dev + self.rng.normal(0.0, self.accel_noise, 3)
        return dev


class Sim:
    def __init__(self, args):
        self.chip = args.chip
        self.lock = threading.Condition()
        self.scene = Scene(args.seed)
        self.regs = bytearray(NREGS)
        self.regs[WIA] = 0x48
        self.asa = [128, 128, 128]
        self.layout = [2, 1, 1]
        self.orient_flag = 0
        self.delay_ms = 125
        self.accel_text = None
        self.accel_unterminated = False
        self.selftest_field = list(CHIPS[self.chip]["selftest"])
        self.measure_ms = 1.0
        self.data_timeout_ms = 100.0
        self.pending = None        # (ready time, 8 bytes, truth)
        self.active = False        # the sensor's users have it open
        self.suspends = 0
        self.faults = []
        self.records = []
        self.record_file = open(args.record, "a") if args.record else None
        self.waiting = {}          # request name -> number of callers blocked
        self.sessions = {}
        self.next_session = 1
        self.stopping = False
        self.key_path = None
        self.holds = []            # held windows of the headings script

    # -- scene and chip values -------------------------------------------------
    def set(self, m):
        """Keys: asa [x,y,z], layout [kind,first,second], orient_flag, delay_ms,
        accel_text (str or null), accel_unterminated, selftest_field [x,y,z],
        regs {addr: value}, orientation [az,pitch,roll] or script
        [[t,az,pitch,roll],...], offset [x,y,z] µT, noise, accel_noise,
        field [horizontal, vertical] µT, measure_ms, data_timeout_ms."""
        with self.lock:
            if "asa" in m:
                self.asa = [int(v) & 0xFF for v in m["asa"]]
            if "layout" in m:
                self.layout = [int(v) for v in m["layout"]]
            if "orient_flag" in m:
                self.orient_flag = int(m["orient_flag"])
            if "delay_ms" in m:
                self.delay_ms = int(m["delay_ms"])
            if "accel_text" in m:
                self.accel_text = m["accel_text"]
            if "accel_unterminated" in m:
                self.accel_unterminated = bool(m["accel_unterminated"])
            if "selftest_field" in m:
                self.selftest_field = [int(v) for v in m["selftest_field"]]
            for a, v in m.get("regs", {}).items():
                self.regs[int(a, 0)] = int(v) & 0xFF
            if "orientation" in m:
                self.scene.keys = [(0.0,) + tuple(float(v) for v in m["orientation"])]
                self.scene.t0 = time.monotonic()
            if "script" in m:
                self.scene.keys = [tuple(float(v) for v in k) for k in m["script"]]
                self.scene.t0 = time.monotonic()
            if "offset" in m:
                self.scene.offset = np.array([float(v) for v in m["offset"]])
            if "noise" in m:
                self.scene.noise = float(m["noise"])
            if "accel_noise" in m:
                self.scene.accel_noise = float(m["accel_noise"])
            if "field" in m:
                self.scene.field_h, self.scene.field_v = (float(v) for v in m["field"])
            if "measure_ms" in m:
                self.measure_ms = float(m["measure_ms"])
            if "data_timeout_ms" in m:
                self.data_timeout_ms = float(m["data_timeout_ms"])

    def add_fault(self, m):
        req = m["request"]
        if isinstance(req, str):
            code = req if req.endswith(".open") else CODES[req]
        else:
            code = int(req)
        with self.lock:
            self.faults.append({"code": code, "skip": int(m.get("skip", 0)),
                                "count": int(m.get("count", -1)),
                                "errno": int(m.get("errno", errno_mod.EIO)),
                                "delay_ms": float(m.get("delay_ms", 0))})

    def take_fault(self, code):
        for f in self.faults:
            if f["code"] != code or f["count"] == 0:
                continue
            if f["skip"] > 0:
                f["skip"] -= 1
                return None
            if f["count"] > 0:
                f["count"] -= 1
            if f["delay_ms"] > 0:
                # A slow request: answered normally once the delay is over;
                # its caller counts as blocked in it meanwhile.
                name = REQUESTS.get(code, str(code))
                self.waiting[name] = self.waiting.get(name, 0) + 1
                self.lock.notify_all()
                end = time.monotonic() + f["delay_ms"] / 1000.0
                while time.monotonic() < end:
                    self.lock.wait(end - time.monotonic())
                self.waiting[name] -= 1
                return None
            return f["errno"]
        return None

    def record(self, entry):
        entry["index"] = len(self.records)
        entry["time"] = round(time.monotonic() - self.scene.t0, 6)
        self.records.append(entry)
        if self.record_file:
            self.record_file.write(json.dumps(entry) + "\n")
            self.record_file.flush()

    # -- chip model ---------------------------------------------------------
    def chip_pattern(self):
        kind, first = self.layout[0], self.layout[1]
        if self.chip == "7163":
            p = first if kind == 2 else 0
        else:
            p = first if kind == 2 else ((first + 3) % 8) + 1
        return PATTERNS.get(p, PATTERNS[1])

    def counts(self, field_ut, sixteen):
        """Raw chip counts and the overflow flag for a device-frame field."""
        c = CHIPS[self.chip]
        # The daemon turns the chip's vector into device axes with the pattern;
        # the chip therefore sees the pattern's inverse (its transpose).
        chip_vec = np.array(self.chip_pattern()).T @ field_ut
        if self.chip == "7163":
            unit, lim = (c["ut16"], c["range16"]) if sixteen else (c["ut14"], c["range14"])
        else:
            unit, lim = c["ut"], c["range"]
        raw = []
        over = False
        for i in range(3):
            sens = (self.asa[i] + 128) / 256.0
            v = int(round(chip_vec[i] / unit / sens))
            if abs(v) > lim:
                over = True
                v = max(-lim, min(lim, v))
            raw.append(v)
        return raw, over

    def trigger(self, mode_byte):
        mode = mode_byte & 0x0F
        sixteen = self.chip == "7163" and (mode_byte & 0x10) != 0
        orient = self.scene.orientation()
        truth = {"azimuth": orient[0], "pitch": orient[1], "roll": orient[2]}
        field = self.scene.field(orient)
        raw, over = self.counts(field, sixteen)
        if self.regs[ASTC] & 0x40:
            st = []
            for i in range(3):
                v = self.selftest_field[i]
                if self.chip == "7163" and not sixteen:
                    v = int(v / 4)
                sens = 1 + (self.asa[i] - 128) / 256.0
                st.append(int(round(v / sens)))
            raw = st if mode == 8 else [raw[i] + st[i] for i in range(3)]
        truth["field_ut"] = [round(float(v), 4) for v in field]
        st2 = (0x10 if sixteen else 0) | (0x08 if over else 0)
        data = bytearray([1])
        for v in raw:
            data += struct.pack("<h", v)
        data.append(st2)
        self.pending = (time.monotonic() + self.measure_ms / 1000.0, bytes(data), truth)

    def set_mode(self, mode_byte):
        self.regs[CNTL] = mode_byte
        if mode_byte & 0x0F in (1, 8):
            self.trigger(mode_byte)
        else:
            self.pending = None

    def read_reg(self, a):
        if ASAX <= a <= ASAX + 2:
            return self.asa[a - ASAX] if self.regs[CNTL] & 0x0F == 0x0F else 0
        return self.regs[a] if a < NREGS else 0

    def reset(self):
        self.regs = bytearray(NREGS)
        self.regs[WIA] = 0x48
        self.pending = None

    # -- request handling ---------------------------------------------------
    def accel_bytes(self):
        if self.accel_text is not None:
            text = self.accel_text.encode()
        else:
            g = self.scene.gravity(self.scene.orientation())
            vals = [int(round(v * 9800)) & 0xFFFFFFFF for v in g]
            text = ("%x %x %x" % tuple(vals)).encode()
        if self.accel_unterminated:
            return (text * 64)[:64] if text else b"x" * 64
        return text[:63].ljust(64, b"\0")

    def wait_for(self, name, cond, conn, timeout=None):
        """Blocks until cond() holds; False when the caller went away."""
        self.waiting[name] = self.waiting.get(name, 0) + 1
        self.lock.notify_all()
        end = None if timeout is None else time.monotonic() + timeout
        try:
            while not cond():
                if self.stopping:
                    return False
                if end is not None and time.monotonic() >= end:
                    return False
                self.lock.wait(0.02)
                r, _, _ = select.select([conn], [], [], 0)
                if r:
                    try:
                        if not conn.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT):
                            return False
                    except BlockingIOError:
                        pass
            return True
        finally:
            self.waiting[name] -= 1

    def ioctl(self, device, code, inb, out_n, conn):
        name = REQUESTS.get(code, "0x%08X" % code)
        entry = {"device": device, "request": name, "code": "0x%08X" % code,
                 "in": inb.hex(), "out_n": out_n}
        with self.lock:
            out, res, err = self.serve(device, code, name, inb, out_n, entry, conn)
            entry.update({"result": res, "errno": err, "out": out.hex()})
            self.record(entry)
            self.lock.notify_all()
        return res, err, out

    def serve(self, device, code, name, inb, out_n, entry, conn):
        if device == "msensor" and code == CODES["GSENSOR_REQ_READ_XYZ"] or \
                device == "gsensor" and code != CODES["GSENSOR_REQ_READ_XYZ"] or \
                code not in REQUESTS:
            return b"", -1, errno_mod.ENOTTY
        fault = self.take_fault(code)
        if fault is not None:
            entry["injected"] = True
            return b"", -1, fault
        if name == "MSENSOR_REQ_WRITE":
            n = inb[0] - 1
            addr = inb[1]
            if n < 1 or n > 14:
                return b"", -1, errno_mod.EINVAL
            for i in range(n):
                a = addr + i
                if a == CNTL:
                    self.set_mode(inb[2 + i])
                elif a in (CNTL2, ASTC, I2CDIS):
                    self.regs[a] = inb[2 + i]
                    if a == CNTL2 and inb[2 + i] & 1:
                        self.reset()
            entry["registers"] = {"address": addr, "data": list(inb[2:2 + n])}
            return b"", 0, 0
        if name == "MSENSOR_REQ_READ":
            n, addr = inb[0], inb[1]
            if n < 1 or n > 15:
                return b"", -1, errno_mod.EINVAL
            buf = bytearray(inb)
            for i in range(n):
                buf[1 + i] = self.read_reg(addr + i)
            entry["registers"] = {"address": addr, "data": list(buf[1:1 + n])}
            return bytes(buf[:out_n]), 0, 0
        if name == "MSENSOR_REQ_RESET":
            self.reset()
            return b"", 0, 0
        if name == "MSENSOR_REQ_SET_MODE":
            self.set_mode(inb[0])
            entry["mode"] = inb[0]
            return b"", 0, 0
        if name == "MSENSOR_REQ_GET_DATA":
            if self.pending is None:
                self.wait_for(name, lambda: self.pending is not None, conn,
                              self.data_timeout_ms / 1000.0)
            if self.pending is None:
                return b"\0" * out_n, -1, errno_mod.EIO
            ready, data, truth = self.pending
            while time.monotonic() < ready:
                self.lock.wait(ready - time.monotonic())
            self.pending = None
            self.regs[ST1:ST2 + 1] = data
            entry["truth"] = truth
            # Reading the data ends the single measurement: the chip powers
            # down and its data registers read back empty.
            self.regs[CNTL] = 0
            self.regs[ST1:ST2 + 1] = bytes(8)
            return data[:out_n], 0, 0
        if name == "MSENSOR_REQ_SET_RESULT":
            vals = list(struct.unpack("<12h", inb[:24]))
            entry["values"] = vals
            orient = self.scene.orientation()
            entry["attitude"] = dict(zip(("azimuth", "pitch", "roll"), orient))
            entry["truth"] = dict(zip(("yaw", "pitch", "roll"), reported_angles(*orient)))
            return b"", 0, 0
        if name == "MSENSOR_REQ_WAIT_OPEN":
            ok = self.wait_for(name, lambda: self.active or self.suspends > 0, conn)
            if not ok:
                return b"", -1, errno_mod.EINTR
            if self.active:
                return struct.pack("<i", 1), 0, 0
            self.suspends -= 1
            return struct.pack("<i", 0), 0, 0
        if name == "MSENSOR_REQ_WAIT_CLOSE":
            ok = self.wait_for(name, lambda: not self.active, conn)
            if not ok:
                return b"", -1, errno_mod.EINTR
            return struct.pack("<i", 0), 0, 0
        if name == "MSENSOR_REQ_GET_ORIENT_FLAG":
            return struct.pack("<i", self.orient_flag), 0, 0
        if name == "MSENSOR_REQ_GET_DELAY":
            return struct.pack("<h", self.delay_ms), 0, 0
        if name == "MSENSOR_REQ_SELFTEST_RESULT":
            entry["value"] = struct.unpack("<h", inb[:2])[0]
            return b"", 0, 0
        if name == "ECS_IOCTL_GET_LAYOUT":
            return struct.pack("<3i", *self.layout), 0, 0
        if name == "GSENSOR_REQ_READ_XYZ":
            return self.accel_bytes()[:out_n], 0, 0
        return b"", -1, errno_mod.ENOTTY

    def key(self, m):
        """Writes key records (16 bytes: time, type 1, code, value) into the
        input device's FIFO; without "value" a press and a release."""
        values = [int(m["value"])] if "value" in m else [1, 0]
        try:
            fd = os.open(self.key_path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            return {"ok": False, "error": "no reader on the key device (%s)" % e.strerror}
        try:
            now = time.time()
            for v in values:
                os.write(fd, struct.pack("<IIHHi", int(now), int(now % 1 * 1e6), 1, int(m["code"]), v))
        finally:
            os.close(fd)
        with self.lock:
            self.record({"device": "input", "request": "key", "code": int(m["code"]), "values": values})
        return {"ok": True}

    def headings(self, m):
        keys, holds = headings_script(float(m.get("calibration", 40)), float(m.get("hold", 3)),
                                      [float(p) for p in m.get("pitches", [-30, 0, 30])],
                                      float(m.get("step", 10)), m.get("count"))
        with self.lock:
            self.scene.keys = [tuple(float(v) for v in k) for k in keys]
            self.scene.t0 = time.monotonic()
            self.holds = holds
        return {"ok": True, "holds": len(holds), "end": keys[-1][0]}

    def heading_errors(self):
        """For each held heading, the last report inside the hold: the
        reported yaw against the truth ("reported"), the yaw that the reported
        magnetic and acceleration vectors give before any smoothing of the
        angle ("vectors"), how far the smoothing has left the reported yaw
        from the vectors' ("smoothing"), and the distance of the reported
        magnetic vector from the true field without the hard iron, in uT
        ("field_ut"). Holds without a report are counted as missing."""
        with self.lock:
            results = [r for r in self.records if r.get("request") == "MSENSOR_REQ_SET_RESULT"]
            holds = list(self.holds)
            world = np.array([0.0, self.scene.field_h, -self.scene.field_v])
        rows, missing, i = [], 0, 0
        for h in holds:
            last = None
            while i < len(results) and results[i]["time"] <= h["to"]:
                if results[i]["time"] >= h["from"]:
                    last = results[i]
                i += 1
            if last is None:
                missing += 1
                continue
            v = last["values"]
            att = last["attitude"]
            # Device axes of the reported acceleration: QM7163 keeps the
            # driver's, QM7175 reports (-y, x, -z).
            a = v[6:9] if self.chip == "7163" else [v[7], -v[6], -v[8]]
            true_field = device_to_world(att["azimuth"], att["pitch"], att["roll"]).T @ world
            from_vectors = heading_from_vectors(v[9:12], a)
            rows.append({"azimuth": h["azimuth"], "pitch": h["pitch"], "time": last["time"],
                         "level": v[4],
                         "reported": angle_error(v[0] / 64.0, last["truth"]["yaw"]),
                         "vectors": angle_error(from_vectors, last["truth"]["yaw"]),
                         "smoothing": angle_error(v[0] / 64.0, from_vectors),
                         "field_ut": float(np.linalg.norm(np.array(v[9:12]) * 0.06 - true_field))})
        out = {"ok": True, "holds": rows, "missing": missing}
        for what in ("reported", "vectors", "smoothing", "field_ut"):
            out[what] = summary([r[what] for r in rows])
            out[what]["by_pitch"] = {str(p): summary([r[what] for r in rows if r["pitch"] == p])
                                     for p in sorted(set(r["pitch"] for r in rows))}
        return out

    def state(self):
        with self.lock:
            return {"regs": list(self.regs), "mode": self.regs[CNTL],
                    "astc": self.regs[ASTC], "active": self.active,
                    "waiting": {k: v for k, v in self.waiting.items() if v > 0},
                    "sessions": len(self.sessions), "records": len(self.records),
                    "orientation": list(self.scene.orientation())}


def recv_exact(conn, n):
    buf = b""
    while len(buf) < n:
        chunk = conn.recv(n - len(buf))
        if not chunk:
            raise ConnectionError
        buf += chunk
    return buf


def reply(conn, result, err, data=b""):
    conn.sendall(struct.pack("<iiI", result, err, len(data)) + data)


def serve_device(sim, device, conn):
    session = None
    primary = False
    try:
        while True:
            op = struct.unpack("<I", recv_exact(conn, 4))[0]
            if op == 1:
                flags, n = struct.unpack("<II", recv_exact(conn, 8))
                path = recv_exact(conn, n).decode(errors="replace")
                with sim.lock:
                    fault = sim.take_fault(device + ".open")
                    if fault is not None:
                        sim.record({"device": device, "request": "open", "path": path,
                                    "flags": flags, "errno": fault})
                        reply(conn, -1, fault)
                        continue
                    session = sim.next_session
                    sim.next_session += 1
                    sim.sessions[session] = device
                    primary = True
                    sim.record({"device": device, "request": "open", "path": path,
                                "flags": flags, "session": session})
                reply(conn, 0, 0, struct.pack("<I", session))
            elif op == 2:
                s = struct.unpack("<I", recv_exact(conn, 4))[0]
                with sim.lock:
                    ok = sim.sessions.get(s) == device
                if ok:
                    session = s
                    reply(conn, 0, 0)
                else:
                    reply(conn, -1, errno_mod.EBADF)
            elif op == 3:
                code, in_n, out_n = struct.unpack("<III", recv_exact(conn, 12))
                inb = recv_exact(conn, in_n) if in_n else b""
                if session is None:
                    reply(conn, -1, errno_mod.EBADF)
                    continue
                res, err, out = sim.ioctl(device, code, inb, out_n, conn)
                reply(conn, res, err, out)
            else:
                return
    except (ConnectionError, OSError, struct.error):
        pass
    finally:
        conn.close()
        if primary:
            with sim.lock:
                sim.sessions.pop(session, None)
                sim.record({"device": device, "request": "close", "session": session})
                sim.lock.notify_all()


def serve_control(sim, conn, server_stop):
    f = conn.makefile("rwb")
    try:
        for line in f:
            try:
                m = json.loads(line)
                cmd = m.get("cmd")
                out = {"ok": True}
                if cmd == "ping":
                    pass
                elif cmd == "open":
                    with sim.lock:
                        sim.active = True
                        sim.lock.notify_all()
                elif cmd == "close":
                    with sim.lock:
                        sim.active = False
                        sim.lock.notify_all()
                elif cmd == "suspend":
                    with sim.lock:
                        sim.suspends += 1
                        sim.lock.notify_all()
                elif cmd == "set":
                    sim.set(m)
                elif cmd == "fail":
                    sim.add_fault(m)
                elif cmd == "key":
                    out = sim.key(m)
                elif cmd == "clear_faults":
                    with sim.lock:
                        sim.faults = []
                elif cmd == "state":
                    out["state"] = sim.state()
                elif cmd == "headings":
                    out = sim.headings(m)
                elif cmd == "heading_errors":
                    out = sim.heading_errors()
                elif cmd == "records":
                    with sim.lock:
                        recs = sim.records[int(m.get("since", 0)):]
                    if "request" in m:
                        recs = [r for r in recs if r.get("request") == m["request"]]
                    out["records"] = recs
                elif cmd == "wait":
                    name = m["request"]
                    with sim.lock:
                        out["ok"] = sim.lock.wait_for(lambda: sim.waiting.get(name, 0) > 0,
                                                      float(m.get("timeout", 10)))
                elif cmd == "shutdown":
                    server_stop()
                    f.write((json.dumps(out) + "\n").encode())
                    f.flush()
                    return
                else:
                    out = {"ok": False, "error": "unknown command"}
            except (ValueError, KeyError, TypeError) as e:
                out = {"ok": False, "error": str(e)}
            f.write((json.dumps(out) + "\n").encode())
            f.flush()
    except (ConnectionError, OSError):
        pass
    finally:
        conn.close()


def listen(path):
    if os.path.lexists(path):
        os.unlink(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.listen(16)
    return s


def run(args):
    root = args.root or os.environ.get("ANDROIDHOST_ROOT")
    if not root:
        sys.exit("sensorsim: give --root or set ANDROIDHOST_ROOT")
    sim = Sim(args)
    if args.config:
        with open(args.config) as cf:
            sim.set(json.load(cf))
    listeners = {}
    for dev in args.devices.split(","):
        if dev:
            listeners[listen(os.path.join(root, "dev", dev))] = dev
    # The key device: a FIFO the daemon reads 16-byte key records from.
    sim.key_path = os.path.join(root, "dev", "input", "event0")
    os.makedirs(os.path.dirname(sim.key_path), exist_ok=True)
    if not os.path.exists(sim.key_path):
        os.mkfifo(sim.key_path)
    control_path = args.control or os.path.join(root, "sensorsim.ctl")
    control = listen(control_path)
    stop = threading.Event()

    def server_stop():
        stop.set()
        with sim.lock:
            sim.stopping = True
            sim.lock.notify_all()

    signal.signal(signal.SIGTERM, lambda *_: server_stop())
    signal.signal(signal.SIGINT, lambda *_: server_stop())
    print("sensorsim: chip QM%s ready, control %s" % (sim.chip, control_path), flush=True)
    socks = list(listeners) + [control]
    while not stop.is_set():
        try:
            r, _, _ = select.select(socks, [], [], 0.1)
        except InterruptedError:
            continue
        for s in r:
            conn, _ = s.accept()
            if s is control:
                target, a = serve_control, (sim, conn, server_stop)
            else:
                target, a = serve_device, (sim, listeners[s], conn)
            threading.Thread(target=target, args=a, daemon=True).start()
    for s in socks:
        path = s.getsockname()
        s.close()
        try:
            os.unlink(path)
        except OSError:
            pass


def reference_cases(args):
    """Device-frame field and acceleration, in the daemon's units (0.06 uT and
    720 per g), for a grid of attitudes; the attitude is the truth the
    direction calculation has to give back."""
    scene = Scene(1)
    total = args.field
    scene.field_h = total * math.cos(math.radians(args.inclination))
    scene.field_v = total * math.sin(math.radians(args.inclination))
    cases = []
    for yaw in range(0, 360, args.yaw_step):
        for pitch in range(-80, 81, args.tilt_step):
            for roll in range(-170, 171, args.tilt_step):
                orient = (float(yaw), float(pitch), float(roll))
                h = scene.field(orient) / 0.06
                g = scene.gravity(orient) * 720.0
                cases.append({"attitude": list(orient),
                              "truth": list(reported_angles(*orient)),
                              "h": [int(round(v)) for v in h],
                              "a": [int(round(v)) for v in g]})
    json.dump({"cases": cases}, sys.stdout)


def control_client(args):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(args.control)
    f = s.makefile("rwb")
    for c in args.commands:
        f.write((c if c.startswith("{") else json.dumps({"cmd": c})).encode() + b"\n")
        f.flush()
        print(f.readline().decode().rstrip())


def headings_run(args):
    """Runs one daemon against a simulator of its own, in a scratch root,
    through the headings script, and prints the errors of every held
    heading's last report with their medians and worst cases."""
    import shutil
    import subprocess
    import tempfile
    root = tempfile.mkdtemp(prefix="sensorsim-headings.")
    sim = daemon = None
    try:
        os.makedirs(os.path.join(root, "data", "misc", "qmvd"))
        control = os.path.join(root, "sensorsim.ctl")
        sim = subprocess.Popen([sys.executable, os.path.abspath(__file__), "run", "--root", root,
                                "--chip", args.chip, "--seed", str(args.seed)], stdout=subprocess.DEVNULL)
        sock = None
        for _ in range(1000):
            try:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.connect(control)
                break
            except OSError:
                sock.close()
                sock = None
                time.sleep(0.01)
        if sock is None:
            sys.exit("sensorsim: the simulator did not come up")
        f = sock.makefile("rwb")

        def ctl(m):
            f.write((json.dumps(m) + "\n").encode())
            f.flush()
            return json.loads(f.readline())

        ctl({"cmd": "set", "orient_flag": 1, "delay_ms": args.delay_ms, "measure_ms": 0.5,
             "offset": [float(v) for v in args.offset.split(",")], "noise": args.noise})
        env = dict(os.environ, ANDROIDHOST_ROOT=root, ANDROIDHOST_LOG=os.path.join(root, "log.txt"))
        daemon = subprocess.Popen([args.daemon], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not ctl({"cmd": "wait", "request": "MSENSOR_REQ_WAIT_OPEN", "timeout": 20})["ok"]:
            sys.exit("sensorsim: the daemon did not wait for the sensor")
        end = ctl({"cmd": "headings", "calibration": args.calibration, "hold": args.hold, "step": args.step,
                   "count": args.count, "pitches": [float(v) for v in args.pitches.split(",")]})["end"]
        ctl({"cmd": "open"})
        deadline = time.monotonic() + end + 30
        while time.monotonic() < deadline:
            n = ctl({"cmd": "state"})["state"]["records"]
            recs = ctl({"cmd": "records", "since": max(0, n - 8)})["records"]
            if recs and recs[-1]["time"] > end:
                break
            time.sleep(0.2)
        out = ctl({"cmd": "heading_errors"})
        if not out.get("ok"):
            sys.exit("sensorsim: %s" % out.get("error"))
        ctl({"cmd": "close"})
        ctl({"cmd": "wait", "request": "MSENSOR_REQ_WAIT_OPEN", "timeout": 10})
        ctl({"cmd": "shutdown"})
    finally:
        for p in (daemon, sim):
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(root, ignore_errors=True)
    if args.json:
        json.dump(out, sys.stdout, indent=1)
        print()
        return
    print("%s, delay %d ms, offset %s uT, noise %.2f uT, %d holds of %.1f s (%d without a report)" % (
        os.path.basename(args.daemon), args.delay_ms, args.offset, args.noise, len(out["holds"]), args.hold,
        out["missing"]))
    for what, unit in (("reported", "deg"), ("vectors", "deg"), ("smoothing", "deg"), ("field_ut", "uT")):
        pitches = ", ".join("%s: %.2f / %.2f" % (p, v["median"], v["worst"])
                            for p, v in out[what]["by_pitch"].items() if v["n"])
        print("  %-9s median %.2f worst %.2f %s  (by pitch, median / worst: %s)" % (
            what, out[what].get("median", float("nan")), out[what].get("worst", float("nan")), unit, pitches))


def main():
    p = argparse.ArgumentParser(description="compass sensor driver simulator")
    sub = p.add_subparsers(dest="mode")
    r = sub.add_parser("run", help="serve the devices (default)")
    r.add_argument("--root", help="host root (default $ANDROIDHOST_ROOT)")
    r.add_argument("--chip", choices=sorted(CHIPS), default="7163")
    r.add_argument("--devices", default="msensor,gsensor",
                   help="comma list of devices to serve")
    r.add_argument("--control", help="control socket path (default <root>/sensorsim.ctl)")
    r.add_argument("--record", help="append every request as a JSON line here")
    r.add_argument("--config", help="JSON file of initial 'set' values")
    r.add_argument("--seed", type=int, default=1)
    c = sub.add_parser("ctl", help="send control commands")
    c.add_argument("control")
    c.add_argument("commands", nargs="+")
    f = sub.add_parser("reference", help="attitude grid with its field and gravity as JSON")
    f.add_argument("--field", type=float, default=50.0, help="total field, uT")
    f.add_argument("--inclination", type=float, default=60.0, help="degrees below the horizon")
    f.add_argument("--yaw-step", type=int, default=10)
    f.add_argument("--tilt-step", type=int, default=10)
    h = sub.add_parser("headings", help="a daemon's heading errors over the headings script")
    h.add_argument("--daemon", required=True, help="path of qmvd7163 or qmvd7175")
    h.add_argument("--chip", choices=sorted(CHIPS), required=True)
    h.add_argument("--delay-ms", type=int, default=125)
    h.add_argument("--offset", default="110,-130,95", help="hard iron, uT (default about 4 times the field)")
    h.add_argument("--noise", type=float, default=0.3, help="uT per axis")
    h.add_argument("--calibration", type=float, default=40, help="seconds of tumbling first")
    h.add_argument("--hold", type=float, default=3, help="seconds each heading is held")
    h.add_argument("--step", type=float, default=10, help="degrees between headings")
    h.add_argument("--count", type=int, help="headings per pitch (default: the whole circle)")
    h.add_argument("--pitches", default="-30,0,30")
    h.add_argument("--seed", type=int, default=1)
    h.add_argument("--json", action="store_true", help="print every hold as JSON")
    argv = sys.argv[1:]
    if not argv or argv[0] not in ("run", "ctl", "reference", "headings", "-h", "--help"):
        argv = ["run"] + argv
    args = p.parse_args(argv)
    if args.mode == "ctl":
        control_client(args)
    elif args.mode == "reference":
        reference_cases(args)
    elif args.mode == "headings":
        headings_run(args)
    else:
        run(args)


if __name__ == "__main__":
    main()
