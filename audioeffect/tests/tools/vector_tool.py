"""Command line shared by the vector generators: write the vectors to a
file, or check that a committed file is exactly what the generator writes."""
import sys


def run(argv, build, doc):
    text = build()
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2]) as f:
            if f.read() != text:
                print(f"{argv[2]} differs from what {argv[0]} writes; regenerate it", file=sys.stderr)
                return 1
        return 0
    if len(argv) == 2:
        with open(argv[1], "w") as f:
            f.write(text)
        return 0
    print(doc, file=sys.stderr)
    return 2
