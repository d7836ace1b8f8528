#ifndef ZMENGINE_VSTRUTIL_H
#define ZMENGINE_VSTRUTIL_H

#include <cstdarg>

// Zero-terminated text helpers of the engine. Wide text is 16-bit units (the
// platform's wchar_t is 32 bits wide), compared as unsigned values; "space"
// is only U+0020. Narrow text is code page 0 (GBK).
namespace zmengine {

int wcslen(const unsigned short* s);
// Returns the address of the copied zero unit, so chained copies append.
unsigned short* wcscpy(unsigned short* d, const unsigned short* s);
unsigned short* wcscat(unsigned short* d, const unsigned short* s);
unsigned short* wcsncpy(unsigned short* d, const unsigned short* s, int n);
int wcscmp(const unsigned short* a, const unsigned short* b);
int V_wcsncmp(const unsigned short* a, const unsigned short* b, int n);
int _wcsicmp(const unsigned short* a, const unsigned short* b);
unsigned short* wcschr(const unsigned short* s, unsigned short c);
unsigned short* wcsrchr(const unsigned short* s, unsigned short c);
unsigned short* wcsstr(const unsigned short* s, const unsigned short* t);
unsigned short* wcspbrk(const unsigned short* s, const unsigned short* set);
unsigned short* _wcsupr(unsigned short* s);
unsigned short* _wcslwr(unsigned short* s);
unsigned short* _wcsrev(unsigned short* s);
int iswspace(unsigned short c);
int VIsSpace(int c);
int _wtoi(const unsigned short* s);
int _wtol(const unsigned short* s, int* end);
int V_wtol16(const unsigned short* s, int* count);
int _vcstol(const unsigned short* s, unsigned short** end, int base);

char* V_strupr(char* s);
char* V_strlwr(char* s);
int V_stricmp(const char* a, const char* b);
int _strnicmp(const unsigned char* a, const unsigned char* b, int n);
char* V_strrev(char* s);

// Milliseconds of the wall-clock time of day, wrapping at 32 bits.
unsigned int V_GetTickCount();

// Formats by the C library's narrow printf rules through code page 0; out
// must hold 512 units. Returns the number of units written.
int vswprintf(unsigned short* out, const unsigned short* format, va_list args);

}  // namespace zmengine

#endif
