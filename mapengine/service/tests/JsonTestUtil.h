#ifndef ZMENGINE_TEST_JSONTESTUTIL_H
#define ZMENGINE_TEST_JSONTESTUTIL_H

// Shared pieces of the reply parser tests: the corpus files, texts through
// glibc's iconv, and trees that free themselves.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EngineEnv.h"
#include "JsonObjParser.h"
#include "JsonReply.h"
#include "VCMMap.h"

namespace zmtest {

inline std::string Iconv(const std::string& in, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = &out[0];
    size_t dstLeft = out.size();
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return std::string("<iconv failed>");
    out.resize(out.size() - dstLeft);
    return out;
}

// A UTF-8 text as code page 0 bytes.
inline std::string Gbk(const std::string& utf8) { return Iconv(utf8, "UTF-8", "GBK"); }

// An engine string's code page 0 bytes.
inline std::string Narrow(const zmengine::CVString& s) {
    if (s.IsEmpty()) return std::string();
    std::string out(static_cast<size_t>(s.GetLength()) * 3 + 1, '\0');
    const unsigned short* units = s;
    const int n = zmengine::VUtil_WideCharToMultiByte(0, units, s.GetLength(), &out[0],
                                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string Reply(const std::string& name) {
    return ReadFile(std::string(ZM_JSON_TEST_DATA) + "/replies/" + name);
}

// Every reply of the corpus, hand-made and generated, by file name.
inline std::vector<std::string> CorpusNames() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::string(ZM_JSON_TEST_DATA) + "/replies"))
        if (e.path().extension() == ".json") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A parsed reply, freed with the test.
class Tree {
public:
    explicit Tree(cJSON* t) : m_tree(t) {}
    ~Tree() { cJSON_Delete(m_tree); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    cJSON* get() const { return m_tree; }
    explicit operator bool() const { return m_tree != nullptr; }

private:
    cJSON* m_tree;
};

// The whole road of a UTF-8 reply as the search engine takes it.
inline cJSON* ParseReply(const std::string& utf8) {
    return zmengine::JsonParseReply(utf8.data(), static_cast<unsigned>(utf8.size()));
}

class JsonTest : public ::testing::Test {
protected:
    EngineEnv env;
    zmengine::CJsonObjParser parser;
};

}  // namespace zmtest

#endif
