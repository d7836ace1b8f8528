// Reader of the generated test-vector files: one record per line, a tag
// word followed by values; '#' lines are comments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace svktest {

struct VectorLine {
    std::string tag;
    std::vector<std::string> words;

    int64_t integer(size_t i) const;
    std::vector<int32_t> int32s() const;
    double real(size_t i) const;
};

// Every line of SVK_TEST_DATA/<name>; an empty list when it cannot be read.
std::vector<VectorLine> readVectorFile(const std::string& name);

}  // namespace svktest
