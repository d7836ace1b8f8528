/* The client's object model.
 *
 * An instance is a zeroed record whose first word points to its class
 * block; the class block is an array of words shared by all instances of
 * the class: word 0 points to the class info, words 1.. are the operation
 * slots, parents' slots first. The block is built with the first instance
 * of a class (every ancestor's initClass, root first, then the class's
 * own) and freed with the last. A class is named by its getter,
 * <Class>_getClassInfo, which fills the static class-info record once.
 *
 * Declaring a class (see DM/README.md for a full example):
 *
 *     DM_PBASE_DEFINE_CLASS(My_Thing,
 *         .slotCount = MY_THING_SLOTS,        // highest slot number
 *         .instanceSize = sizeof(My_Thing),
 *         .parent = My_Base_getClassInfo,     // or omitted for a root
 *         .initClass = My_Thing_initClass,
 *         .constructor = My_Thing_construct)
 *
 * and calling slot k of an instance:
 *
 *     DM_PBASE_CALL(inst, k, My_OpFn)(inst, args...)
 *
 * Nothing here locks: instances of one class live on one thread.
 */
#ifndef DM_PBASE_OBJECT_H
#define DM_PBASE_OBJECT_H

#include "DM_Types.h"

DM_BEGIN_DECLS

typedef struct DM_PBase_ClassInfo DM_PBase_ClassInfo;

/* A slot holds some operation; callers cast it to the operation's type. */
typedef void (*DM_PBase_Slot)(void);

/* One word of a class block: word 0 is the class info, the others slots. */
typedef union DM_PBase_ObjectClass {
    DM_PBase_ClassInfo *classInfo;
    DM_PBase_Slot slot;
} DM_PBase_ObjectClass;

/* The head of every instance. A class's instance record starts with its
 * parent's record (or with this head for a root class). */
typedef struct DM_PBase_Object {
    DM_PBase_ObjectClass *classBlock;
} DM_PBase_Object;

typedef DM_Status (*DM_PBase_GetClassInfo)(DM_PBase_ClassInfo **out);
typedef DM_Status (*DM_PBase_ClassFn)(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *info);
typedef DM_Status (*DM_PBase_QueryFn)(void *instance, DM_PBase_ClassInfo *target, void **out);
typedef DM_Status (*DM_PBase_InstanceFn)(void *instance);

struct DM_PBase_ClassInfo {
    uintptr_t initialised;            /* 0 until the getter filled the record */
    uintptr_t classSize;              /* bytes: class-info word + one word per slot */
    uintptr_t instanceSize;           /* bytes */
    DM_PBase_ClassInfo *parent;       /* null for a root class */
    DM_PBase_ClassFn initClass;       /* fills this class's own slots */
    DM_PBase_ClassFn uninitClass;
    DM_PBase_QueryFn queryIns;
    DM_PBase_QueryFn queryInterface;
    DM_PBase_InstanceFn constructor;  /* gets a zeroed record, class block not yet set */
    DM_PBase_InstanceFn destructor;   /* releases what the whole instance owns */
    uintptr_t liveCount;
    DM_PBase_ObjectClass *classBlock; /* null while no instance lives */
};

/* Twelve words on every target: four bytes each on the phone, eight here. */
#ifdef __cplusplus
static_assert(sizeof(DM_PBase_ClassInfo) == 12 * sizeof(void *), "class info is twelve words");
static_assert(sizeof(DM_PBase_ObjectClass) == sizeof(void *), "a class block word is one pointer");
#else
_Static_assert(sizeof(DM_PBase_ClassInfo) == 12 * sizeof(void *), "class info is twelve words");
_Static_assert(sizeof(DM_PBase_ObjectClass) == sizeof(void *), "a class block word is one pointer");
#endif

/* What a class declares; DM_PBase_ClassInfo_fill turns it into the class
 * info. slotCount is the highest slot number the class uses (at least the
 * parent's; a smaller number is raised to it). */
typedef struct DM_PBase_ClassDecl {
    uint32_t slotCount;
    uint32_t instanceSize;
    DM_PBase_GetClassInfo parent;
    DM_PBase_ClassFn initClass;
    DM_PBase_ClassFn uninitClass;
    DM_PBase_QueryFn queryIns;
    DM_PBase_QueryFn queryInterface;
    DM_PBase_InstanceFn constructor;
    DM_PBase_InstanceFn destructor;
} DM_PBase_ClassDecl;

/* The body of every class getter: fills info from decl once (asking the
 * parent's getter for the parent field) and stores &info in out. */
DM_Status DM_PBase_ClassInfo_fill(DM_PBase_ClassInfo *info, const DM_PBase_ClassDecl *decl,
                                  DM_PBase_ClassInfo **out);

/* Defines Name_getClassInfo from designated fields of DM_PBase_ClassDecl,
 * given in declaration order; fields left out are zero. */
#define DM_PBASE_DEFINE_CLASS(Name, ...)                                        \
    _Pragma("GCC diagnostic push")                                              \
    _Pragma("GCC diagnostic ignored \"-Wmissing-field-initializers\"")         \
    DM_Status Name##_getClassInfo(DM_PBase_ClassInfo **out)                     \
    {                                                                           \
        static DM_PBase_ClassInfo info_;                                        \
        static const DM_PBase_ClassDecl decl_ = {__VA_ARGS__};                  \
        return DM_PBase_ClassInfo_fill(&info_, &decl_, out);                    \
    }                                                                           \
    _Pragma("GCC diagnostic pop")

DM_Status DM_PBase_Object_createIns(DM_PBase_GetClassInfo getClassInfo, void **out);
DM_Status DM_PBase_Object_destoryIns(DM_PBase_GetClassInfo getClassInfo, void *instance);
DM_Status DM_PBase_Object_destoryInsSelf(void *instance);
DM_Status DM_PBase_Object_queryIns(void *instance, DM_PBase_GetClassInfo target, void **out);
DM_Status DM_PBase_Object_queryInterface(void *instance, DM_PBase_GetClassInfo target, void **out);
DM_PBase_ObjectClass *DM_PBase_Object_getClass(const void *instance);
DM_Status DM_PBase_Object_getParentClass(void *value, void **out);
DM_Status DM_PBase_ReturnOK(void);
/* queryIns or queryInterface of a class that is its own interface: hands
 * back the instance (PLANG_E_NULL for a null out-pointer). */
DM_Status DM_PBase_Object_querySelf(void *instance, DM_PBase_ClassInfo *target, void **out);

DM_Status DM_PBase_ObjectClass_createClass(DM_PBase_ClassInfo *info, DM_PBase_ObjectClass **out);
DM_Status DM_PBase_ObjectClass_destoryClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *info);

/* Slot access by number (slot 0 is the class-info word, not a slot). */
DM_PBase_Slot DM_PBase_Object_getSlot(const void *instance, uint32_t slot);
void DM_PBase_ObjectClass_setSlot(DM_PBase_ObjectClass *block, uint32_t slot, DM_PBase_Slot fn);

/* The class block size for a class whose highest slot is n. */
#define DM_PBASE_CLASS_SIZE(n) ((uintptr_t)(1u + (n)) * sizeof(DM_PBase_ObjectClass))

/* Store fn in slot k of a block being initialised (inside initClass). */
#define DM_PBASE_SET_SLOT(block, k, fn) DM_PBase_ObjectClass_setSlot((block), (k), (DM_PBase_Slot)(fn))

/* The operation in slot k of an instance's class, as type FnType (null
 * when the slot was left empty). */
#define DM_PBASE_SLOT(inst, k, FnType) ((FnType)DM_PBase_Object_getSlot((inst), (k)))
#define DM_PBASE_CALL(inst, k, FnType) DM_PBASE_SLOT(inst, k, FnType)

DM_END_DECLS

#endif
