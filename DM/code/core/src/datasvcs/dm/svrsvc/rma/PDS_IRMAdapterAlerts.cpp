// Alerts of the server: the user interaction alerts, read into what the
// application shows.
#include "PDS_IRMAdapter.h"
#include "PDS_IRMAdapterInternal.hpp"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "PDS_DMUtil.h"
#include "PLang_Charset.h"
#include "PLang_UString.h"

using namespace pds_rma;

namespace {

// Accepts one or two decimal digits naming a choice from 1 to choices. The digit check comes
// first, so the arithmetic sees only digits: "12" gives 1 * 10 + 2 = 12, and "07" counts as 7.
// Empty text, "0" and three digits are refused.
bool choiceNumber(const std::u16string &t, uint32_t choices)
{
    if (t.empty() || t.size() > 2 || t.find_first_not_of(u"0123456789") != std::u16string::npos)
        return false;
    uint32_t n = t.size() == 1 ? t[0] - u'0' : (t[0] - u'0') * 10 + (t[1] - u'0');
    return n >= 1 && n <= choices;
}

// One leading sign and one dot are allowed, but at least one digit must appear: "-.5" and "5."
// pass, while "", "+" and "1.2.3" fail.
bool validNumberText(const std::u16string &t)
{
    size_t i = t.empty() || (t[0] != u'+' && t[0] != u'-') ? 0 : 1;
    bool digit = false, dot = false;
    for (; i < t.size(); ++i) {
        if (t[i] == u'.' && !dot)
            dot = true;
        else if (t[i] >= u'0' && t[i] <= u'9')
            digit = true;
        else
            return false;
    }
    return digit;
}

// The server's default response, kept only when it suits the alert.
bool validDefault(uint32_t code, std::u16string dr, PDS_MEUserAlert *ui)
{
    auto u = [](const std::u16string &t) { return reinterpret_cast<const PLang_UChar *>(t.c_str()); };
    switch (code) {
    case 1101: {
        // Blanks around the digit are ignored for the check only; the stored response keeps them.
        // All-blank text becomes empty and fails.
        size_t a = dr.find_first_not_of(u" \t"), b = dr.find_last_not_of(u" \t");
        std::u16string t = a == std::u16string::npos ? u"" : dr.substr(a, b - a + 1);
        return t == u"0" || t == u"1";
    }
    case 1103:
        return choiceNumber(dr, ui->choiceCount);
    case 1104: {
        size_t from = 0;
        // Walks numbers parted by hyphens, ten at most. "1-3" checks "1", then "3". In "1-" the
        // piece after the hyphen is empty, so the whole default is refused.
        for (int parts = 0; from <= dr.size(); ++parts) {
            size_t cut = dr.find(u'-', from);
            if (parts >= 10 || !choiceNumber(dr.substr(from, cut == std::u16string::npos ? cut : cut - from),
                                             ui->choiceCount))
                return false;
            if (cut == std::u16string::npos)
                return true;
            from = cut + 1;
        }
        return false;
    }
    case 1102:
        // Without an input type there is nothing to check the text against, so the default is
        // dropped.
        if (dr.size() > 100 || ui->inputType == 0)
            return false;
        switch (ui->inputType) {
        case 1:
            // Plus signs stand for spaces in free text, so "a+b" is stored as "a b". If the new
            // copy cannot be made, the field is null and false is returned, which the caller
            // treats like an unsuitable default.
            for (char16_t &c : dr)
                if (c == u'+')
                    c = u' ';
            PLang_UString_destoryUString(ui->defaultResponse);
            ui->defaultResponse = dup(dr);
            return ui->defaultResponse != nullptr;
        case 2: return validNumberText(dr);
        case 3: return PDS_isValidDate(u(dr)) == 1;
        case 4: return PDS_isValidTime(u(dr)) == 1;
        case 6: return PDS_DMUtil_IsValidIPAddr(u(dr)) == 1;
        default: return PDS_DMUtil_IsValidPhone(u(dr)) == 1;
        }
    default:
        return true;
    }
}

} // namespace

namespace pds_rma {

// Item 0 holds the options, item 1 the text to display, and the items from 2 on the choices.
// Returns 1 when memory runs out. A malformed alert instead returns 0 with a status code in
// immediate, which dispatch turns into the Status.
DM_Status userAlert(PDS_ICommand *cmd, uint32_t code, PDS_MECommand *ec, uint32_t *immediate)
{
    std::vector<PDS_IItem *> items = elements<PDS_IItem>(cmd->items);
    auto *ui = static_cast<PDS_MEUserAlert *>(calloc(1, sizeof(PDS_MEUserAlert)));
    if (ui == nullptr)
        return 1;
    // Until the event carries it, also when memory runs out before.
    struct Held {
        PDS_MEUserAlert *ui;
        ~Held()
        {
            if (ui == nullptr)
                return;
            PLang_UString_destoryUString(ui->displayText);
            for (PLang_UString &c : ui->choices)
                PLang_UString_destoryUString(c);
            PLang_UString_destoryUString(ui->defaultResponse);
            free(ui);
        }
    } held{ui};
    ui->alertCode = code;
    // -1 marks a limit the server did not give.
    ui->minDT = ui->maxDT = ui->maxLen = -1;
    ui->echo = 1;
    auto data = [](PDS_IItem *it) {
        std::u16string t;
        // Opaque alert texts come as UTF-8, or from older servers as EUC-CN.
        if (it->binaryData != nullptr && !decode(it->binaryData, it->binaryLength, PLANG_CHARSET_UTF8, t))
            decode(it->binaryData, it->binaryLength, PLANG_CHARSET_EUC_CN, t);
        return it->binaryData != nullptr ? t : str(it->Data);
    };
    if (!items.empty()) {
        std::u16string options = data(items[0]);
        size_t from = 0;
        // At most ten pairs, parted by ampersands, are read; a piece without an equals sign is
        // skipped but still counts.
        for (int pairs = 0; pairs < 10 && from <= options.size(); ++pairs) {
            size_t cut = options.find(u'&', from);
            std::u16string pair = options.substr(from, cut == std::u16string::npos ? std::u16string::npos : cut - from);
            // The split is at the last equals sign, so "DR=a=b" yields the key "DR=A", which
            // matches no option.
            size_t eq = pair.rfind(u'=');
            if (eq != std::u16string::npos) {
                std::string key = utf8(pair.substr(0, eq));
                for (char &ch : key)
                    ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
                std::u16string value = pair.substr(eq + 1);
                PLang_UString v = dup(value);
                if (key == "MINDT")
                    ui->minDT = static_cast<int32_t>(number(v, UINT32_MAX));
                else if (key == "MAXDT")
                    ui->maxDT = static_cast<int32_t>(number(v, UINT32_MAX));
                else if (key == "MAXLEN")
                    ui->maxLen = static_cast<int32_t>(number(v, UINT32_MAX));
                else if (key == "DR") {
                    // A repeated DR replaces the earlier one, which must be released first.
                    PLang_UString_destoryUString(ui->defaultResponse);
                    ui->defaultResponse = dup(value);
                } else if (key == "IT" && !value.empty()) {
                    const char16_t c = static_cast<char16_t>(toupper(value[0]));
                    // Either case is accepted: "n" gives 2. A letter not listed gives 5, which
                    // validDefault checks as a phone number.
                    ui->inputType = c == u'A' ? 1 : c == u'N' ? 2 : c == u'D' ? 3 : c == u'T' ? 4 : c == u'I' ? 6 : 5;
                } else if (key == "ET" && !value.empty() && toupper(value[0]) == 'P') {
                    ui->echo = 0;
                }
                PLang_UString_destoryUString(v);
            }
            if (cut == std::u16string::npos)
                break;
            from = cut + 1;
        }
    }
    if (items.size() > 1)
        ui->displayText = dup(data(items[1]));
    bool incomplete = false;
    // Choices past PDS_ME_MAX_CHOICES are ignored. An item with neither kind of data still takes
    // its slot, but makes the alert incomplete.
    for (size_t i = 2; i < items.size() && ui->choiceCount < PDS_ME_MAX_CHOICES; ++i) {
        if (items[i]->Data == nullptr && items[i]->binaryData == nullptr)
            incomplete = true;
        ui->choices[ui->choiceCount++] = dup(data(items[i]));
    }
    if ((code == 1103 || code == 1104) && ui->choiceCount == 0)
        incomplete = true;
    // Checked only now because DR and IT may come in either order and the choices follow in later
    // items.
    if (ui->defaultResponse != nullptr && !validDefault(code, str(ui->defaultResponse), ui)) {
        PLang_UString_destoryUString(ui->defaultResponse);
        ui->defaultResponse = nullptr;
    }
    // A null event means either an incomplete alert or no memory; the flag tells them apart below.
    PPMS_SvrSvcEvent *ev = incomplete ? nullptr : PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, PDS_ME_EVT_USER_ANSWER, 1);
    if (ev == nullptr) {
        if (!incomplete)
            return 1;
        *immediate = 412;
        // Already answered with 412, so the engine has nothing to do; held releases the alert on
        // return.
        ec->handled = 1;
        return 0;
    }
    // From here the event owns the alert. Without this reset the destructor would free what the
    // payload points to.
    held.ui = nullptr;
    ev->payload[0] = reinterpret_cast<uintptr_t>(ui);
    ec->payload = ev;
    return 0;
}

} // namespace pds_rma
