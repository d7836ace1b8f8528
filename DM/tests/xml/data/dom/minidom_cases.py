"""The DOM behaviour cases of dom_test.cpp run on xml.dom.minidom; one line
per case: its name and the outcome in the same words as the C++ side."""
import xml.dom
import xml.dom.minidom as md

impl = md.getDOMImplementation()


def doc(root="r"):
    return impl.createDocument(None, root, None)


def err(f):
    try:
        r = f()
        return "ok" if r is None else r
    except xml.dom.DOMException as e:
        return type(e).__name__


def names(n):
    return ",".join(c.nodeName + ("=" + c.data if c.nodeType == c.TEXT_NODE else "") for c in n.childNodes)


def case_second_element():
    d = doc()
    return err(lambda: d.appendChild(d.createElement("x")) and None)


def case_text_under_document():
    d = doc()
    return err(lambda: d.appendChild(d.createTextNode("t")) and None)


def case_fragment_moves_in_order():
    d = doc()
    r = d.documentElement
    r.appendChild(d.createElement("w"))
    f = d.createDocumentFragment()
    for n in "xyz":
        f.appendChild(d.createElement(n))
    r.appendChild(f)
    return names(r) + "|" + str(len(f.childNodes))


def case_append_moves_from_old_parent():
    d = doc()
    r = d.documentElement
    a, b, c = (d.createElement(n) for n in "abc")
    r.appendChild(a)
    r.appendChild(b)
    a.appendChild(c)
    b.appendChild(c)
    return names(r) + "|" + names(a) + "|" + names(b)


def case_append_ancestor():
    d = doc()
    r = d.documentElement
    a = d.createElement("a")
    r.appendChild(a)
    return err(lambda: a.appendChild(r) and None)


def case_remove_not_a_child():
    d = doc()
    return err(lambda: d.documentElement.removeChild(d.createElement("x")) and None)


def case_element_prefix_without_namespace():
    return err(lambda: doc().createElementNS(None, "p:a") and None)


def case_element_xml_prefix_other_namespace():
    return err(lambda: doc().createElementNS("urn:x", "xml:a") and None)


def case_attribute_xmlns_without_namespace():
    return err(lambda: doc().createAttributeNS(None, "xmlns") and None)


def case_attribute_xmlns_other_namespace():
    return err(lambda: doc().createAttributeNS("urn:x", "xmlns") and None)


def case_element_namespace_parts():
    e = doc().createElementNS("urn:x", "p:a")
    return "%s|%s|%s|%s" % (e.nodeName, e.prefix, e.localName, e.namespaceURI)


def case_split_text_at_last_unit():
    d = doc()
    t = d.createTextNode("abc")
    d.documentElement.appendChild(t)
    d.documentElement.appendChild(d.createElement("z"))
    t.splitText(2)
    return names(d.documentElement)


def case_split_text_at_length():
    d = doc()
    t = d.createTextNode("abc")
    d.documentElement.appendChild(t)
    n = t.splitText(3)
    return names(d.documentElement) + "|" + str(len(n.data))


def case_split_text_beyond_length():
    d = doc()
    t = d.createTextNode("abc")
    return err(lambda: t.splitText(4) and None)


def case_character_data_edits():
    d = doc()
    t = d.createTextNode("hello")
    out = [t.substringData(1, 3), t.substringData(3, 99)]
    t.insertData(4, "!")
    t.deleteData(0, 1)
    t.replaceData(1, 2, "XY")
    out.append(t.data)
    t.deleteData(2, 99)
    out.append(t.data)
    return ",".join(out)


def case_substring_beyond_length():
    return err(lambda: doc().createTextNode("ab").substringData(3, 1) and None)


def tree():
    d = doc()
    r = d.documentElement
    a = d.createElement("a")
    r.appendChild(a)
    a.appendChild(d.createElement("b"))
    r.appendChild(d.createElement("a"))
    r.appendChild(d.createElementNS("urn:1", "p:x"))
    r.appendChild(d.createElementNS("urn:1", "p:y"))
    r.appendChild(d.createElementNS("urn:2", "q:x"))
    return d


def case_tag_name_lists():
    d = tree()
    return "%d,%d,%d" % (len(d.getElementsByTagName("a")), len(d.documentElement.getElementsByTagName("a")),
                         len(d.getElementsByTagName("b")))


def case_namespace_lists():
    d = tree()
    return ",".join(str(len(d.getElementsByTagNameNS(ns, ln)))
                    for ns, ln in (("*", "x"), ("urn:1", "*"), ("*", "*"), ("urn:2", "y")))


def case_has_feature():
    return ",".join("1" if impl.hasFeature(f, v) else "0"
                    for f, v in (("core", "2.0"), ("CORE", "2.0"), ("xml", "1.0"), ("XML", "1.0"), ("core", "3.0")))


def case_attributes_by_name():
    d = doc()
    e = d.documentElement
    e.setAttribute("x", "1")
    e.setAttribute("y", "2")
    e.setAttribute("x", "3")
    return "%d,%s,%s,%s" % (e.attributes.length, e.getAttribute("x"), e.hasAttribute("y"), e.hasAttribute("z"))


def case_set_attribute_ns_existing_prefixed():
    d = doc()
    e = d.documentElement
    e.setAttributeNS("urn:1", "p:a", "1")
    before = e.getAttributeNodeNS("urn:1", "a")
    e.setAttributeNS("urn:1", "p:a", "2")
    after = e.getAttributeNodeNS("urn:1", "a")
    return "%s,%d,%s" % ("same" if before is after else "replaced", e.attributes.length, after.value)


def case_normalize_white_space_text():
    d = doc()
    r = d.documentElement
    for s in ("a", "  ", "b"):
        r.appendChild(d.createTextNode(s))
    r.appendChild(d.createElement("e"))
    r.appendChild(d.createTextNode(" "))
    r.normalize()
    return names(r)


def case_node_list_follows_changes():
    d = doc()
    lst = d.getElementsByTagName("a")
    before = len(lst)
    d.documentElement.appendChild(d.createElement("a"))
    return "%d,%d" % (before, len(lst))


for name, f in sorted(globals().items()):
    if name.startswith("case_"):
        print(name[5:], f())
