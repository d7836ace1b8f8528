// The module's factory and the static tree as the engine reads them, and
// the framework's info table that offers the module its class ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PDS_CustomPluginModule.h"
#include "PPMS_Framework.h"

namespace {

// Stops at the zero unit, and a null pointer gives an empty string. Each unit is cut down to one
// char, so {'D', 'M', 0} becomes "DM" but only ASCII names come through unchanged.
std::string narrow(const PLang_UChar *s)
{
    std::string out;
    for (; s != nullptr && *s != 0; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

// A node's children pointer has two uses: a list of child nodes, or a binding record cast to the
// same type. The mark in the record tells them apart, so null comes back both for a node with a
// real child list and for one whose pointer is null.
const PDS_MgmtTreeBinding *bindingOf(const PDS_MgmtTreeNode *n)
{
    auto *b = reinterpret_cast<const PDS_MgmtTreeBinding *>(n->children);
    return b != nullptr && b->mark == PDS_ME_BINDING_MARK ? b : nullptr;
}

struct Child {
    const char *name;
    uint32_t classId; // 0: an interior node with children
};

// Checks one level only; a caller goes deeper by passing a child. Order counts, because entry i of
// the list is compared with want[i].
void expectChildren(const PDS_MgmtTreeNode *n, const std::vector<Child> &want)
{
    // Must come before the walk: a binding record read as a list would have its fields followed as
    // node pointers.
    ASSERT_EQ(nullptr, bindingOf(n)) << narrow(n->name);
    size_t i = 0;
    for (PDS_MgmtTreeNode **c = n->children; *c != nullptr; ++c, ++i) {
        // Guards want[i] below. With five entries wanted, a sixth child stops the walk at i = 5
        // before the vector is read past its end.
        ASSERT_LT(i, want.size()) << narrow((*c)->name);
        EXPECT_EQ(want[i].name, narrow((*c)->name));
        EXPECT_EQ(PDS_ME_CMD_GET, (*c)->accessType);
        EXPECT_EQ(PDS_ME_FORMAT_NODE, (*c)->format);
        EXPECT_EQ(0u, (*c)->scope);
        const PDS_MgmtTreeBinding *b = bindingOf(*c);
        EXPECT_EQ(want[i].classId, b != nullptr ? b->classId : 0u) << want[i].name;
    }
    // Catches a list that is too short, which the loop alone would accept: three children where
    // five are wanted leave i at 3.
    EXPECT_EQ(want.size(), i);
}

TEST(MgmtTree, IsTheSkeletonWithItsBindingsAndTheSameRecordEachTime)
{
    PDS_IME_MgmtTree *a = nullptr, *b = nullptr;
    ASSERT_EQ(0u, PDS_IME_getMgmtTree(&a));
    ASSERT_EQ(0u, PDS_IME_getMgmtTree(&b));
    // Compares addresses, not contents: a second call has to return the same record, not an equal
    // copy.
    EXPECT_EQ(a, b);
    ASSERT_NE(nullptr, a->root);
    EXPECT_EQ(a->root, b->root);
    EXPECT_EQ(".", narrow(a->root->name));
    // No LAWMO or PIM node: nothing reaches those classes.
    expectChildren(a->root, {{"DevInfo", PDS_MO_DEVINFO}, {"DevDetail", PDS_MO_DEVDETAIL}, {"DMAcc", PDS_MO_DMACC},
                             {"Settings", 0}, {"FwUpdate", PDS_MO_FUMO}});
    // Index 3 is "Settings" by the order checked just above; moving a root child means changing
    // this index too.
    expectChildren(a->root->children[3], {{"MMS", PDS_MO_MMS}, {"WAP", PDS_MO_WAP}, {"GPRS", PDS_MO_GPRS},
                                          {"AGPS", PDS_MO_AGPS}, {"PushMail", PDS_MO_PUSHMAIL},
                                          {"Streaming", PDS_MO_STREAMING}, {"DM", PDS_MO_DMCONNREF}});
}

TEST(CustomPluginModule, CreatesTheClassesItHasAndRefusesOtherIds)
{
    // A null cls marks an id that must be refused; status then says which refusal is expected.
    struct Case {
        uint32_t id;
        DM_Status status;
        DM_PBase_GetClassInfo cls;
    };
    const Case cases[] = {
        {PDS_MO_DEVINFO, 0, PDS_DevInfoPlugin_getClassInfo},
        {PDS_MO_DEVDETAIL, 0, PDS_DevDetailPlugin_getClassInfo},
        {PDS_MO_FUMO, 0, PDS_FUMOPlugin_getClassInfo},
        {PDS_MO_GPRS, 0, PDS_GPRSPlugin_getClassInfo},
        {PDS_MO_PIM, 0, PDS_PIMPlugin_getClassInfo},
        {PDS_MO_WAP, 0, PDS_WAPPlugin_getClassInfo},
        {PDS_MO_MMS, 0, PDS_MMSPlugin_getClassInfo},
        {PDS_MO_AGPS, 0, PDS_AGPSPlugin_getClassInfo},
        {PDS_MO_PUSHMAIL, 0, PDS_PushMailPlugin_getClassInfo},
        {PDS_MO_STREAMING, 0, PDS_StreamingPlugin_getClassInfo},
        {PDS_MO_DMCONNREF, 0, PDS_DMPlugin_getClassInfo},
        {0x5010004u, PDS_MO_E_NO_CLASS, nullptr}, // the family, no class
        {0x5010020u, PDS_MO_E_NO_CLASS, nullptr},
        {0x4010002u, 1, nullptr}, // outside the family
        {0x1000001u, 1, nullptr},
    };
    for (const Case &c : cases) {
        // Reset for each case, so the null check on a refused id shows that the factory left no
        // object behind.
        PPMS_IPlugin *made = nullptr;
        EXPECT_EQ(c.status, PDS_CustomPluginModule_createPlugin(c.id, &made)) << std::hex << c.id;
        if (c.cls == nullptr) {
            EXPECT_EQ(nullptr, made) << std::hex << c.id;
            continue;
        }
        ASSERT_NE(nullptr, made);
        DM_PBase_ClassInfo *info = nullptr;
        ASSERT_EQ(0u, c.cls(&info));
        // Class records are compared by address, so a factory that succeeds but builds another
        // id's class still fails here.
        EXPECT_EQ(info, DM_PBase_Object_getClass(made)[0].classInfo) << std::hex << c.id;
        // The destroy function is looked up through the object itself, and each object made is
        // released before the next case.
        auto destroy = DM_PBASE_SLOT(made, PDS_DMPLUGIN_SLOT_DESTROY, PDS_DMPlugin_DestroyFn);
        ASSERT_NE(nullptr, destroy);
        EXPECT_EQ(0u, destroy(made));
    }
}

// The framework offers the module exactly the twelve ids of its table, in
// order, each a service plug-in (kind 3).
TEST(CustomPluginModule, TheFrameworksTableOffersTheTwelveClassIds)
{
    const PPMS_ModuleInfo *custom = g_PPMS_IPluginManager_gStaticModules[3];
    ASSERT_NE(nullptr, custom);
    // The null entry ends the module array, making the module at index 3 the last one.
    EXPECT_EQ(nullptr, g_PPMS_IPluginManager_gStaticModules[4]);
    const std::vector<std::pair<uint32_t, std::string>> rows = {
        {PDS_MO_DEVINFO, "DevInfoPlugin"},   {PDS_MO_DEVDETAIL, "DevDetailPlugin"}, {PDS_MO_DMACC, "DMAccPlugin"},
        {PDS_MO_FUMO, "FUMOPlugin"},         {PDS_MO_GPRS, "GPRSPlugin"},           {PDS_MO_PIM, "PIMPlugin"},
        {PDS_MO_WAP, "WAPPlugin"},           {PDS_MO_MMS, "MMSPlugin"},             {PDS_MO_AGPS, "AGPSPlugin"},
        {PDS_MO_PUSHMAIL, "PushMailPlugin"}, {PDS_MO_STREAMING, "StreamingPlugin"}, {PDS_MO_DMCONNREF, "DmConnRefPlugin"},
    };
    size_t i = 0;
    // A row of kind 0 ends the table, so the count is known only after the walk and is checked
    // below it.
    for (const PPMS_PluginInfo *p = custom->plugins; p->kind != 0; ++p, ++i) {
        ASSERT_LT(i, rows.size());
        EXPECT_EQ(rows[i].first, p->id);
        EXPECT_EQ(3u, p->kind);
        EXPECT_EQ(rows[i].second, p->name);
    }
    EXPECT_EQ(rows.size(), i);
    // Ties the table to the factory tested above: the framework's pointer must be that very
    // function.
    EXPECT_EQ(&PDS_CustomPluginModule_createPlugin, custom->createPlugin);
}

} // namespace
