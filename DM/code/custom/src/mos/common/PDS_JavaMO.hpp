// The objects whose values live in the Java application: the settings
// objects under ./Settings and LAWMO. An object answers the structure of
// its subtree itself and sends every leaf it reads or writes (and LAWMO an
// operation it executes) to Java; the command waits until Java's answer
// comes back (app request 43), and then each forwarded item takes its own
// parameter's answer. The objects differ only in their tables (Member).
// C++ inside the module only; DM thread.
#pragma once

#include <iterator>

#include "JniAppAdaptor.h"
#include "common/PDS_MOCommon.hpp"

namespace pds_javamo {

using pds_mo::U16;

// A node name and its index in the object's name table.
struct Name {
    const char *name;
    uint16_t index;
};

// A node the object answers itself on Get: an interior node with the list
// of its children, or a leaf with a constant.
struct Fixed {
    const char *name;
    const char *value;
    bool interior;
};

// The parameter id Java knows a node by, from the node's index and URI;
// -1 when the object does not forward the node.
using ParamIdFn = int (*)(uint16_t index, const PLang_UChar *uri);

struct Member {
    const char *logName;
    const char *descriptorFile;
    uint32_t getEvent, setEvent;
    uint32_t createdEvent; // 0: none
    const Name *names;
    size_t nameCount;
    const Fixed *fixed;
    size_t fixedCount;
    bool fixedCaseBlind;  // the answered names compare without case
    ParamIdFn getId, setId;
    const char *const *secrets; // leaves never read back, null-terminated
    // What handleRequest answers for a command kind other than Get or
    // Replace (its items answered 405): 1801, or 0.
    DM_Status otherKindAnswer;
    bool spareSlot;      // the spare entry answers 0
    bool setCorrelator;  // the setCorrelator entry is filled
    // Exec: the event of an operation sent to Java (0: Exec is not served)
    // and the operation's parameter id (-1: not an operation).
    uint32_t execEvent = 0;
    ParamIdFn execId = nullptr;
};

// Marks an item the object answered without Java.
constexpr uint16_t kAnswered = 0xFFFF;

struct JavaMO {
    PDS_DMPluginBase base;
    PDS_VP_PluginCommands *pending; // the command waiting for Java
    PDS_PluginParamInfo **params;   // what went to Java, in item order
    uint32_t paramCount;
    uint32_t handle; // the engine's handle of this object, which Java's answer names
    uint32_t event;  // the request's event
    PLang_UString correlator; // of the server's Exec, a copy
};

DM_Status handleRequest(const Member &m, PDS_IDMPlugin *p, uint32_t type, PDS_IDMEngineNode *tree);
DM_Status handleResponse(const Member &m, PDS_IDMPlugin *p, PPMS_SvrSvcEvent *event);
DM_Status keepCorrelator(PDS_IDMPlugin *p, PLang_UString text);
DM_Status construct(const Member &m, void *self);
void destruct(void *self);

// The class entries of one member (M: its table).
template <const Member &M> struct Entries {
    static DM_Status destroy(PDS_IDMPlugin *p) { return DM_PBase_Object_destoryInsSelf(p); }
    static DM_Status descriptor(PDS_IDMPlugin *p, PDS_VP_PluginDescriptor **out)
    {
        return pds_mo::getDescriptor(p, M.descriptorFile, out);
    }
    static DM_Status request(PDS_IDMPlugin *p, uint32_t type, PDS_IDMEngineNode *tree)
    {
        return handleRequest(M, p, type, tree);
    }
    static DM_Status response(PDS_IDMPlugin *p, PPMS_SvrSvcEvent *event) { return handleResponse(M, p, event); }
    static DM_Status correlator(PDS_IDMPlugin *p, PLang_UString text) { return keepCorrelator(p, text); }
    static DM_Status initClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
    {
        pds_mo::PluginSlots slots{destroy, descriptor, request};
        slots.handleResponse = response;
        if (M.spareSlot)
            slots.spare = pds_mo::nothingToDo;
        if (M.setCorrelator)
            slots.setCorrelator = correlator;
        return pds_mo::setSlots(block, slots);
    }
    static DM_Status constructor(void *self) { return construct(M, self); }
    static DM_Status destructor(void *self)
    {
        destruct(self);
        return 0;
    }
};

} // namespace pds_javamo

// Defines the class getter <Class>_getClassInfo of a member.
#define PDS_JAVAMO_DEFINE_CLASS(Class, member)                                                                  \
    extern "C" {                                                                                                   \
    DM_PBASE_DEFINE_CLASS(Class, .slotCount = PDS_DMPLUGIN_SLOTS,                                                  \
                          .instanceSize = sizeof(pds_javamo::JavaMO),                                   \
                          .parent = PDS_DMPluginBaseClass_getClassInfo,                                            \
                          .initClass = pds_javamo::Entries<member>::initClass,                                   \
                          .constructor = pds_javamo::Entries<member>::constructor,                               \
                          .destructor = pds_javamo::Entries<member>::destructor)                                 \
    }
