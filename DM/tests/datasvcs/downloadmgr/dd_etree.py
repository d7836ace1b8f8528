#!/usr/bin/env python3
"""Reads download descriptors with xml.etree and prints what the device
should keep of it: "bad" for a document that is not well-formed, else "ok"
and one line per element found, "name<TAB>hex of the UTF-8 value", the first
occurrence of each, with URI escapes folded and the free texts cut to their
maxima at a character boundary; "end" closes each file's answer."""
import sys
import xml.etree.ElementTree as ET

URIS = {"objectURI", "installNotifyURI", "nextURL", "infoURL", "iconURI"}
CUT = {"name": 192, "description": 1500, "vendor": 192}
PLAIN = ["size", "type", "DDVersion", "installNotifyURI", "nextURL", "infoURL",
         "iconURI", "installParam", "progressiveDownloadFlag", "description", "name"]


def local(tag):
    return tag.split("}", 1)[-1]


def fold(text):
    while "&amp;" in text:
        text = text.replace("&amp;", "&", 1)
    return text


def cut(text, limit):
    raw = text.encode("utf-8")
    if len(raw) <= limit:
        return raw
    return raw[:limit].decode("utf-8", "ignore").encode("utf-8")


def read(path):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        print("bad")
        print("end")
        return
    found = {}
    for el in root.iter():
        name = local(el.tag)
        key = None
        text = el.text
        if name.lower() == "objecturi":
            key = "objectURI"
            kids = list(el)
            if kids and local(kids[0].tag).lower() == "server":
                text = kids[0].text
        elif name.lower() == "vendor":
            key = "vendor"
            kids = list(el)
            if kids and local(kids[0].tag).lower() == "name" and not text:
                text = kids[0].text
                kids[0].tag = "vendor-name"  # not the package name
        elif name in PLAIN and el.tag != "vendor-name":
            key = name
        if key is None or text is None or key in found:
            continue
        if key in URIS:
            text = fold(text)
        value = cut(text, CUT[key]) if key in CUT else text.encode("utf-8")
        found[key] = value
    print("ok")
    for key, value in found.items():
        print("%s\t%s" % (key, value.hex()))
    print("end")


for arg in sys.argv[1:]:
    read(arg)
