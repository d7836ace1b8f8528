#ifndef ZMENGINE_TEST_REFTABLE_H
#define ZMENGINE_TEST_REFTABLE_H

// The reference tables in tests/data: one row a line, whitespace-separated
// tokens, the first naming the kind of row.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zmtest {

struct RefRow {
    std::vector<std::string> t;
    double d(size_t i) const { return std::strtod(t.at(i).c_str(), nullptr); }
    long long i(size_t k) const { return std::strtoll(t.at(k).c_str(), nullptr, 10); }
};

inline std::vector<RefRow> LoadRefRows(const std::string& file, const std::string& kind) {
    std::ifstream in(std::string(ZM_MAP_TEST_DATA) + "/" + file);
    std::vector<RefRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        RefRow r;
        std::string tok;
        while (s >> tok) r.t.push_back(tok);
        if (!r.t.empty() && r.t[0] == kind) rows.push_back(r);
    }
    return rows;
}

// Within rel of the larger magnitude, with a floor for values near zero.
inline bool Near(double a, double b, double rel, double floor = 1e-12) {
    const double m = std::abs(a) > std::abs(b) ? std::abs(a) : std::abs(b);
    return std::abs(a - b) <= rel * m + floor;
}

}  // namespace zmtest

#endif
