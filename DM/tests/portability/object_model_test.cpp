// Class blocks are built with the first instance and freed with the last;
// parents' initClass runs first; queries and failures keep the counts right.
#include "DM_PBase_Object.h"
#include "PLang_Status.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

namespace {

// Hook counters and a trace of the order of class hooks.
struct Trace {
    int baseInit = 0, baseUninit = 0, derivedInit = 0, derivedUninit = 0, ctor = 0, dtor = 0;
    // A test sets one of these to make the matching hook report a failure; 0 lets it succeed.
    DM_Status ctorStatus = 0, derivedInitStatus = 0, baseInitStatus = 0, derivedUninitStatus = 0;
    // Capitals mark class set-up and small letters class tear-down, B and b for the base, D and d
    // for the derived class.
    std::string order;
};
Trace g;

// Base: slots 1 and 2. Derived: slot 3 of its own.
enum { kSlotName = 1, kSlotValue = 2, kSlotExtra = 3 };
using NameFn = const char *(*)(void *);
using ValueFn = int (*)(void *);

// The head comes first here, and Base comes first in Derived, so one address serves as all three
// types. The hooks cast from void * and rely on this layout.
struct Base {
    DM_PBase_Object head;
    int value;
};
struct Derived {
    Base base;
    int extra;
};

const char *baseName(void *) { return "base"; }
const char *derivedName(void *) { return "derived"; }
int baseValue(void *self) { return static_cast<Base *>(self)->value; }
int derivedExtra(void *self) { return static_cast<Derived *>(self)->extra; }

// Also runs while a Derived block is being built, and then fills the parent's slots in that block.
DM_Status baseInit(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    g.baseInit++;
    g.order += "B";
    DM_PBASE_SET_SLOT(block, kSlotName, baseName);
    DM_PBASE_SET_SLOT(block, kSlotValue, baseValue);
    return g.baseInitStatus;
}
DM_Status baseUninit(DM_PBase_ObjectClass *, DM_PBase_ClassInfo *)
{
    g.baseUninit++;
    g.order += "b";
    return 0;
}
// Has to run after baseInit on the same block, or the parent's name function would replace this
// one.
DM_Status derivedInit(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    g.derivedInit++;
    g.order += "D";
    DM_PBASE_SET_SLOT(block, kSlotName, derivedName); // overrides the parent's
    DM_PBASE_SET_SLOT(block, kSlotExtra, derivedExtra);
    return g.derivedInitStatus;
}
DM_Status derivedUninit(DM_PBase_ObjectClass *, DM_PBase_ClassInfo *)
{
    g.derivedUninit++;
    g.order += "d";
    return g.derivedUninitStatus;
}
// The fields are set whatever status is returned; tests read 7 and 9 back through the slots.
DM_Status derivedCtor(void *self)
{
    g.ctor++;
    // The class block is not yet set while the constructor runs.
    EXPECT_EQ(nullptr, DM_PBase_Object_getClass(self));
    static_cast<Derived *>(self)->base.value = 7;
    static_cast<Derived *>(self)->extra = 9;
    return g.ctorStatus;
}
// The status 5 is deliberately not 0, so that a test can see it passed on by the destroy call,
// which completes its work all the same.
DM_Status derivedDtor(void *)
{
    g.dtor++;
    return 5;
}
} // namespace

extern "C" {
// The definition of Test_Derived names the base getter as its parent, so the getters need
// declaring first.
DM_Status Test_Base_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status Test_Derived_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status Test_Plain_getClassInfo(DM_PBase_ClassInfo **out);
}

// A slot count includes inherited slots: Derived has the two of Base and one of its own, hence 3.
DM_PBASE_DEFINE_CLASS(Test_Base, .slotCount = 2, .instanceSize = sizeof(Base), .parent = nullptr,
                      .initClass = baseInit, .uninitClass = baseUninit)
DM_PBASE_DEFINE_CLASS(Test_Derived, .slotCount = 3, .instanceSize = sizeof(Derived), .parent = Test_Base_getClassInfo,
                      .initClass = derivedInit, .uninitClass = derivedUninit,
                      .queryIns = DM_PBase_Object_querySelf, .queryInterface = DM_PBase_Object_querySelf,
                      .constructor = derivedCtor, .destructor = derivedDtor)
DM_PBASE_DEFINE_CLASS(Test_Plain, .slotCount = 0, .instanceSize = sizeof(DM_PBase_Object))

class ObjectModel : public ::testing::Test {
protected:
    // Clears the trace only. The class records outlive a test, so every test must destroy its
    // instances, or the next one would start with a block already built and a wrong live count.
    void SetUp() override { g = Trace(); }
    static DM_PBase_ClassInfo *derivedInfo()
    {
        DM_PBase_ClassInfo *info = nullptr;
        Test_Derived_getClassInfo(&info);
        return info;
    }
};

TEST_F(ObjectModel, GetterFillsTheRecordOnceWithItsParent)
{
    DM_PBase_ClassInfo *a = nullptr, *b = nullptr, *base = nullptr;
    ASSERT_EQ(0u, Test_Derived_getClassInfo(&a));
    ASSERT_EQ(0u, Test_Derived_getClassInfo(&b));
    Test_Base_getClassInfo(&base);
    EXPECT_EQ(a, b);
    EXPECT_EQ(1u, a->initialised);
    EXPECT_EQ(base, a->parent);
    EXPECT_EQ(nullptr, base->parent);
    // Three slots and the class record pointer, which sits at index 0 and is why slot numbers
    // start at 1.
    EXPECT_EQ(4 * sizeof(void *), a->classSize);
    EXPECT_EQ(sizeof(Derived), a->instanceSize);
}

TEST_F(ObjectModel, ClassBlockLivesFromFirstToLastInstanceAndIsRebuilt)
{
    void *one = nullptr, *two = nullptr, *three = nullptr;
    ASSERT_EQ(0u, DM_PBase_Object_createIns(Test_Derived_getClassInfo, &one));
    ASSERT_EQ(0u, DM_PBase_Object_createIns(Test_Derived_getClassInfo, &two));
    EXPECT_EQ("BD", g.order); // parent first, once for both instances
    EXPECT_EQ(2u, derivedInfo()->liveCount);
    EXPECT_EQ(DM_PBase_Object_getClass(one), DM_PBase_Object_getClass(two));
    EXPECT_EQ(derivedInfo(), DM_PBase_Object_getClass(one)[0].classInfo);

    // The live count falls from 2 to 1 here, so the block must stay for the second instance.
    EXPECT_EQ(5u, DM_PBase_Object_destoryIns(Test_Derived_getClassInfo, one)); // the destructor's status
    EXPECT_EQ(0, g.derivedUninit);
    EXPECT_NE(nullptr, derivedInfo()->classBlock);
    // This form is given no class getter and has to find the class through the instance.
    EXPECT_EQ(5u, DM_PBase_Object_destoryInsSelf(two));
    EXPECT_EQ("BDbd", g.order); // uninit root first, then the class's own
    EXPECT_EQ(nullptr, derivedInfo()->classBlock);
    EXPECT_EQ(0u, derivedInfo()->liveCount);

    ASSERT_EQ(0u, DM_PBase_Object_createIns(Test_Derived_getClassInfo, &three));
    EXPECT_EQ("BDbdBD", g.order);
    EXPECT_EQ(3, g.ctor);
    DM_PBase_Object_destoryInsSelf(three);
    EXPECT_EQ(3, g.dtor);
}

TEST_F(ObjectModel, SlotsAreCalledThroughTheInstanceWithParentSlotsKept)
{
    void *obj = nullptr;
    ASSERT_EQ(0u, DM_PBase_Object_createIns(Test_Derived_getClassInfo, &obj));
    EXPECT_STREQ("derived", DM_PBASE_CALL(obj, kSlotName, NameFn)(obj));
    EXPECT_EQ(7, DM_PBASE_CALL(obj, kSlotValue, ValueFn)(obj)); // the parent's slot
    EXPECT_EQ(9, DM_PBASE_CALL(obj, kSlotExtra, ValueFn)(obj));
    EXPECT_EQ(nullptr, DM_PBase_Object_getSlot(obj, 4)); // beyond the block
    DM_PBase_Object_destoryInsSelf(obj);

    void *base = nullptr;
    ASSERT_EQ(0u, DM_PBase_Object_createIns(Test_Base_getClassInfo, &base));
    EXPECT_STREQ("base", DM_PBASE_CALL(base, kSlotName, NameFn)(base));
    // The base block ends at slot 2. The same slot number that worked on a Derived instance gives
    // null here.
    EXPECT_EQ(nullptr, DM_PBase_Object_getSlot(base, kSlotExtra));
    DM_PBase_Object_destoryIns(Test_Base_getClassInfo, base);
}

TEST_F(ObjectModel, FailingConstructorStillHandsOutACountedInstance)
{
    // A failure status from creation does not mean there is no object. After 42 the caller still
    // owns the instance and must destroy it, or the class block stays alive.
    g.ctorStatus = 42;
    void *obj = nullptr;
    EXPECT_EQ(42u, DM_PBase_Object_createIns(Test_Derived_getClassInfo, &obj));
    ASSERT_NE(nullptr, obj);
    EXPECT_EQ(derivedInfo()->classBlock, DM_PBase_Object_getClass(obj));
    EXPECT_EQ(1u, derivedInfo()->liveCount);
    DM_PBase_Object_destoryInsSelf(obj);
    EXPECT_EQ(0u, derivedInfo()->liveCount);
}

TEST_F(ObjectModel, AncestorInitFailureUndoesTheBlock)
{
    // The base hook runs first, so its failure stops the build before the derived hook or the
    // constructor, and creation passes its 3 on.
    g.baseInitStatus = 3;
    void *obj = nullptr;
    EXPECT_EQ(3u, DM_PBase_Object_createIns(Test_Derived_getClassInfo, &obj));
    EXPECT_EQ(nullptr, obj);
    EXPECT_EQ(nullptr, derivedInfo()->classBlock);
    EXPECT_EQ(0, g.derivedInit);
    EXPECT_EQ(0, g.ctor);
}

TEST_F(ObjectModel, OwnInitFailureKeepsTheBlockAndTheStatus)
{
    g.derivedInitStatus = 8;
    void *obj = nullptr;
    // The block is kept; no instance is made from a failed block build.
    EXPECT_EQ(8u, DM_PBase_Object_createIns(Test_Derived_getClassInfo, &obj));
    // There is nothing to destroy after this failure, and creation works again once the hook
    // reports 0.
    EXPECT_EQ(nullptr, obj);
    g.derivedInitStatus = 0;
    ASSERT_EQ(0u, DM_PBase_Object_createIns(Test_Derived_getClassInfo, &obj));
    DM_PBase_Object_destoryInsSelf(obj);
}

TEST_F(ObjectModel, FailingUninitDetachesTheBlock)
{
    void *obj = nullptr;
    ASSERT_EQ(0u, DM_PBase_Object_createIns(Test_Derived_getClassInfo, &obj));
    // The block's address is saved while the instance lives, because afterwards the class record
    // no longer points to it.
    DM_PBase_ObjectClass *block = DM_PBase_Object_getClass(obj);
    g.derivedUninitStatus = 6;
    DM_PBase_Object_destoryInsSelf(obj);
    EXPECT_EQ(nullptr, derivedInfo()->classBlock);
    free(block); // left allocated by the failing uninit
    // Without this reset the second block would be left allocated as well.
    g.derivedUninitStatus = 0;
    ASSERT_EQ(0u, DM_PBase_Object_createIns(Test_Derived_getClassInfo, &obj));
    EXPECT_EQ(2, g.derivedInit);
    DM_PBase_Object_destoryInsSelf(obj);
}

TEST_F(ObjectModel, NullArgumentsAndQueries)
{
    void *obj = nullptr;
    EXPECT_EQ(1u, DM_PBase_Object_createIns(nullptr, &obj));
    EXPECT_EQ(1u, DM_PBase_Object_createIns(Test_Derived_getClassInfo, nullptr));
    EXPECT_EQ(1u, DM_PBase_Object_destoryIns(Test_Derived_getClassInfo, nullptr));
    EXPECT_EQ(1u, DM_PBase_Object_destoryInsSelf(nullptr));
    EXPECT_EQ(nullptr, DM_PBase_Object_getClass(nullptr));
    EXPECT_EQ(0u, DM_PBase_ReturnOK());
    void *out = nullptr;
    int v = 0;
    // The address of a plain int comes back unchanged together with status 1, so a filled output
    // is no sign of success.
    EXPECT_EQ(1u, DM_PBase_Object_getParentClass(&v, &out));
    EXPECT_EQ(&v, out);

    ASSERT_EQ(0u, DM_PBase_Object_createIns(Test_Derived_getClassInfo, &obj));
    out = nullptr;
    // Both queries return the instance itself, which is valid as a Base because Base is the first
    // member of Derived.
    EXPECT_EQ(0u, DM_PBase_Object_queryIns(obj, Test_Base_getClassInfo, &out));
    EXPECT_EQ(obj, out);
    out = nullptr;
    EXPECT_EQ(0u, DM_PBase_Object_queryInterface(obj, Test_Base_getClassInfo, &out));
    EXPECT_EQ(obj, out);
    EXPECT_EQ(PLANG_E_NULL, DM_PBase_Object_querySelf(obj, nullptr, nullptr));
    DM_PBase_Object_destoryInsSelf(obj);

    void *plain = nullptr;
    ASSERT_EQ(0u, DM_PBase_Object_createIns(Test_Plain_getClassInfo, &plain));
    // Test_Plain sets no query hooks, and the two queries then differ: queryInterface reports 0
    // without writing, queryIns reports 1. The preset pointer shows that nothing was stored, so a
    // caller should preset its output too.
    void *marker = &v;
    EXPECT_EQ(0u, DM_PBase_Object_queryInterface(plain, Test_Base_getClassInfo, &marker));
    EXPECT_EQ(&v, marker); // untouched
    EXPECT_EQ(1u, DM_PBase_Object_queryIns(plain, Test_Base_getClassInfo, &marker));
    EXPECT_EQ(0u, DM_PBase_Object_destoryIns(Test_Plain_getClassInfo, plain));
}
