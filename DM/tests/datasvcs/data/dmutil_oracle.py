"""Expected answers for the DM utility tests, from Python's ipaddress,
int(x, 16) and datetime. One case a line, tab-separated:
  ip TEXT VALID HIGH LOW      (values in hexadecimal, "-" when invalid)
  hex TEXT VALUE              (decimal)
  min H:M:S H:M:S MINUTES     (later, earlier)
  date DDMMYYYY VALID
"""
import datetime
import ipaddress
import random

rng = random.Random(29)

ips = ["223.255.255.255", "1.2.3.4", "224.0.0.1", "1.2.3.256", "192.168.1.2", "0.0.0.0",
       "10.0.0.255", "255.1.1.1", "223.0.0.0"]
for _ in range(200):
    ips.append(".".join(str(rng.randrange(256)) for _ in range(4)))
for t in ips:
    try:
        a = ipaddress.IPv4Address(t)
        valid = int(t.split(".")[0]) <= 223
    except ipaddress.AddressValueError:
        valid = False
    if valid:
        print(f"ip\t{t}\t1\t{int(a):08X}\t{int.from_bytes(a.packed, 'little'):08X}")
    else:
        print(f"ip\t{t}\t0\t-\t-")

for _ in range(100):
    n = rng.randrange(1, 17)
    t = "".join(rng.choice("0123456789abcdefABCDEF") for _ in range(n))
    if rng.random() < 0.3:
        t = "0x" + t
    print(f"hex\t{t}\t{int(t, 16)}")

day = datetime.date(2026, 1, 1)
pairs = [((10, 5, 0), (10, 0, 0)), ((11, 0, 0), (10, 0, 30)), ((0, 10, 20), (23, 50, 30)), ((12, 0, 0), (12, 0, 0)),
         ((0, 0, 0), (0, 0, 1)), ((23, 59, 59), (0, 0, 0))]
for _ in range(300):
    pairs.append(tuple((rng.randrange(24), rng.randrange(60), rng.randrange(60)) for _ in range(2)))
for later, earlier in pairs:
    lt = datetime.datetime.combine(day, datetime.time(*later))
    et = datetime.datetime.combine(day, datetime.time(*earlier))
    if lt < et:
        lt += datetime.timedelta(days=1)
    m = int((lt - et).total_seconds() // 60)
    print("min\t%d:%d:%d\t%d:%d:%d\t%d" % (later + earlier + (m,)))

for y in list(range(1, 2101)) + [2400, 9999]:
    for d, mo in ((29, 2), (28, 2), (30, 2), (31, 4), (30, 4), (31, 12), (31, 1)):
        try:
            datetime.date(y, mo, d)
            ok = 1
        except ValueError:
            ok = 0
        print(f"date\t{d:02d}{mo:02d}{y}\t{ok}")
