/*
 * Converts text to GBK, escapes it for JSON, and reads and writes whole files for the offline
 * directory. A failed conversion or file access comes back as an empty result or 0.
 */
#include "OLFileText.h"

#include <cstring>

#include "VCMMap.h"
#include "VFile.h"

namespace zmengine {

std::string OLGbk(const CVString& s) {
    const int units = s.GetLength();
    if (units == 0) return std::string();
    // A UTF-16 unit takes at most two bytes in GBK, so 3 units get a buffer of 7 bytes, cut below
    // to the count reported.
    std::string out(static_cast<size_t>(units) * 2 + 1, '\0');
    const int n = VUtil_WideCharToMultiByte(0, s, units, &out[0], static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

void OLAppendQuoted(std::string& out, const std::string& gbk) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < gbk.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(gbk[i]);
        // A GBK second byte can be 0x5C, the code of a backslash, and escaping it would break the
        // character. A lead byte that ends the text has no partner and is copied alone.
        if (c >= 0x81 && c <= 0xFE && i + 1 < gbk.size()) {
            out += gbk[i];
            out += gbk[++i];
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // Byte 0x1F gives the digits 1 and f after the two zeros.
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

CVString OLPath(const CVString& dir, const char* name) {
    if (dir.IsEmpty()) return CVString();
    CVString path = dir + name;
    if (path.GetLength() != dir.GetLength() + static_cast<int>(std::strlen(name))) return CVString();
    return path;
}

int OLWriteFile(const CVString& path, const std::string& bytes) {
    const CVString temporary = path.IsEmpty() ? CVString() : path + ".tmp";
    if (temporary.GetLength() != path.GetLength() + 4 || temporary.IsEmpty()) return 0;
    CVFile file;
    if (!file.Open(temporary, CVFile::kWrite | CVFile::kCreate)) return 0;
    // Flush and Close must succeed as well: renaming a file whose last bytes were not written
    // would replace a whole file with a partial one.
    const bool written = file.Write(bytes.data(), static_cast<unsigned long>(bytes.size())) == bytes.size() &&
                         file.Flush() == 0;
    const bool closed = file.Close() == 0;
    if (!written || !closed || !CVFile::Rename(temporary, path)) {
        CVFile::Remove(temporary);
        return 0;
    }
    return 1;
}

std::vector<char> OLReadFile(const CVString& path, long maxBytes) {
    std::vector<char> text;
    CVFile file;
    if (path.IsEmpty() || !file.Open(path, CVFile::kRead)) return text;
    const long length = file.GetLength();
    if (length > 0 && length <= maxBytes) {
        text.resize(static_cast<size_t>(length));
        // A short read gives nothing rather than half a text.
        if (file.Read(text.data(), static_cast<unsigned long>(length)) != static_cast<unsigned long>(length))
            text.clear();
    }
    file.Close();
    return text;
}

}  // namespace zmengine
