// A command-line audio host for libsvkeffect: feeds a WAV file through
// svk_main buffer by buffer, following a schedule of status changes, and
// writes the result; or writes the impulse response of one status triple.
#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SVKHost.h"

namespace {

// One schedule entry: from this time on, buffers go to svk_main with this status triple. Impulse
// mode reuses the type for its triple and leaves seconds at zero.
struct Change {
    double seconds;
    int32_t halvent, boost, mode;
};

void usage()
{
    std::fprintf(stderr,
                 "usage: svkhost [options] IN.wav OUT.wav\n"
                 "       svkhost --impulse H,B,M [--frames N] OUT.wav\n"
                 "  --buffer BYTES      bytes per svk_main call (default 3840)\n"
                 "  --schedule LIST     status changes \"SECONDS=H,B,M;...\" (default \"0=1,5,4\");\n"
                 "                      a change takes effect at the first buffer starting at or after its time\n"
                 "  --log FILE          where the library's log lines go (default: discarded)\n"
                 "  --quiet             no progress report\n"
                 "  --impulse H,B,M     write the response to a half-scale impulse (16384 on both\n"
                 "                      channels) under that status triple; with the boost on (B 4 or 14)\n"
                 "                      the response depends on the level and holds for that level only\n");
}

bool parseTriple(const char* text, Change& c)
{
    // The text "1,5,4" gives halvent 1, boost 5 and mode 4. With fewer than three numbers the
    // result is false, and c may already hold the ones that were read.
    return std::sscanf(text, "%d,%d,%d", &c.halvent, &c.boost, &c.mode) == 3;
}

// Splits the list at semicolons and checks it item by item. The caller's list is cleared first, so
// after a failure it holds just the items before the bad one and must not be used.
bool parseSchedule(const std::string& text, std::vector<Change>& out)
{
    out.clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) {
            // The last item has no semicolon after it. Taking the end of the text puts at one past
            // the size below, which ends the loop; a single trailing semicolon is accepted for the
            // same reason.
            end = text.size();
        }
        const std::string item = text.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            return false;
        }
        Change c{};
        char* stop = nullptr;
        c.seconds = std::strtod(item.c_str(), &stop);
        // The number has to end exactly at the equals sign, so "5s=1,5,4" is refused.
        if (stop != item.c_str() + eq || c.seconds < 0 || !parseTriple(item.c_str() + eq + 1, c)) {
            return false;
        }
        // Times may repeat but not go back, because main walks the list once, front to back.
        if (!out.empty() && c.seconds < out.back().seconds) {
            return false;
        }
        out.push_back(c);
        at = end + 1;
    }
    return !out.empty();
}

bool parseInt(const char* text, long lo, long hi, long& v)
{
    char* stop = nullptr;
    // strtol reports overflow through errno but does not reset it on success, so an older error
    // would otherwise reject a good number.
    errno = 0;
    v = std::strtol(text, &stop, 10);
    // An empty text leaves stop at text, and trailing characters leave it short of the terminator;
    // both are refused. The caller's v is overwritten even when the result is false.
    return errno == 0 && stop != text && *stop == '\0' && v >= lo && v <= hi;
}

// Takes interleaved left and right samples and returns the process exit code, 0 or 1.
int writeWav(const char* path, const std::vector<int16_t>& samples, int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    if (f == nullptr) {
        // After a failed open there is no handle to ask, so libsndfile is queried with null for
        // its latest error.
        std::fprintf(stderr, "svkhost: cannot write %s: %s\n", path, sf_strerror(nullptr));
        return 1;
    }
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / 2);
    const bool ok = sf_writef_short(f, samples.data(), frames) == frames;
    // Closed before the result is examined, so a short write releases the file as well.
    sf_close(f);
    if (!ok) {
        std::fprintf(stderr, "svkhost: short write to %s\n", path);
        return 1;
    }
    return 0;
}

// Silence long enough for the crossfade and the stages to settle, then a
// half-scale impulse on both channels: the output from the impulse on.
int impulse(const Change& c, long frames, const char* out)
{
    const int32_t settle = 3 * SVK_FADE_FRAMES;
    std::vector<int16_t> silence(2 * settle, 0);
    // The size goes over in bytes: two 16-bit samples make 4 bytes per frame.
    svk_main(c.halvent, c.boost, silence.data(), static_cast<int32_t>(silence.size() * 2), c.mode);
    std::vector<int16_t> response(2 * frames, 0);
    response[0] = response[1] = 16384;  // half scale leaves the limiter idle
    // svk_main works in place, so response turns from input into output piece by piece. 5000
    // frames go through as 2048, 2048 and 904.
    for (long at = 0; at < frames; at += 2048) {
        const long n = frames - at < 2048 ? frames - at : 2048;
        svk_main(c.halvent, c.boost, response.data() + 2 * at, static_cast<int32_t>(n * 4), c.mode);
    }
    // One more frame (4 bytes) under halvent 3 and boost 5; it uses the silence buffer so that the
    // finished response stays untouched.
    svk_main(3, 5, silence.data(), 4, c.mode);
    if (c.boost == SVK_BOOST_STATUS_ON || c.boost == 14) {
        std::fprintf(stderr, "svkhost: note: the boost's level control and compressor make this response level-dependent;"
                             " it holds for a half-scale impulse only\n");
    }
    return writeWav(out, response, 44100);
}

}  // namespace

int main(int argc, char** argv)
{
    long bufferBytes = 3840;
    long impulseFrames = 16384;
    std::vector<Change> schedule = {{0, 1, 5, 4}};
    const char* logPath = "/dev/null";
    bool quiet = false;
    bool impulseMode = false;
    Change impulseStatus{};
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that lacks its value matches none of the value branches and ends in the usage
        // message with exit code 2.
        const bool hasValue = i + 1 < argc;
        if (a == "--buffer" && hasValue) {
            if (!parseInt(argv[++i], 1, 1 << 24, bufferBytes)) {
                std::fprintf(stderr, "svkhost: bad buffer size %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--frames" && hasValue) {
            if (!parseInt(argv[++i], 1, 1 << 22, impulseFrames)) {
                std::fprintf(stderr, "svkhost: bad frame count %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--schedule" && hasValue) {
            if (!parseSchedule(argv[++i], schedule)) {
                std::fprintf(stderr, "svkhost: bad schedule %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--log" && hasValue) {
            logPath = argv[++i];
        } else if (a == "--impulse" && hasValue) {
            impulseMode = true;
            if (!parseTriple(argv[++i], impulseStatus)) {
                std::fprintf(stderr, "svkhost: bad status triple %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            usage();
            return 2;
        } else {
            files.push_back(argv[i]);
        }
    }
    // Set ahead of the first svk_main call in either mode, so the library finds it whenever it
    // first looks.
    setenv("ANDROIDHOST_LOG", logPath, 1);
    if (impulseMode) {
        if (files.size() != 1) {
            usage();
            return 2;
        }
        return impulse(impulseStatus, impulseFrames, files[0]);
    }
    if (files.size() != 2) {
        usage();
        return 2;
    }

    SF_INFO info{};
    SNDFILE* in = sf_open(files[0], SFM_READ, &info);
    if (in == nullptr) {
        std::fprintf(stderr, "svkhost: cannot read %s: %s\n", files[0], sf_strerror(nullptr));
        return 1;
    }
    if (info.channels != 2) {
        std::fprintf(stderr, "svkhost: %s has %d channels; the library takes stereo\n", files[0], info.channels);
        sf_close(in);
        return 1;
    }
    if (info.samplerate != 44100) {
        std::fprintf(stderr, "svkhost: warning: %s is %d Hz; the library processes it as 44100 Hz\n", files[0],
                     info.samplerate);
    }
    std::vector<int16_t> samples(2 * static_cast<size_t>(info.frames));
    const sf_count_t got = sf_readf_short(in, samples.data(), info.frames);
    sf_close(in);
    // Reading may deliver fewer frames than the header announced; without the cut, the output
    // would end in zeros that were never in the input.
    samples.resize(2 * static_cast<size_t>(got));

    const long frames = static_cast<long>(got);
    // 3840 bytes are 960 frames. Sizes of 1 to 3 bytes divide to zero, and the minimum of one
    // frame keeps the loop below advancing.
    const long bufferFrames = bufferBytes / 4 > 0 ? bufferBytes / 4 : 1;
    const bool report = !quiet && frames > 10L * info.samplerate;
    int lastTenth = 0;
    size_t next = 0;
    // The first entry also covers buffers that start before its own time, so a schedule beginning
    // at 5 s applies its triple from the start.
    Change now = schedule[0];
    for (long at = 0; at < frames; at += bufferFrames) {
        // At 44100 Hz a change at 0.05 s falls on frame 2205; with 960-frame buffers it takes
        // effect at frame 2880. Several changes may fall due within one buffer, and then the last
        // of them wins.
        while (next < schedule.size() && std::llround(schedule[next].seconds * info.samplerate) <= at) {
            now = schedule[next++];
        }
        const long n = frames - at < bufferFrames ? frames - at : bufferFrames;
        // The last buffer keeps the caller's byte count when it is whole.
        const long bytes = n == bufferFrames ? bufferBytes : n * 4;
        svk_main(now.halvent, now.boost, samples.data() + 2 * at, static_cast<int32_t>(bytes), now.mode);
        // Whole tenths completed so far; the final buffer makes at + n equal to frames and gives
        // 10, so the report ends at 100%.
        const int tenth = static_cast<int>(10 * (at + n) / frames);
        if (report && tenth > lastTenth) {
            lastTenth = tenth;
            std::fprintf(stderr, "svkhost: %d%% (%.1f s of %.1f s)\n", 10 * tenth,
                         static_cast<double>(at + n) / info.samplerate, static_cast<double>(frames) / info.samplerate);
        }
    }
    // The samples were processed in place and keep the input's rate, even where the warning about
    // 44100 Hz was printed.
    return writeWav(files[1], samples, info.samplerate);
}
