// Helpers of the tests against outside readers: the expat events of a
// file (data/peer_events.py) and the names and texts of an event list.
#ifndef DM_TESTS_XML_PEER_UTIL_HPP
#define DM_TESTS_XML_PEER_UTIL_HPP

#include "xml_test_util.hpp"

namespace peerutil {

inline std::string dataDir()
{
    const char *d = getenv("DM_XML_TEST_DATA");
    return d != nullptr ? d : "DM/tests/xml/data";
}

inline std::vector<std::string> expatEvents(const std::string &file)
{
    std::istringstream in(xmltest::run("/usr/bin/python3 " + dataDir() + "/peer_events.py '" + file + "'").out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        // Indentation between elements is not a call.
        if (l.rfind("T ", 0) == 0 && l.find_first_not_of(" \\nt", 2) == std::string::npos)
            continue;
        lines.push_back(l);
    }
    return lines;
}

// Names and texts only, adjacent texts merged.
inline std::vector<std::string> namesAndTexts(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &l : lines) {
        if (l.rfind("T ", 0) == 0 && !out.empty() && out.back().rfind("T ", 0) == 0) {
            out.back() += l.substr(2);
        } else if (l.rfind("S ", 0) == 0) {
            out.push_back(l.substr(0, l.find(' ', 2)));
        } else if (l.rfind("DOCTYPE", 0) != 0) {
            out.push_back(l);
        }
    }
    return out;
}

} // namespace peerutil

#endif
