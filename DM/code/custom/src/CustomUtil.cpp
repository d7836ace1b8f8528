/*
 * Both helpers ask PIO for a data-directory path; the UTF-16 one is handed on for the caller to
 * free, the other copied and released here.
 */
#include "CustomUtil.h"

#include "PIO_File.h"
#include "PLang_String.h"

namespace dmcustom {

PLang_UChar *dataDirUPath(const char *name)
{
    PLang_UChar *out = nullptr;
    return PIO_DataDir_getUPath(name, &out) == 0 ? out : nullptr;
}

std::string dataDirPath(const char *name)
{
    PLang_Char *p = nullptr;
    if (PIO_DataDir_getPath(name, &p) != 0 || p == nullptr)
        return std::string();
    std::string out(p);
    PLang_String_destoryString(p);
    return out;
}

} // namespace dmcustom
