#ifndef ZMENGINE_OLFILETEXT_H
#define ZMENGINE_OLFILETEXT_H

// The text files of the offline directory: GBK JSON with a zero byte last,
// written beside the file and renamed over it so that a failed or cut-short
// save leaves the former file whole.
#include <string>
#include <vector>

#include "VString.h"

namespace zmengine {

// The text in code page 0 (GBK); empty for an empty text.
std::string OLGbk(const CVString& s);
// Appends the GBK text as a JSON string: quotes, backslashes and control
// bytes are escaped; the two bytes of a GBK character pass as they are,
// whatever the second one is.
void OLAppendQuoted(std::string& out, const std::string& gbk);
inline void OLAppendQuoted(std::string& out, const CVString& s) { OLAppendQuoted(out, OLGbk(s)); }
// dir + name, or an empty text when dir is empty or the text could not be
// made whole (no memory): a file is never looked for elsewhere.
CVString OLPath(const CVString& dir, const char* name);
// 1 when the bytes replaced the file at path (through path + ".tmp").
int OLWriteFile(const CVString& path, const std::string& bytes);
// The whole file, empty when it is missing, unreadable or above maxBytes.
std::vector<char> OLReadFile(const CVString& path, long maxBytes);

}  // namespace zmengine

#endif
