#include "PDS_DMUtil.h"
#include "PLang_Status.h"

extern "C" {

int32_t PDS_DMUtil_IsIPAddrInValidRange(uint32_t value, uint32_t position)
{
    if (position == 1)
        return value < 224 ? 1 : 0;
    if (position >= 2 && position <= 4)
        return value < 256 ? 1 : 0;
    return 0;
}

uint32_t PDS_DMUtil_HexCharToDecimal(PLang_Char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint32_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<uint32_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<uint32_t>(c - 'a' + 10);
    return 0;
}

DM_Status PDS_DMUtil_HexStrToDecimal(const PLang_Char *text, uint64_t *value)
{
    if (text == nullptr || value == nullptr)
        return PLANG_E_NULL;
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    uint64_t sum = 0;
    unsigned shift = 0;
    for (size_t i = n; i > 0; --i, shift += 4) {
        PLang_Char c = text[i - 1];
        if (c == 'x' || c == 'X')
            break;
        // Digits beyond 64 bits would only shift out.
        if (shift < 64)
            sum |= static_cast<uint64_t>(PDS_DMUtil_HexCharToDecimal(c)) << shift;
    }
    *value = sum;
    return PLANG_OK;
}

} // extern "C"
