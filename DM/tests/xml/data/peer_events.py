#!/usr/bin/python3
# The expat peer: prints the events of a document in the line format of
# xml_test_util.hpp, or "ERROR" after the events read before a failure.
# "wf" as second argument prints only OK or ERROR; "wf-ns" does the same
# with namespace processing on.
import sys
import xml.parsers.expat

data = open(sys.argv[1], 'rb').read()
lines = []
text = []
in_cdata = [False]
cdata = []


def flush():
    if text:
        lines.append('T ' + esc(''.join(text)))
        del text[:]


def esc(s):
    return s.replace('\\', '\\\\').replace('\n', '\\n').replace('\t', '\\t')


def start(name, attrs):
    flush()
    items = sorted('%s=%s' % (k, esc(v)) for k, v in attrs.items())
    lines.append(' '.join(['S ' + name] + items))


def end(name):
    flush()
    lines.append('E ' + name)


def chars(s):
    (cdata if in_cdata[0] else text).append(s)


def start_cdata():
    flush()
    in_cdata[0] = True


def end_cdata():
    in_cdata[0] = False
    lines.append('D ' + esc(''.join(cdata)))
    del cdata[:]


def comment(s):
    flush()
    lines.append('C ' + esc(s))


def pi(target, d):
    flush()
    lines.append('P %s %s' % (target, esc(d)))


def doctype(name, sysid, pubid, internal):
    flush()
    lines.append('DOCTYPE ' + name)


mode = sys.argv[2] if len(sys.argv) > 2 else ''
p = xml.parsers.expat.ParserCreate(namespace_separator=' ' if mode == 'wf-ns' else None)
p.StartElementHandler = start
p.EndElementHandler = end
p.CharacterDataHandler = chars
p.StartCdataSectionHandler = start_cdata
p.EndCdataSectionHandler = end_cdata
p.CommentHandler = comment
p.ProcessingInstructionHandler = pi
p.StartDoctypeDeclHandler = doctype
ok = True
try:
    p.Parse(data, True)
except xml.parsers.expat.ExpatError:
    ok = False
flush()
if mode in ('wf', 'wf-ns'):
    print('OK' if ok else 'ERROR')
else:
    if not ok:
        lines.append('ERROR')
    sys.stdout.write(''.join(l + '\n' for l in lines))
