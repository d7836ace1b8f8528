// Instances, class blocks and class-info records of the object model.
#include "DM_PBase_Object.h"
#include "PLang_Status.h"

#include <stdlib.h>

namespace {

// Runs initClass of every ancestor of info, root first. On a failure the
// ancestors above the failing one are uninitialised again (root first).
DM_Status initAncestors(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *info)
{
    // The chain is short; collect it root first without allocating twice.
    uint32_t depth = 0;
    // Counts the ancestors only, not info itself, since createClass runs info's own initClass
    // after this function has succeeded.
    for (DM_PBase_ClassInfo *p = info->parent; p != nullptr; p = p->parent)
        ++depth;
    if (depth == 0)
        return PLANG_OK;
    DM_PBase_ClassInfo **chain = static_cast<DM_PBase_ClassInfo **>(calloc(depth, sizeof *chain));
    if (chain == nullptr)
        return PLANG_FAILURE;
    uint32_t i = depth;
    // The walk goes from child to root, so the array is filled from its end. With a parent and a
    // grandparent, depth is 2, the parent lands in chain[1] and the grandparent in chain[0].
    for (DM_PBase_ClassInfo *p = info->parent; p != nullptr; p = p->parent)
        chain[--i] = p;

    DM_Status status = PLANG_OK;
    // Going root first lets a derived class overwrite a slot that its ancestor filled. Each hook
    // gets the block of the class being built, but the info of the ancestor it belongs to.
    for (i = 0; i < depth; ++i) {
        DM_PBase_ClassInfo *a = chain[i];
        // An ancestor without initClass has no slots of its own to fill.
        status = a->initClass != nullptr ? a->initClass(block, a) : PLANG_OK;
        if (status != PLANG_OK) {
            for (uint32_t j = 0; j < i; ++j)
                if (chain[j]->uninitClass != nullptr)
                    chain[j]->uninitClass(block, chain[j]);
            break;
        }
    }
    free(chain);
    return status;
}

} // namespace

extern "C" {

// Copies a class declaration into its info record on the first call; later calls skip the copying
// and just hand the record out. The record must start zeroed, because initialised is read before
// anything is written.
DM_Status DM_PBase_ClassInfo_fill(DM_PBase_ClassInfo *info, const DM_PBase_ClassDecl *decl,
                                  DM_PBase_ClassInfo **out)
{
    if (info == nullptr || decl == nullptr)
        return PLANG_FAILURE;
    if (info->initialised == 0) {
        DM_PBase_ClassInfo *parent = nullptr;
        // The parent's record is fetched before any field is written. If that fails, this record
        // stays uninitialised and a later call tries again.
        if (decl->parent != nullptr && decl->parent(&parent) != PLANG_OK)
            return PLANG_FAILURE;
        // Block word 0 holds the class info and the slots start at 1, so the size has to cover
        // index slotCount. If a parent has room for 6 slots and this class declares 4, the
        // parent's size wins, because the parent's initClass writes its slots into this block too.
        uintptr_t size = DM_PBASE_CLASS_SIZE(decl->slotCount);
        // A derived block is at least as long as its parent's.
        if (parent != nullptr && parent->classSize > size)
            size = parent->classSize;
        uintptr_t instanceSize = decl->instanceSize;
        // createIns stores the class block in the object header, so an instance can't be smaller
        // than that header, whatever the declaration says.
        if (instanceSize < sizeof(DM_PBase_Object))
            instanceSize = sizeof(DM_PBase_Object);
        info->classSize = size;
        info->instanceSize = instanceSize;
        info->parent = parent;
        info->initClass = decl->initClass;
        info->uninitClass = decl->uninitClass;
        info->queryIns = decl->queryIns;
        info->queryInterface = decl->queryInterface;
        info->constructor = decl->constructor;
        info->destructor = decl->destructor;
        info->initialised = 1;
    }
    if (out != nullptr)
        *out = info;
    return PLANG_OK;
}

// Builds the slot table shared by the instances of one class: ancestors' initClass first, then the
// class's own. The block is zeroed, so a slot that no hook fills reads as null in getSlot.
DM_Status DM_PBase_ObjectClass_createClass(DM_PBase_ClassInfo *info, DM_PBase_ObjectClass **out)
{
    if (info == nullptr || out == nullptr)
        return PLANG_FAILURE;
    auto *block = static_cast<DM_PBase_ObjectClass *>(calloc(1, info->classSize));
    if (block == nullptr)
        return PLANG_FAILURE;
    info->classBlock = block;
    // The info word goes in first so that slot writes can be bounds-checked.
    block[0].classInfo = info;

    DM_Status status = initAncestors(block, info);
    // initAncestors has already undone the ancestors that succeeded, so only the memory and the
    // pointer to it are left to clear.
    if (status != PLANG_OK) {
        free(block);
        info->classBlock = nullptr;
        return status;
    }
    if (info->initClass != nullptr)
        status = info->initClass(block, info);
    // Stored again in case an initClass changed word 0. The slot bounds checks and destoryInsSelf
    // find the class through this word.
    block[0].classInfo = info;
    *out = block;
    return status;
}

DM_Status DM_PBase_ObjectClass_destoryClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *info)
{
    if (block == nullptr || info == nullptr)
        return PLANG_FAILURE;
    uint32_t depth = 0;
    for (DM_PBase_ClassInfo *p = info->parent; p != nullptr; p = p->parent)
        ++depth;
    DM_Status status = PLANG_OK;
    // Root first: walk down from the root by counting the remaining depth.
    for (uint32_t level = depth; level > 0; --level) {
        DM_PBase_ClassInfo *a = info;
        // Climbs level parents up from info, which gives root-first order without allocating. At
        // depth 2, level 2 reaches the root and level 1 the direct parent; info itself follows
        // after the loop.
        for (uint32_t k = 0; k < level; ++k)
            a = a->parent;
        if (a->uninitClass != nullptr)
            status = a->uninitClass(block, a);
    }
    if (info->uninitClass != nullptr)
        status = info->uninitClass(block, info);
    info->classBlock = nullptr;
    if (status != PLANG_OK)
        return status;
    free(block);
    return PLANG_OK;
}

// Creates the class block on demand, then a zeroed instance of it. *out is written only once an
// instance exists, so a caller that sets it to null beforehand can tell a failed constructor,
// whose instance it must destroy, from an earlier failure.
DM_Status DM_PBase_Object_createIns(DM_PBase_GetClassInfo getClassInfo, void **out)
{
    if (getClassInfo == nullptr || out == nullptr)
        return PLANG_FAILURE;
    DM_PBase_ClassInfo *info = nullptr;
    getClassInfo(&info);
    if (info == nullptr)
        return PLANG_FAILURE;
    if (info->classBlock == nullptr) {
        DM_PBase_ObjectClass *block = nullptr;
        DM_Status status = DM_PBase_ObjectClass_createClass(info, &block);
        if (status != PLANG_OK)
            return status;
        info->classBlock = block;
    }
    auto *instance = static_cast<DM_PBase_Object *>(calloc(1, info->instanceSize));
    if (instance == nullptr) {
        // With no live instance there would be no later destroy to bring the count to zero, so the
        // class block is released here.
        if (info->liveCount == 0) {
            DM_PBase_ObjectClass_destoryClass(info->classBlock, info);
            info->classBlock = nullptr;
        }
        return PLANG_FAILURE;
    }
    // The constructor runs before classBlock is stored below, so it starts with that field null,
    // and getSlot on the instance gives null unless the constructor sets the field itself.
    DM_Status status = info->constructor != nullptr ? info->constructor(instance) : PLANG_OK;
    // Counted and handed out even when the constructor failed: the caller
    // destroys it.
    instance->classBlock = info->classBlock;
    info->liveCount++;
    *out = instance;
    return status;
}

// Shared end of both destroy functions. The instance is freed even when its destructor reports a
// failure, so the pointer is dead whatever status comes back.
static DM_Status destroyWithInfo(DM_PBase_ClassInfo *info, void *instance)
{
    DM_Status status = info->destructor != nullptr ? info->destructor(instance) : PLANG_OK;
    free(instance);
    // The class block goes with the last instance: from a count of 2, the first destroy leaves 1
    // and keeps it, the second reaches 0 and drops it, and the next createIns builds a new one.
    // The first test keeps the count from passing below zero.
    if (info->liveCount > 0 && --info->liveCount == 0 && info->classBlock != nullptr) {
        DM_PBase_ObjectClass_destoryClass(info->classBlock, info);
        info->classBlock = nullptr;
    }
    return status;
}

// The class comes from getClassInfo and is not compared with the instance. It has to be the class
// the instance was created with, or the wrong destructor runs and the wrong count drops.
DM_Status DM_PBase_Object_destoryIns(DM_PBase_GetClassInfo getClassInfo, void *instance)
{
    if (getClassInfo == nullptr || instance == nullptr)
        return PLANG_FAILURE;
    DM_PBase_ClassInfo *info = nullptr;
    getClassInfo(&info);
    if (info == nullptr)
        return PLANG_FAILURE;
    return destroyWithInfo(info, instance);
}

DM_Status DM_PBase_Object_destoryInsSelf(void *instance)
{
    if (instance == nullptr)
        return PLANG_FAILURE;
    DM_PBase_ObjectClass *block = static_cast<DM_PBase_Object *>(instance)->classBlock;
    DM_PBase_ClassInfo *info = block != nullptr ? block[0].classInfo : nullptr;
    // Without class info there is no destructor to find and no count to lower, so only the memory
    // is released.
    if (info == nullptr) {
        free(instance);
        return PLANG_OK;
    }
    return destroyWithInfo(info, instance);
}

static DM_PBase_ClassInfo *classInfoOf(const void *instance)
{
    DM_PBase_ObjectClass *block = DM_PBase_Object_getClass(instance);
    return block != nullptr ? block[0].classInfo : nullptr;
}

DM_Status DM_PBase_Object_queryIns(void *instance, DM_PBase_GetClassInfo target, void **out)
{
    if (instance == nullptr || target == nullptr || out == nullptr)
        return PLANG_FAILURE;
    DM_PBase_ClassInfo *info = classInfoOf(instance);
    if (info == nullptr || info->queryIns == nullptr)
        return PLANG_FAILURE;
    DM_PBase_ClassInfo *targetInfo = nullptr;
    target(&targetInfo);
    DM_Status status = info->queryIns(instance, targetInfo, out);
    // A hook that reports success without delivering a pointer is turned into a failure. The test
    // reads *out after the call, so a caller should clear it first.
    if (status == PLANG_OK && *out == nullptr)
        return PLANG_FAILURE;
    return status;
}

DM_Status DM_PBase_Object_queryInterface(void *instance, DM_PBase_GetClassInfo target, void **out)
{
    if (instance == nullptr || target == nullptr || out == nullptr)
        return PLANG_FAILURE;
    DM_PBase_ClassInfo *info = classInfoOf(instance);
    if (info == nullptr)
        return PLANG_FAILURE;
    // A class without this hook gives OK and leaves *out as it was, whereas queryIns fails in the
    // same case.
    if (info->queryInterface == nullptr)
        return PLANG_OK;
    DM_PBase_ClassInfo *targetInfo = nullptr;
    target(&targetInfo);
    DM_Status status = info->queryInterface(instance, targetInfo, out);
    if (status == PLANG_OK && *out == nullptr)
        return PLANG_FAILURE;
    return status;
}

DM_PBase_ObjectClass *DM_PBase_Object_getClass(const void *instance)
{
    return instance != nullptr ? static_cast<const DM_PBase_Object *>(instance)->classBlock : nullptr;
}

DM_Status DM_PBase_Object_getParentClass(void *value, void **out)
{
    if (out != nullptr)
        *out = value;
    return PLANG_FAILURE;
}

DM_Status DM_PBase_ReturnOK(void)
{
    return PLANG_OK;
}

// Has the shape of a queryIns hook. The target class is ignored, so the instance is returned for
// whatever class was asked for.
DM_Status DM_PBase_Object_querySelf(void *instance, DM_PBase_ClassInfo *, void **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    *out = instance;
    return PLANG_OK;
}

// Slot numbers start at 1, since index 0 is the info word. Null means no class block, a number
// beyond the block or a slot left unfilled, so callers must test the result before calling it.
DM_PBase_Slot DM_PBase_Object_getSlot(const void *instance, uint32_t slot)
{
    DM_PBase_ObjectClass *block = DM_PBase_Object_getClass(instance);
    if (block == nullptr || slot == 0)
        return nullptr;
    DM_PBase_ClassInfo *info = block[0].classInfo;
    // Before the constructor returns the info word may still be unset;
    // then the slot count cannot be checked.
    if (info != nullptr && DM_PBASE_CLASS_SIZE(slot) > info->classSize)
        return nullptr;
    return block[slot].slot;
}

void DM_PBase_ObjectClass_setSlot(DM_PBase_ObjectClass *block, uint32_t slot, DM_PBase_Slot fn)
{
    if (block == nullptr || slot == 0)
        return;
    // The bound works during initClass because createClass stores the info word before running the
    // hooks. A write beyond the block is dropped silently, and getSlot later answers null for that
    // number.
    DM_PBase_ClassInfo *info = block[0].classInfo;
    if (info != nullptr && DM_PBASE_CLASS_SIZE(slot) > info->classSize)
        return; // beyond the block: a class declared too few slots
    block[slot].slot = fn;
}

} // extern "C"
