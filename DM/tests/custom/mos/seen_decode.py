#!/usr/bin/env python3
"""Prints the commands of one SEEN record of the test DM server (JSON on
stdin), one line each: "Status <Cmd> <CmdRef> <code>" and, per item of a
Results, "Results <CmdRef> <source>=<data>"."""
import json
import sys

record = json.loads(sys.stdin.read())
for name, cmd, data, cmd_ref, sources, datas, _more, _sizes in record['commands']:
    if name == 'Status':
        print('Status %s %s %s' % (cmd, cmd_ref, data))
    elif name == 'Results':
        for source, value in zip(sources, datas):
            print('Results %s %s=%s' % (cmd_ref, source, value))
    else:
        print(name)
