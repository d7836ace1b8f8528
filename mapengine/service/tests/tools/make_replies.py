#!/usr/bin/python3
"""The generated part of the reply corpus: POI lists, car and foot routes and
bus plans shaped like the service's, UTF-8 as the service sends them, with
fixed seeds; and beside each reply the records the parser must give, as
tables of GBK texts (hex, converted by iconv) and numbers. The instruction
texts in the tables are built here, independently of the C++ builders.

    make_replies.py DIR           write the replies and tables into DIR
    make_replies.py --check DIR   rebuild and compare with DIR's files
"""
import os
import random
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "map", "tests", "tools"))
from make_references import abs_block, corner, delta_block  # noqa: E402  the geometry-string encoder

# Characters on which glibc's GBK and the engine's table agree (common
# characters of GB 2312), and a few whose second GBK byte is a backslash.
HAN = "中关村大街西单北京海淀东城朝阳区路口广场商场饭店酒店咖啡餐厅银行公园学校医院超市书店花园小区大厦"
BACKSLASH_SECOND = bytes([0xD5, 0x5C, 0xCC, 0x5C, 0xC5, 0x5C]).decode("gbk")


def to_gbk(texts):
    """Every text through iconv at once; returns the GBK bytes of each."""
    joined = "\n".join(texts).encode("utf-8")
    out = subprocess.run(["iconv", "-f", "UTF-8", "-t", "GBK"], input=joined, stdout=subprocess.PIPE, check=True).stdout
    parts = out.split(b"\n")
    assert len(parts) == len(texts)
    return parts


class Table:
    """Rows of tokens; texts are collected first and written as GBK hex."""

    def __init__(self):
        self.rows = []
        self.texts = []

    def text(self, s):
        self.texts.append(s)
        return ("T", len(self.texts) - 1)

    def row(self, *tokens):
        self.rows.append(tokens)

    def render(self):
        gbk = to_gbk(self.texts) if self.texts else []
        lines = []
        for r in self.rows:
            toks = []
            for t in r:
                if isinstance(t, tuple):
                    toks.append(gbk[t[1]].hex() or "-")
                else:
                    toks.append(str(t))
            lines.append(" ".join(toks))
        return "\n".join(lines) + "\n"


def han(rnd, lo, hi):
    s = "".join(rnd.choice(HAN) for _ in range(rnd.randint(lo, hi)))
    if rnd.random() < 0.15:
        s += BACKSLASH_SECOND[rnd.randrange(3)]
    return s


def jstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def jobj(pairs):
    return "{" + ",".join(jstr(k) + ":" + v for k, v in pairs) + "}"


def point_text(x, y):
    return "." + abs_block(x, y) + ";"


def line_text(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    body = "-" + abs_block(*points[0])
    for a, b in zip(points, points[1:]):
        body += delta_block(b[0] - a[0], b[1] - a[1])
    return corner(min(xs), min(ys)) + "|" + corner(max(xs), max(ys)) + "|" + body + ";"


def dedupe(addr):
    kept = []
    for part in addr.split(";"):
        if not kept or part != kept[-1]:
            kept.append(part)
    return ";".join(kept)


# ---------------------------------------------------------------- POI lists

def poi_list(seed, count):
    rnd = random.Random(seed)
    tab = Table()
    wd = han(rnd, 2, 3)
    total = count + rnd.randrange(100)
    pois = []
    for i in range(count):
        x, y = rnd.randrange(1200000000, 1400000000), rnd.randrange(200000000, 600000000)
        name = han(rnd, 2, 8)
        uid = "%024x" % rnd.getrandbits(96)
        ptype = rnd.randrange(0, 6)
        parts = [han(rnd, 2, 4) for _ in range(rnd.randint(1, 3))]
        addr = ";".join(p for p in parts for _ in range(rnd.randint(1, 2)))
        tel = "010-%08d" % rnd.randrange(10 ** 8)
        if rnd.random() < 0.3:
            tel += "转" + str(rnd.randrange(1000))
        pairs = [("geo", jstr(point_text(x, y))), ("poiType", str(ptype)), ("name", jstr(name)), ("uid", jstr(uid))]
        dis = -1
        if rnd.random() < 0.7:
            dis = rnd.randrange(0, 20000)
            pairs.append(("dis", str(dis)))
        detail = rnd.randrange(2)
        pairs += [("addr", jstr(addr)), ("tel", jstr(tel)), ("detail", str(detail))]
        pois.append(jobj(pairs))
        tab.row("poi", i, tab.text(name), uid, ptype, ptype if 1 <= ptype <= 4 else 0, dis,
                tab.text(dedupe(addr)), tab.text(tel.split("转")[0]), detail, x, y)
    reply = jobj([("result", jobj([("type", "11"), ("error", "0"), ("total", str(total)), ("op_gel", "0"), ("wd", jstr(wd))])),
                  ("psrs", jobj([("SENum", "0"), ("SEResult", "[]")])),
                  ("suggest_query", "[]"),
                  ("content", "[" + ",\n".join(pois) + "]")])
    tab.rows.insert(0, ("rst", total, count, 0, tab.text(wd)))
    return reply + "\n", tab


# ---------------------------------------------------------------- car and foot

TURN = ["", "直行", "稍向右转", "右前方转弯", "右转", "稍向右后转弯", "右后方转弯", "调头", "左后方转弯", "稍向左后转弯", "左转",
        "左前方转弯", "稍向左转", "正北方向", "东北方向", "正东方向", "东南方向", "正南方向", "西南方向", "正西方向", "西北方向"]
ROAD = ["", "环岛", "无属性道路", "主路", "高速连接路", "交叉点内路段", "连接道路", "停车场内部道路", "服务区内部道路", "桥", "步行街",
        "辅路", "匝道", "全封闭道路", "未定义交通区域", "POI连接路", "隧道", "步行道", "公交专用道", "提前右转道"]
ACTION = {1: "从起点出发", 2: "到达终点", 3: "到达途经点", 4: "行驶", 5: "到达终点(在左侧)", 6: "到达终点(在右侧)"}
BLACK = '<font color="#000000">'
END_MARKED = {2: "到达" + BLACK + "终点</font>",
              5: "到达" + BLACK + "终点</font>(在" + BLACK + "左侧</font>)",
              6: "到达" + BLACK + "终点</font>(在" + BLACK + "右侧</font>)"}


def dis_text(m):
    if m >= 1000:
        f = struct.unpack("f", struct.pack("f", m))[0] / struct.unpack("f", struct.pack("f", 1000.0))[0]
        return "%.1f公里" % struct.unpack("f", struct.pack("f", f))[0]
    if m > 0:
        return "%d米" % (10 if m <= 10 else (m + 5) // 10 * 10)
    return ""


def step_name(s):
    if s["n"]:
        return s["n"]
    return ROAD[s["t"]] if s["t"] in (1, 9, 12, 16) else ""


def car_texts(kps, steps):
    """Key point texts (plain, second, marked) and step texts (plain, marked)."""
    kt = [("", "", "")] * len(kps)
    st = [("", "")] * len(steps)
    i = 0
    while i < len(kps):
        if i < len(steps) and steps[i]["d"] == 0:
            k = kps[i]
            if k["rt"] == 1:
                t = "从起点向" + TURN[k["tt"]] + "出发"
                kt[i] = (t, t, "从" + BLACK + "起点</font>向" + TURN[k["tt"]] + "出发")
                if i != len(kps) - 1:
                    i += 1
            elif k["rt"] in (2, 5, 6):
                a = ACTION[k["rt"]]
                kt[i] = (a, a, END_MARKED[k["rt"]])
                return kt, st
        k = kps[i]
        ki = i
        step = steps[i]
        r = step_name(step)
        i += 1
        road, road_m = ("沿" + r, "沿" + BLACK + r + "</font>") if r else ("", "")
        d = ACTION.get(k["rt"], "") + dis_text(step["d"]) + ","
        st[ki] = (road + d, road_m + d)
        t = TURN[k["tt"]]
        m = BLACK + t + "</font>"
        s = t
        if i < len(steps):
            n = steps[i]
            if n["d"] > 0:
                q = step_name(n)
                if q:
                    onto = not n["n"] and n["t"] in (9, 12)
                    t += ("上" if onto else "进入") + q
                    m += ("上" if onto else "进入") + BLACK + q + "</font>"
                s = t + " - " + dis_text(n["d"])
            elif i < len(kps) and kps[i]["rt"] in (2, 5, 6):
                t += ACTION[kps[i]["rt"]]
                m += END_MARKED[kps[i]["rt"]]
                s = t
        kt[ki] = (t, s, m)
    return kt, st


def car_route(seed, n):
    rnd = random.Random(seed)
    tab = Table()
    kps, steps, lines = [], [], []
    x, y = rnd.randrange(1290000000, 1300000000), rnd.randrange(480000000, 490000000)
    for i in range(n):
        rt = 1 if i == 0 else 2 if i == n - 1 else rnd.choice([4, 4, 4, 3])
        kps.append({"a": rnd.randrange(360), "rt": rt, "tt": rnd.randrange(1, 21)})
        name = "" if rnd.random() < 0.4 else han(rnd, 2, 5)
        d = 0 if i in (0, n - 1) else rnd.randrange(1, 6000)
        pts = [(x, y)]
        for _ in range(rnd.randrange(1, 6)):
            x, y = x + rnd.randrange(-3000, 3001), y + rnd.randrange(-3000, 3001)
            pts.append((x, y))
        steps.append({"n": name, "t": rnd.choice([0, 1, 3, 9, 12, 16, 6]), "d": d})
        lines.append(pts)
    kps_j = [jobj([("a", str(k["a"])), ("pt", jstr(point_text(*lines[i][0]))), ("rt", str(k["rt"])), ("tt", str(k["tt"]))])
             for i, k in enumerate(kps)]
    rss_j = [jobj([("n", jstr(s["n"])), ("t", str(s["t"])), ("d", str(s["d"])), ("g", jstr(line_text(lines[i])))])
             for i, s in enumerate(steps)]
    reply = jobj([("result", jobj([("type", "20"), ("total", "1"), ("sy", "2")])),
                  ("content", jobj([("dis", str(sum(s["d"] for s in steps))), ("time", "600"),
                                    ("kps", "[" + ",\n".join(kps_j) + "]"), ("rss", "[" + ",\n".join(rss_j) + "]")]))])
    kt, st = car_texts(kps, steps)
    for i, k in enumerate(kps):
        tab.row("kp", i, k["rt"], k["tt"], tab.text(ACTION.get(k["rt"], "")), tab.text(TURN[k["tt"]]),
                tab.text(kt[i][0]), tab.text(kt[i][1]), tab.text(kt[i][2]))
    for i, s in enumerate(steps):
        first = lines[i - 1][-1] if i else lines[i][0]
        tab.row("step", i, tab.text(s["n"]), s["t"], tab.text(ROAD[s["t"]]), s["d"], len(lines[i]) + (1 if i else 0),
                first[0], first[1], tab.text(st[i][0]), tab.text(st[i][1]))
    return reply + "\n", tab


# ---------------------------------------------------------------- bus plans

def station(name):
    return name if name.endswith("站") else name + "站"


def line_name(name):
    if "(" in name:
        name = name[:name.index("(")]
    return name if name.endswith("线") or name.endswith("路") else name + "路"


def bus_texts(lines, stops):
    """One scheme's stop texts (walk, marked walk, arrive, board), its ride
    texts (plain, marked) and its summed distance."""
    texts = [["", "", "", ""] for _ in stops]  # walk, marked walk, arrive, board
    rides = []
    n = len(lines)
    t0 = stops[0]
    b = station(t0["on"])
    w = t0["walk"]
    texts[0][2] = "步行,到达" + b + ("" if w < 11 else " - " + dis_text(w))
    texts[0][3] = "在" + b + "上车,乘坐" + line_name(lines[0]["name"]) + " - %d站" % lines[0]["num"]
    if w > 10:
        texts[0][0] = "步行" + dis_text(w) + ",到达" + b
        texts[0][1] = BLACK + "步行</font>" + dis_text(w) + ",到达" + BLACK + b + "</font>"
    total = w
    for k, l in enumerate(lines):
        nxt = stops[k + 1]
        a = station(nxt["off"])
        ride = "乘坐" + line_name(l["name"]) + ", 经过%d站, 到达" % l["num"] + a
        ride_m = "乘坐" + BLACK + line_name(l["name"]) + "</font>, 经过%d站, 到达" % l["num"] + BLACK + a + "</font>"
        c = station(nxt["on"])
        w = nxt["walk"]
        if w < 11:
            texts[k + 1][2] = "在" + a + "下车"
        else:
            texts[k + 1][0] = "步行" + dis_text(w) + ",到达" + c
            texts[k + 1][1] = BLACK + "步行</font>" + dis_text(w) + ",到达" + BLACK + c + "</font>"
            texts[k + 1][2] = "在" + a + "下车,步行 - " + dis_text(w)
        if k + 1 < n:
            texts[k + 1][3] = "在" + c + "上车,乘坐" + line_name(lines[k + 1]["name"]) + " - %d站" % lines[k + 1]["num"]
        else:
            texts[k + 1][3] = "到达" + nxt["on"]
        total += w + l["dis"]
        rides.append((ride, ride_m))
    return texts, rides, total


def bus_route(seed, plans):
    rnd = random.Random(seed)
    tab = Table()
    plan_j = []
    for p in range(plans):
        n = rnd.randint(1, 3)
        lines, stops = [], []
        for k in range(n):
            kind = rnd.randrange(3)
            base = str(rnd.randrange(1, 999))
            name = base + "路(" + han(rnd, 2, 3) + "-" + han(rnd, 2, 3) + ")" if kind == 0 else \
                "地铁" + base + "号线" if kind == 1 else base
            lines.append({"name": name, "num": rnd.randrange(1, 30), "dis": rnd.randrange(500, 20000), "type": rnd.randrange(3)})
        for k in range(n + 1):
            on = han(rnd, 2, 3) + ("站" if rnd.random() < 0.5 else "")
            off = han(rnd, 2, 3) + ("站" if rnd.random() < 0.5 else "")
            stops.append({"on": on, "off": off, "walk": rnd.choice([0, 5, 10, 11, rnd.randrange(12, 2000)])})
        lj = [jobj([("distance", str(l["dis"])), ("name", jstr(l["name"])), ("station_num", str(l["num"])),
                    ("type", str(l["type"]))]) for l in lines]
        sj = [jobj([("getOn", jobj([("name", jstr(s["on"]))])), ("getOff", jobj([("name", jstr(s["off"]))])),
                    ("walk", jobj([("distance", str(s["walk"]))]))]) for s in stops]
        plan_j.append(jobj([("lines", "[[" + ",".join(lj) + "]]"), ("stops", "[[" + ",\n".join(sj) + "]]")]))

        texts, rides, total = bus_texts(lines, stops)
        for k, l in enumerate(lines):
            tab.row("line", p, k, tab.text(l["name"]), l["num"], tab.text(rides[k][0]), tab.text(rides[k][1]))
        for k, s in enumerate(stops):
            tab.row("stop", p, k, s["walk"], *[tab.text(t) for t in texts[k]])
        tab.row("total", p, total)
    reply = jobj([("result", jobj([("type", "14"), ("total", str(plans)), ("sy", "0")])), ("content", "[" + ",\n".join(plan_j) + "]")])
    return reply + "\n", tab


FILES = {
    "gen_poi_list": lambda: poi_list(4101, 80),
    "gen_car_route": lambda: car_route(4102, 40),
    "gen_bus_route": lambda: bus_route(4103, 12),
}


def outputs():
    for name, make in FILES.items():
        reply, tab = make()
        yield os.path.join("replies", name + ".json"), reply
        yield os.path.join("expected", name + ".txt"), tab.render()


def main(argv, outputs=outputs, doc=__doc__):
    if len(argv) == 3 and argv[1] == "--check":
        bad = 0
        for rel, text in outputs():
            with open(os.path.join(argv[2], rel), encoding="utf-8") as f:
                if f.read() != text:
                    print("differs:", rel)
                    bad = 1
        return bad
    if len(argv) == 2:
        for rel, text in outputs():
            path = os.path.join(argv[1], rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return 0
    print(doc)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
