// The DDF reader on arbitrary file contents; a descriptor it builds then
// serves a Get of every node it describes, one level down, and of a node it
// does not describe.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzScratch.h"
#include "PDS_DMPluginBase.h"
#include "PDS_VP.h"
#include "PIO_File.h"
#include "PLang_Charset.h"
#include "PLang_UString.h"
#include "me_doubles.hpp"

namespace {

// The lambda runs on the first call only, so the directories are made once and later inputs reuse
// the cached path.
std::string ddfFile()
{
    static std::string path = [] {
        setenv("ANDROIDHOST_ROOT", fuzz::scratchDir().c_str(), 1);
        PLang_Char *ddf = nullptr;
        PIO_DataDir_getPath("ddf/", &ddf);
        std::string d = reinterpret_cast<char *>(ddf);
        free(ddf);
        // mkdir creates one level at a time, so each prefix is made in turn: "/a/b/ddf/" gives
        // "/a", "/a/b" and "/a/b/ddf". A level that already exists makes mkdir fail, which is
        // ignored.
        for (size_t at = d.find('/', 1); at != std::string::npos; at = d.find('/', at + 1))
            mkdir(d.substr(0, at).c_str(), 0700);
        return d + "Fuzz.ddf";
    }();
    return path;
}

PLang_UString copyOf(const PLang_UChar *s)
{
    PLang_UString out = nullptr;
    PLang_UString_copy(s, PLANG_TO_END, &out);
    return out;
}

// Borrows the descriptor, which the caller destroys; the request tree built here is destroyed on
// both ways out.
void serve(PDS_VP_PluginDescriptor *d)
{
    static const char16_t kOther[] = u"NotDescribed";
    const uint32_t bits = PDS_ME_PROP_VALUE | PDS_ME_PROP_FORMAT | PDS_ME_PROP_SIZE | PDS_ME_PROP_NAME |
                          PDS_ME_PROP_TYPE;
    PDS_IMENode *tree = metest::requestTree({{"./Fuzz", bits}});
    PDS_IMENode *root = metest::find(tree, "./Fuzz");
    if (root == nullptr) {
        PDS_IMENode_destroyNode(tree);
        return;
    }
    // The child list may be null and ends at a null entry. A child without a name is requested as
    // "x".
    for (PDS_VP_DMDFNode **c = d->root->children; c != nullptr && *c != nullptr; ++c) {
        PDS_IMENode *kid = nullptr;
        const PLang_UChar *name = (*c)->name != nullptr ? (*c)->name : reinterpret_cast<const PLang_UChar *>(u"x");
        if (PDS_IMENode_addChildNode(root, copyOf(name), &kid) == 0)
            PDS_IMENode_setPropertyFlags(kid, bits);
    }
    PDS_IMENode *other = nullptr;
    if (PDS_IMENode_addChildNode(root, copyOf(reinterpret_cast<const PLang_UChar *>(kOther)), &other) == 0)
        PDS_IMENode_setPropertyFlags(other, bits);
    PDS_DMPluginBase plugin{};
    plugin.descriptor = d;
    PDS_VP_PluginCommands *list = nullptr;
    if (PDS_VP_HandleCommand(&plugin, PDS_ME_CMD_GET, root, &list) == PDS_VP_SERVE_ITEMS) {
        // Plays the plugin's part between the two calls: items 0, 2, 4 succeed and 1, 3, 5 report
        // 404, so completion meets both outcomes in one list.
        for (uint16_t i = 0; i < list->count; ++i) {
            list->items[i]->status = i % 2 == 0 ? 200 : 404;
            list->items[i]->result = copyOf(reinterpret_cast<const PLang_UChar *>(u"v"));
        }
        PDS_VP_HandleCommandComplete(&plugin, list);
    }
    PDS_IMENode_destroyNode(tree);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = PLang_Charset_initCharset() == 0;
    if (!started)
        return 0;
    // Opening with "wb" truncates, so nothing of a longer earlier input remains. The file must be
    // closed before the reader opens it, or buffered bytes could be missing.
    FILE *f = fopen(ddfFile().c_str(), "wb");
    if (f == nullptr)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    PDS_VP_PluginDescriptor *d = nullptr;
    static const char16_t kName[] = u"Fuzz.ddf";
    // The name must match the one ddfFile() ends in. serve() dereferences the root, hence the
    // check.
    if (PDS_VP_GetPluginDescriptor(reinterpret_cast<const PLang_UChar *>(kName), &d) == 0 && d->root != nullptr)
        serve(d);
    PDS_VP_DestroyPluginDescriptor(d);
    return 0;
}
