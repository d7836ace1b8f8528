/*
 * Turns a test-vector file into VectorLine records and converts their words to numbers on request.
 * Words stay text until a test asks for them, so a malformed number throws from the accessor, not
 * while reading.
 */
#include "VectorFile.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace svktest {

int64_t VectorLine::integer(size_t i) const
{
    return std::stoll(words.at(i));
}

std::vector<int32_t> VectorLine::int32s() const
{
    std::vector<int32_t> v;
    v.reserve(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        const int64_t x = integer(i);
        // The check runs on the 64-bit value because the cast below would lose the high bits:
        // 2147483648 throws here instead of becoming -2147483648.
        if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max()) {
            throw std::out_of_range("value does not fit 32 bits: " + words[i]);
        }
        v.push_back(static_cast<int32_t>(x));
    }
    return v;
}

double VectorLine::real(size_t i) const
{
    return std::stod(words.at(i));
}

std::vector<VectorLine> readVectorFile(const std::string& name)
{
    std::vector<VectorLine> lines;
    std::ifstream in(std::string(SVK_TEST_DATA) + "/" + name);
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') {
            continue;
        }
        std::istringstream words(text);
        VectorLine line;
        // The tag is taken off first, so words[0] is the first value after it.
        words >> line.tag;
        for (std::string w; words >> w;) {
            line.words.push_back(w);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace svktest
