// Prints where each built-in device path given lives on this host.
#include <androidhost/devpath.h>

#include <cstdio>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::printf("%s -> %s\n", argv[i], androidhost::devicePath(argv[i]).c_str());
    }
    return 0;
}
