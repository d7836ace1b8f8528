#!/usr/bin/python3
"""Replies for the Bundle converter tests and the Bundles they must give,
as flat tables (one leaf per line: path, type, value), with degrees x 1e6
from an evaluation of the band polynomials of our own; and the search calls
that Bundle commands must make, with their map units.

    make_bundles.py DIR           write cases, replies and tables into DIR
    make_bundles.py --check DIR   rebuild and compare with DIR's files

A value "*" stands for any value (the instruction texts and distances that
the route text builders write); a type "opt" marks a key that may be absent.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "map", "tests", "tools"))
from make_references import ll2mc, mc2ll, zvn  # noqa: E402  the transforms typed in again
from make_replies import bus_texts, car_texts, jobj, jstr, line_text, point_text  # noqa: E402
from make_replies import main as write_or_check  # noqa: E402


def trunc_div(v, d):
    return v // d if v >= 0 else -((-v) // d)


def deg_mc(x, y):
    lon, lat = mc2ll(float(x), float(y))
    return int(lon * 1e6), int(lat * 1e6)


def deg_geo(p):
    return deg_mc(trunc_div(p[0], 100), trunc_div(p[1], 100))


class Flat:
    def __init__(self):
        self.lines = []

    def int(self, path, v):
        self.lines.append("%s int %s" % (path, v))

    def str(self, path, s):
        self.lines.append("%s str %s" % (path, s))

    def ints(self, path, vs):
        self.lines.append("%s int[] %s" % (path, ",".join(str(v) for v in vs)))

    def strs(self, path, ss):
        self.lines.append("%s str[] %s" % (path, "|".join(ss)))

    def bundles(self, path, n):
        self.lines.append("%s bundle[] %d" % (path, n))

    def null(self, path):
        self.lines.append("%s null -" % path)

    def opt(self, path):
        self.lines.append("%s opt -" % path)

    def render(self):
        return "\n".join(sorted(self.lines)) + "\n"


def places(f, pre, pois):
    f.strs(pre + "aryCaption", [p.get("name", "") for p in pois])
    f.strs(pre + "aryAddr", [p.get("addr", "") for p in pois])
    f.strs(pre + "aryTel", [p.get("tel", "") for p in pois])
    f.strs(pre + "aryZip", [p.get("zip", "") for p in pois])
    f.ints(pre + "aryType", [p.get("kind", 0) for p in pois])
    pts = [deg_geo(p["pt"]) if "pt" in p else (0, 0) for p in pois]
    f.ints(pre + "aryX", [p[0] for p in pts])
    f.ints(pre + "aryY", [p[1] for p in pts])


def poi_json(p):
    pairs = []
    if "pt" in p:
        pairs.append(("geo", jstr(point_text(*p["pt"]))))
    for k in ("name", "uid", "addr", "tel"):
        if k in p:
            pairs.append((k, jstr(p[k])))
    if "poiType" in p:
        pairs.append(("poiType", str(p["poiType"])))
    return jobj(pairs)


def end_point(f, kx, ky, p):
    if p and p[0] != 0 and p[1] != 0:
        x, y = deg_geo(p)
        f.int(kx, x)
        f.int(ky, y)


def shape(f, pre, kx, ky, kmx, kmy, pts):
    d = [deg_geo(p) for p in pts]
    f.ints(pre + kx, [p[0] for p in d])
    f.ints(pre + ky, [p[1] for p in d])
    f.ints(pre + kmx, [p[0] for p in pts])
    f.ints(pre + kmy, [p[1] for p in pts])


BJ = (1295816200, 483025000)


def circum():
    pois = [{"pt": BJ, "poiType": 1, "kind": 1, "name": "西单", "uid": "s1", "addr": "西城区", "tel": "010-1234"},
            {"pt": (0, 0), "poiType": 3, "kind": 3, "name": "原点", "uid": "s2"},
            {"poiType": 7, "name": "无点", "uid": "s3", "addr": "海淀区"}]
    reply = jobj([("result", jobj([("type", "12"), ("total", "7")])),
                  ("content", "[" + ",".join(poi_json(p) for p in pois) + "]"),
                  ("center", jobj([("poi", "[" + poi_json({"pt": (BJ[0] + 100, BJ[1] + 100), "name": "中心点"}) + "]")]))])
    f = Flat()
    places(f, "", pois)
    f.int("iPageIndex", 2)
    f.int("iCurrNumPois", 3)
    f.int("iTotal", 7)
    f.str("city", "")
    return 12, 2, 1, reply, f


def big():
    """A 1,600-place list is built by the test from this place's text."""
    x, y = deg_geo(BJ)
    return "%s %d %d\n" % (point_text(*BJ), x, y)


def rgc(street_number):
    detail = [("street", jstr("中关村大街")), ("district", jstr("海淀区")), ("city", jstr("北京市")), ("province", jstr(""))]
    if street_number:
        detail.insert(0, ("street_number", jstr("27号")))
    surround = []
    if street_number:
        surround = [jobj([("name", jstr("中关村")), ("addr", jstr("海淀区")), ("tel", jstr("010-1234转5")), ("zip", jstr("100080")),
                          ("uid", jstr("z1")), ("distance", jstr("35")),
                          ("point", jobj([("x", jstr("12958170.5")), ("y", jstr("4830260.25"))]))])]
    reply = jobj([("result", jobj([("type", "44"), ("error", "0")])),
                  ("content", jobj([("address", jstr("北京市海淀区中关村大街27号")), ("address_detail", jobj(detail)),
                                    ("point", jobj([("x", jstr("12958162")), ("y", jstr("4830250"))])),
                                    ("surround_poi", "[" + ",".join(surround) + "]")]))])
    f = Flat()
    f.str("addr", "北京市海淀区中关村大街27号")
    if street_number:
        f.str("streetNumber", "27号")
    f.str("street", "中关村大街")
    f.str("district", "海淀区")
    f.str("city", "北京市")
    x, y = deg_mc(12958162, 4830250)
    f.int("x", x)
    f.int("y", y)
    if street_number:
        places(f, "", [{"pt": (1295817050, 483026025), "name": "中关村", "addr": "海淀区", "tel": "010-1234", "zip": "100080"}])
    return 44, 0, 1, reply, f


def multi():
    lists = [[{"pt": BJ, "name": "银行一", "poiType": 2, "kind": 2}, {"name": "银行二"}], None,
             [{"pt": (BJ[0] - 5000, BJ[1] + 5000), "name": "银行三"}]]
    totals = [12, 0, 5]
    content = ",".join("[" + ",".join(poi_json(p) for p in l) + "]" if l else jstr("none") for l in lists)
    reply = jobj([("result", jobj([("type", "45"), ("result_array", "[" + ",".join(jobj([("total", str(t))]) for t in totals) + "]")])),
                  ("content", "[" + content + "]")])
    f = Flat()
    f.bundles("aryMultiPoiList", 3)
    for i, l in enumerate(lists):
        pre = "aryMultiPoiList[%d]" % i
        if not l:
            f.null(pre)
            continue
        places(f, pre + ".", l)
        f.int(pre + ".iCurrNumPois", len(l))
        f.int(pre + ".iTotal", totals[i])
        f.str(pre + ".city", "")
    f.int("iPageIndex", 1)
    return 45, 1, 1, reply, f


def car(rtype=20):
    start, end = (0, 5), (BJ[0] + 90000, BJ[1] + 40000)
    kps = [{"a": 10, "rt": 1, "tt": 3}, {"a": 20, "rt": 4, "tt": 10}, {"a": 30, "rt": 2, "tt": 1}]
    steps = [{"n": "西单路", "t": 3, "d": 0}, {"n": "长安街", "t": 0, "d": 2500}, {"n": "", "t": 0, "d": 0}]
    lines = [[BJ, (BJ[0] + 3000, BJ[1] + 1000)],
             [(BJ[0] + 3000, BJ[1] + 1000), (BJ[0] + 6000, BJ[1] - 2000), (BJ[0] + 9000, BJ[1])],
             [(BJ[0] + 9000, BJ[1]), (BJ[0] + 9500, BJ[1] + 100)]]
    kps_j = [jobj([("a", str(k["a"])), ("pt", jstr(point_text(*lines[i][0]))), ("rt", str(k["rt"])), ("tt", str(k["tt"]))])
             for i, k in enumerate(kps)]
    rss_j = [jobj([("n", jstr(s["n"])), ("t", str(s["t"])), ("d", str(s["d"])), ("g", jstr(line_text(lines[i])))])
             for i, s in enumerate(steps)]
    reply = jobj([("result", jobj([("type", str(rtype)), ("total", "3"), ("sy", "0"),
                                   ("start", jobj([("wd", jstr("起点")), ("pt", jstr(point_text(*start)))])),
                                   ("end", "[" + jobj([("wd", jstr("终点")), ("pt", jstr(point_text(*end)))]) + "]")])),
                  ("content", jobj([("dis", "2500"), ("time", "600"), ("kps", "[" + ",".join(kps_j) + "]"),
                                    ("rss", "[" + ",".join(rss_j) + "]")]))])
    kt, _ = car_texts(kps, steps)
    f = Flat()
    f.str("st_name", "起点")
    f.str("en_name", "终点")
    end_point(f, "st_pt_x", "st_pt_y", start)
    end_point(f, "en_pt_x", "en_pt_y", end)
    f.int("planNum", 3)
    f.int("distance", 2500)
    f.bundles("aryRoute", 1)
    pre = "aryRoute[0]."
    f.int(pre + "link", 3)
    f.int(pre + "distance", 2500)
    for i, pts in enumerate(lines):
        joined = ([lines[i - 1][-1]] if i else []) + pts
        shape(f, pre, "aryX%d" % i, "aryY%d" % i, "aryMcX%d" % i, "aryMcY%d" % i, joined)
    f.bundles(pre + "aryStep", 3)
    for i, k in enumerate(kps):
        x, y = deg_geo(lines[i][0])
        s = pre + "aryStep[%d]." % i
        f.int(s + "x", x)
        f.int(s + "y", y)
        f.int(s + "dir", k["tt"])
        f.str(s + "tip", kt[i][0])
    return rtype, 0, 1, reply, f


def bus():
    start, end = (BJ[0] - 2000, BJ[1] - 2000), (BJ[0] + 80000, BJ[1] + 30000)

    def line(name, uid, dis, num, kind, pts):
        return {"name": name, "uid": uid, "dis": dis, "num": num, "type": kind, "pts": pts}

    def stop(on, off, walk, on_pt, off_pt, walk_pts):
        return {"on": on, "off": off, "walk": walk, "on_pt": on_pt, "off_pt": off_pt, "walk_pts": walk_pts}

    p = BJ
    l1 = line("1路", "a1", 3000, 5, 0, [p, (p[0] + 3000, p[1] + 3000)])
    l2 = line("300路", "a2", 2000, 3, 1, [(p[0] + 3500, p[1] + 3000), (p[0] + 6000, p[1] + 100), (p[0] + 7000, p[1])])
    s0 = stop("西单站", "起点站", 300, p, start, [start, p])
    s1 = stop("公主坟站", "木樨地站", 120, (p[0] + 3500, p[1] + 3000), (p[0] + 3000, p[1] + 3000),
              [(p[0] + 3000, p[1] + 3000), (p[0] + 3500, p[1] + 3000)])
    s2 = stop("终点站", "大钟寺站", 500, end, (p[0] + 7000, p[1]), [(p[0] + 7000, p[1]), end])
    l3 = line("地铁1号线", "a3", 9000, 8, 1, [(p[0] - 4000, p[1] + 20), (p[0], p[1])])
    l4 = line("快速", "a4", 4000, 2, 0, [p])
    s3 = stop("东单站", "王府井站", 0, (0, 0), (0, 7), [])
    s4 = stop("建国门站", "西四站", 40, (p[0] + 10, p[1]), (p[0], 0), [(p[0], p[1])])
    plans = [([[l1, l2]], [[s0, s1, s2]]), ([[l3], [l4]], [[s3, s4]])]

    def line_j(l):
        g = point_text(*l["pts"][0]) if len(l["pts"]) == 1 else line_text(l["pts"])
        return jobj([("distance", str(l["dis"])), ("st_uid", jstr(l["uid"])), ("ed_uid", jstr(l["uid"] + "e")),
                     ("name", jstr(l["name"])), ("station_num", str(l["num"])), ("type", str(l["type"])), ("geo", jstr(g))])

    def stop_j(s):
        walk = [("distance", str(s["walk"]))]
        if s["walk_pts"]:
            pts = s["walk_pts"]
            walk.append(("geo", jstr(point_text(*pts[0]) if len(pts) == 1 else line_text(pts))))
        return jobj([("getOn", jobj([("name", jstr(s["on"])), ("uid", jstr("on")), ("geo", jstr(point_text(*s["on_pt"])))])),
                     ("getOff", jobj([("name", jstr(s["off"])), ("uid", jstr("off")), ("geo", jstr(point_text(*s["off_pt"])))])),
                     ("walk", jobj(walk))])

    plan_j = [jobj([("lines", "[" + ",".join("[" + ",".join(line_j(l) for l in g) + "]" for g in lg) + "]"),
                    ("stops", "[" + ",".join("[" + ",".join(stop_j(s) for s in g) + "]" for g in sg) + "]")])
              for lg, sg in plans]
    reply = jobj([("result", jobj([("type", "14"), ("total", "2"), ("sy", "0"),
                                   ("start", jobj([("wd", jstr("起点")), ("pt", jstr(point_text(*start)))])),
                                   ("end", jobj([("wd", jstr("终点")), ("pt", jstr(point_text(*end)))]))])),
                  ("content", "[" + ",".join(plan_j) + "]")])
    f = Flat()
    f.str("st_name", "起点")
    f.str("en_name", "终点")
    end_point(f, "st_pt_x", "st_pt_y", start)
    end_point(f, "en_pt_x", "en_pt_y", end)
    def pairs_up(lines, walks):
        return lines and len(walks) == len(lines) + 1

    schemes = [(lg, sg, k) for lg, sg in plans for k in range(max(len(lg), len(sg)))]
    f.bundles("aryPlan", len(schemes))
    for n, (lg, sg, k) in enumerate(schemes):
        pre = "aryPlan[%d]." % n
        # The parser appends a summed distance for each scheme it wrote texts for.
        totals = [bus_texts(lg[g], sg[g])[2] for g in range(min(len(lg), len(sg))) if pairs_up(lg[g], sg[g])]
        f.int(pre + "distance", totals[k] if k < len(totals) else 0)
        if k >= len(lg) or k >= len(sg):
            continue
        lines, walks = lg[k], sg[k]
        # The parser writes a scheme's texts only when its walks pair up with its lines.
        texts = bus_texts(lines, walks)[0] if pairs_up(lines, walks) else [["", "", "", ""]] * len(walks)
        f.bundles(pre + "aryLine", len(lines))
        paired = min(len(lines), len(walks) - 1) if lines and len(walks) >= 2 else 0
        for i in range(len(lines)):
            e = pre + "aryLine[%d]" % i
            if i >= paired:
                f.null(e)
                continue
            e += "."
            l, before, after = lines[i], walks[i], walks[i + 1]
            f.int(e + "distance", l["dis"])
            f.int(e + "numStops", l["num"])
            f.int(e + "type", l["type"])
            f.str(e + "title", l["name"])
            f.str(e + "uid", l["uid"])
            shape(f, e, "aryX", "aryY", "aryMcX", "aryMcY", l["pts"])
            f.str(e + "getOnStopName", before["on"])
            end_point(f, e + "getOnStopPtX", e + "getOnStopPtY", before["on_pt"])
            f.str(e + "getOffStopName", after["off"])
            end_point(f, e + "getOffStopPtX", e + "getOffStopPtY", after["off_pt"])
            if texts[i][3]:
                f.str(e + "getOnTip", texts[i][3])
        f.bundles(pre + "aryRoute", len(walks))
        for i, s in enumerate(walks):
            e = pre + "aryRoute[%d]." % i
            f.int(e + "distance", s["walk"])
            if texts[i][2]:
                f.str(e + "getOffTip", texts[i][2])
            end_point(f, e + "startX", e + "startY", s["off_pt"])
            if s["walk_pts"]:
                shape(f, e, "aryX", "aryY", "aryMcX", "aryMcY", s["walk_pts"])
            end_point(f, e + "endX", e + "endY", s["on_pt"])
    return 14, 0, 1, reply, f


def route_addr():
    starts = [{"uid": "u1", "name": "西单商场", "addr": "西城区"}, {"uid": "u2", "name": "西单路口", "addr": "", "pt": BJ}]
    ends = [{"code": 131, "name": "北京市", "num": 40}, {"code": 132, "name": "天津市", "num": 3}]

    def cand(c):
        pairs = [("uid", jstr(c["uid"])), ("name", jstr(c["name"])), ("addr", jstr(c["addr"]))]
        if "pt" in c:
            pairs.append(("geo", jstr(point_text(*c["pt"]))))
        return jobj(pairs)

    reply = jobj([("result", jobj([("type", "23"), ("city_list", "[0,1]"), ("prio_flag", "[0,0]"), ("s_wd", jstr("西单")),
                                   ("e_wd", jstr("北京"))])),
                  ("content", jobj([("start", "[" + ",".join(cand(c) for c in starts) + "]"),
                                    ("end", "[" + ",".join(jobj([("code", str(c["code"])), ("name", jstr(c["name"])),
                                                                  ("num", str(c["num"]))]) for c in ends) + "]")]))])
    f = Flat()
    f.bundles("aryAddr", 4)
    f.strs("aryAddr[0].aryCaption", [c["name"] for c in starts])
    f.strs("aryAddr[0].aryAddr", [c["addr"] for c in starts])
    pts = [deg_geo(c["pt"]) if "pt" in c else (0, 0) for c in starts]
    f.ints("aryAddr[0].aryX", [p[0] for p in pts])
    f.ints("aryAddr[0].aryY", [p[1] for p in pts])
    f.null("aryAddr[1]")
    f.null("aryAddr[2]")
    f.strs("aryAddr[3].aryCity", [c["name"] for c in ends])
    f.ints("aryAddr[3].aryNum", [c["num"] for c in ends])
    f.int("type", 3)
    return 23, 0, 1, reply, f


def city_list():
    reply = open(os.path.join(HERE, "..", "data", "replies", "city_list.json"), encoding="utf-8").read()
    f = Flat()
    f.strs("aryCity", ["北京市", "上海市"])
    f.ints("aryNum", [20, 7])
    f.int("iCityNum", 2)
    f.int("iTotal", 2)
    return 7, 0, 1, reply, f


def geocoding():
    reply = open(os.path.join(HERE, "..", "data", "replies", "geocoding.json"), encoding="utf-8").read()
    f = Flat()
    f.str("addr", "中关村大街27号")
    x, y = deg_mc(12958162, 4830250)
    f.int("x", x)
    f.int("y", y)
    return 35, 0, 1, reply, f


CASES = {
    "circum": circum, "rgc": lambda: rgc(True), "rgc_no_street": lambda: rgc(False),
    "multi": multi, "car": car, "foot": lambda: car(31), "bus": bus, "route_addr": route_addr, "city_list": city_list, "geocoding": geocoding,
}


def commands():
    """Command Bundles (key=type:value) and the search call they make."""
    rows = []

    def mc(x, y):
        return ll2mc(x / 1e6, y / 1e6)

    def num(v):
        return "%.6f" % v

    sx, sy, ex, ey = 116397000, 39908000, 116420000, 39930000
    s, e = mc(sx, sy), mc(ex, ey)
    area = "int:start_x=%d int:start_y=%d int:end_x=%d int:end_y=%d" % (sx, sy, ex, ey)
    rect = " ".join(num(v) for v in (s[0], s[1], e[0], e[1]))
    sq = " ".join(num(v) for v in (s[0] - 500, s[1] - 500, s[0] + 500, s[1] + 500))
    city32 = "x" + ("41" * 32)
    rows += [
        ("opt=11010101 str:key=银行 int:page_num=2 int:cnt=10 hex:city=" + city32[1:],
         "ForceSearchPOI 银行 -1 2 10 " + city32),
        ("opt=11010101 str:key=银行 hex:city=" + "41" * 33, "ForceSearchPOI 银行 -1 0 0 x"),
        ("opt=11010103 str:key=餐厅 int:radius=800 str:uid=u9 int:page_num=1 int:cnt=5",
         "CircumSearchPOI 餐厅 800 u9 -1 1 5 null"),
        ("opt=11010103 str:key=餐厅 int:radius=800", "-"),
        ("opt=11010104 str:key=a int:page_num=3 int:cnt=4 " + area, "AreaSearchPOI a " + rect + " -1 3 4 null"),
        ("opt=11010104 str:key=a int:radius=500 " + area, "AreaSearchPOI a " + sq + " -1 0 0 null"),
        ("opt=11010108 int:cityid=131", "OfflineTaskSearch 0 131"),
        ("opt=11010109 int:x=%d int:y=%d" % (sx, sy), "ReverseGeocodingSearch %d %d" % (int(s[0]), int(s[1]))),
        ("opt=11010111 str:key=a$b int:key_num=2 " + area, "AreaMultiSearchPOI a$b 2 " + rect + " -1 0 0 null"),
        ("opt=11010112 str:addr=长安街 hex:city=4243", "GeocodingSearch 长安街 -1 x4243"),
        ("opt=11010112 hex:city=4243", "-"),
        ("opt=11010199 str:key=a", "-"),
    ]
    node_pt = "node(1,%s,%s,x,x)" % (num(s[0]), num(s[1]))
    end_pt = "node(1,%s,%s,x,x6e)" % (num(e[0]), num(e[1]))
    ends = "int:end_x=%d int:end_y=%d hex:end_name=6e" % (ex, ey)
    rows += [
        ("act=11020203 opt=11020101 int:start_x=%d int:start_y=%d %s hex:city=43 int:policy=259" % (sx, sy, ends),
         "RoutePlanByBus " + node_pt + " " + end_pt + " 3 -1 x43"),
        ("act=11020203 opt=11020102 int:start_x=%d int:start_y=0 hex:start_uid=7531 hex:start_name=53 "
         "hex:start_city=5343 hex:end_city=4543 %s int:policy=1" % (sx, ends),
         "RoutePlanByCar -1 -1 -1 node(0,0.000000,0.000000,x7531,x53) " + end_pt + " 1 null x5343 x4543"),
        ("act=11020203 opt=11020103 int:start_x=%d int:start_y=0 hex:start_city=5343 %s hex:end_city=4543" % (sx, ends),
         "RoutePlanByFoot -1 -1 -1 node(2,0.000000,0.000000,x,x) " + end_pt + " null null x4543"),
        ("act=11020203 opt=11020103 hex:start_uid=" + "75" * 32 + " hex:start_name=" + "4e" * 100,
         "RoutePlanByFoot -1 -1 -1 node(2,0.000000,0.000000,x,x) node(2,0.000000,0.000000,x,x) null null null"),
        ("act=11020203 opt=11020199", "-"),
    ]
    return rows


def outputs():
    cases = []
    for name, make in CASES.items():
        rtype, page, parsed, reply, flat = make()
        cases.append("%s %d %d %d" % (name, rtype, page, parsed))
        yield os.path.join("replies", name + ".json"), reply if reply.endswith("\n") else reply + "\n"
        yield os.path.join("expected", name + ".txt"), flat.render()
    yield "cases.txt", "\n".join(cases) + "\n"
    yield "big_list.txt", big()
    lines = []
    for bundle, call in commands():
        if not bundle.startswith("act="):
            bundle = "act=11010203 " + bundle
        lines.append(bundle + " => " + call)
    x, y = 10500000, 50250000
    lines.append("utm %d %d => %d %d" % ((x, y) + tuple(int(v * 1e6) for v in zvn(x / 1e6, y / 1e6))))
    yield "commands.txt", "\n".join(lines) + "\n"


def main(argv):
    return write_or_check(argv, outputs, __doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
