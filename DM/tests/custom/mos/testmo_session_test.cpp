// The test object under a real engine, in whole sessions against the test
// DM server: the product's tree never binds it, so this binary's tree
// mounts it at ./TestMO under a class id of the table that the product
// does not bind either. Its record in "testmo.txt" is decoded by Python.
#include "mos_session_fixture.hpp"

#include "PDS_CustomPluginModule.h"

namespace {

using mostest::codes;
using mostest::has;

// The binding record and the factory below both use this id: the tree asks for the class by it and
// createPlugin accepts nothing else, so the two must stay the same.
constexpr uint32_t kTestClassId = PDS_MO_PIM;

PLang_UChar gDot[] = {'.', 0};
PLang_UChar gName[] = {'T', 'e', 's', 't', 'M', 'O', 0};
PDS_MgmtTreeBinding gBinding = {PDS_ME_BINDING_MARK, kTestClassId, 0};
PDS_MgmtTreeNode gTestMO, gRoot;
// The child list ends with a null pointer.
PDS_MgmtTreeNode *gKids[] = {&gTestMO, nullptr};
PDS_MgmtTree gTree;

class TestMOSession : public mostest::MOSession {
protected:
    // Decodes the file the object wrote, or gives "none" when it does not exist. The shell's ||
    // also catches a failing decoder, so "none" is then the end of whatever the decoder printed.
    // The path is allocated by the call and freed here once it is copied.
    std::string record()
    {
        PLang_Char *path = nullptr;
        EXPECT_EQ(0u, PIO_DataDir_getPath("testmo.txt", &path));
        std::string file = reinterpret_cast<char *>(path);
        free(path);
        return dmtest::commandOutput("test -e '" + file + "' && python3 " DM_TESTMO_DECODER " '" + file +
                                     "' || echo none");
    }
};

TEST_F(TestMOSession, AddGetReplaceAndDeleteKeepTheRecordInItsFile)
{
    std::vector<std::string> r = run(R"([
        {"commands": [["Add", ["./TestMO/obj1", "", "node"], ["./TestMO/obj1/Test", "", "node"],
                              ["./TestMO/obj1/Test/TestLeafNode", "hello"]]]},
        {"commands": [["Get", "./TestMO/obj1/Test"], ["Get", "./TestMO/obj1/Test/TestLeafNode"],
                      ["Add", ["./TestMO/obj2", "", "node"]], ["Add", ["./TestMO/obj1", "", "node"]],
                      ["Replace", ["./TestMO/obj1/Test/TestLeafNode", "world"]]]},
        {"commands": [["Get", "./TestMO/obj1/Test/TestLeafNode"]]}])",
                                     4);
    ASSERT_EQ(4u, r.size());
    // Command numbers start at 4 in the first package. In a later one they start at 2 and move up
    // by one for each Results the client sent just before: package two brings two Results, so the
    // Get of package three is number 4.
    EXPECT_EQ("200", codes(r[1], "Add", 4)) << r[1];
    // The object has room for one record: another name (obj2) answers 420, the name already there
    // (obj1) 418, and neither disturbs the stored leaf.
    for (const char *line : {"Results 2 ./TestMO/obj1/Test=TestLeafNode", "Results 3 ./TestMO/obj1/Test/TestLeafNode=hello",
                             "Status Add 4 420", "Status Add 5 418", "Status Replace 6 200"})
        EXPECT_TRUE(has(r[2], line)) << line << "\n" << r[2];
    EXPECT_TRUE(has(r[3], "Results 4 ./TestMO/obj1/Test/TestLeafNode=world")) << r[3];
    EXPECT_EQ("size=2000\npadded=True\nname=obj1\ntest=Test\nleaf=world\n", record());
}

TEST_F(TestMOSession, DeletingTheObjectRemovesItsFile)
{
    // The first package sets up the record, so that "none" at the end shows a removal and not a
    // file that was never written.
    std::vector<std::string> r = run(R"([
        {"commands": [["Add", ["./TestMO/obj1", "", "node"], ["./TestMO/obj1/Test", "", "node"],
                              ["./TestMO/obj1/Test/TestLeafNode", "v"]]]},
        {"commands": [["Delete", "./TestMO/obj1"]]},
        {"commands": [["Get", "./TestMO/obj1/Test/TestLeafNode"]]}])",
                                     4);
    ASSERT_EQ(4u, r.size());
    EXPECT_TRUE(has(r[2], "Status Delete 2 200")) << r[2];
    EXPECT_TRUE(has(r[3], "Status Get 2 404")) << r[3];
    EXPECT_EQ("none\n", record());
}

} // namespace

// This binary's tree and factory in place of the product's.
extern "C" {
DM_Status PDS_IME_getMgmtTree(PDS_IME_MgmtTree **out)
{
    gTestMO.name = gName;
    gTestMO.accessType = PDS_ME_CMD_GET;
    gTestMO.format = PDS_ME_FORMAT_NODE;
    // This pointer does not lead to a list of nodes as gRoot's does, but to the binding record,
    // hence the cast.
    gTestMO.children = reinterpret_cast<PDS_MgmtTreeNode **>(&gBinding);
    gRoot.name = gDot;
    gRoot.accessType = PDS_ME_CMD_GET;
    gRoot.format = PDS_ME_FORMAT_NODE;
    gRoot.children = gKids;
    gTree.root = &gRoot;
    *out = &gTree;
    return 0;
}
DM_Status PDS_CustomPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    // Every other class id is refused, so no other object can be created through this factory.
    if (id != kTestClassId)
        return PDS_MO_E_NO_CLASS;
    return DM_PBase_Object_createIns(PDS_TestPlugin_getTestClassInfo, reinterpret_cast<void **>(out));
}
}
