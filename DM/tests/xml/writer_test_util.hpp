// Helpers of the writer tests: a writer into a buffer, UTF-16 from UTF-8
// literals, and a recorder that drives a writer and notes the events a
// reader should see again (the line format of xml_test_util.hpp).
#ifndef DM_TESTS_XML_WRITER_TEST_UTIL_HPP
#define DM_TESTS_XML_WRITER_TEST_UTIL_HPP

#include <functional>
#include <utility>

#include "PXML_StreamWriter.h"
#include "xml_test_util.hpp"

namespace writertest {

using U = std::basic_string<PLang_UChar>;

// Decodes UTF-8 and encodes it again as UTF-16. It is meant for well-formed literals and checks
// nothing: a stray continuation byte passes through as a unit of its own. The result is a
// temporary, so u(x).c_str() is good only until the end of the full expression, which covers a
// call's arguments.
inline U u(const std::string &s)
{
    U out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // The mask drops the length bits of the lead byte. For E2 82 AC, extra is 2 and the mask
        // 0x0F, so cp goes from 0x2 to 0x82 and then to 0x20AC.
        if (extra > 0)
            cp = c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += 1 + extra;
        // Beyond 16 bits a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, which gives
        // 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<PLang_UChar>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<PLang_UChar>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<PLang_UChar>(cp));
        }
    }
    return out;
}

// A writer of either kind into a buffer; out() ends the document.
struct BufferWriter {
    // The writer is given the addresses of bytes and length and fills them by the time the
    // document has ended. The object must therefore stay where it is and not be copied. If create
    // fails, w stays null and the other methods must not be called.
    PXML_StreamWriter *w = nullptr;
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    DM_Status endStatus = 0;
    explicit BufferWriter(DM_Status (*create)(PXML_StreamWriter **))
    {
        if (create(&w) == 0)
            w->ops->setOutputSourceBuffer(w, &bytes, &length);
    }
    ~BufferWriter()
    {
        // The writer goes first, as it knows the address of bytes. The buffer itself belongs to
        // this object and is released with free, which accepts null.
        if (w != nullptr)
            w->ops->destroy(w);
        free(bytes);
    }
    // The cast is unchecked, so P must be the parameter type of the writer that create made.
    template <class P> P *params()
    {
        void *p = nullptr;
        w->ops->getParameter(w, &p);
        return static_cast<P *>(p);
    }
    std::string out()
    {
        endStatus = w->ops->writeEndDocument(w);
        // With nothing written, bytes may still be null, and a string should not be built from a
        // null pointer. The address of length then serves as a valid pointer from which zero
        // characters are read.
        return std::string(reinterpret_cast<char *>(bytes != nullptr ? bytes : reinterpret_cast<uint8_t *>(&length)),
                           bytes != nullptr ? length : 0);
    }
    DM_Status start(const std::string &n) { return w->ops->writeStartElement(w, u(n).c_str()); }
    DM_Status attr(const std::string &n, const std::string &v)
    {
        return w->ops->writeAttribute(w, u(n).c_str(), u(v).c_str());
    }
    DM_Status text(const std::string &t) { return w->ops->writeCharacters(w, u(t).c_str()); }
    DM_Status end() { return w->ops->writeEndElement(w); }
};

// Calls and the events they stand for: S name a=v (sorted), E name, T text
// (runs merged), D cdata, C comment, P target data.
struct Recorder {
    // Borrowed from the caller, who destroys it. The tests fill this struct by position, so the
    // order of the fields matters.
    PXML_StreamWriter *w;
    std::vector<std::string> lines;
    // Names of the open elements, innermost last. writeEndElement takes no name, but the E line
    // needs one.
    std::vector<std::string> open;
    std::string text;
    DM_Status failed = 0;
    // Keeps the first failure only, as later ones may merely follow from it. Recording goes on
    // regardless.
    void check(DM_Status st)
    {
        if (st != 0 && failed == 0)
            failed = st;
    }
    // Text is collected until another event comes, because a reader sees adjacent runs as one.
    // Every call but chars() therefore flushes before adding its own line.
    void flush()
    {
        if (!text.empty())
            lines.push_back("T " + xmltest::esc(text));
        text.clear();
    }
    Recorder &start(const std::string &name, std::vector<std::pair<std::string, std::string>> attrs = {})
    {
        flush();
        check(w->ops->writeStartElement(w, u(name).c_str()));
        std::vector<std::string> shown;
        for (auto &a : attrs) {
            check(w->ops->writeAttribute(w, u(a.first).c_str(), u(a.second).c_str()));
            shown.push_back(a.first + "=" + xmltest::esc(a.second));
        }
        // Attribute order carries no meaning in XML, so both sides sort before comparing.
        std::sort(shown.begin(), shown.end());
        std::string line = "S " + name;
        for (auto &s : shown)
            line += " " + s;
        lines.push_back(line);
        open.push_back(name);
        return *this;
    }
    Recorder &chars(const std::string &t)
    {
        check(w->ops->writeCharacters(w, u(t).c_str()));
        text += t;
        return *this;
    }
    Recorder &cdata(const std::string &t)
    {
        flush();
        check(w->ops->writeCData(w, u(t).c_str()));
        lines.push_back("D " + xmltest::esc(t));
        return *this;
    }
    Recorder &comment(const std::string &t)
    {
        flush();
        check(w->ops->writeComment(w, u(t).c_str()));
        lines.push_back("C " + xmltest::esc(t));
        return *this;
    }
    Recorder &pi(const std::string &target, const std::string &data)
    {
        flush();
        check(w->ops->writePI(w, u(target).c_str(), u(data).c_str()));
        lines.push_back("P " + target + " " + xmltest::esc(data));
        return *this;
    }
    Recorder &end()
    {
        flush();
        check(w->ops->writeEndElement(w));
        // Needs a matching start(), since back() on an empty vector is undefined.
        lines.push_back("E " + open.back());
        open.pop_back();
        return *this;
    }
};

} // namespace writertest

#endif
