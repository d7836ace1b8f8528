// What the Java-backed objects share: serving a Get, Replace or Exec from
// the member's tables, the request to Java and the completion on its
// answer.
//
// Every item of a command is marked: either it is answered here (its node
// index kAnswered, with its own status) or it went to Java as the next
// parameter. Java's answers are taken in the order the parameters were
// sent, so an item never takes another's answer and the walk never reads
// past the parameters that exist. A name outside the tables is answered 404
// and goes nowhere. Secret leaves (passwords, the lock code) are never read
// back, whatever the DDF allows.
#include "common/PDS_JavaMO.hpp"

#include <cstdlib>
#include <cstring>

#include "../../CustomUtil.h"
#include "PDS_AppRequests.h"
#include "PDS_PluginClientAdaptor.h"
#include "PPMS_Event.h"

namespace pds_javamo {

namespace {

using namespace pds_mo;

const Name *lookup(const Member &m, const U16 &name)
{
    for (size_t i = 0; i < m.nameCount; ++i)
        if (name == u16(m.names[i].name))
            return &m.names[i];
    return nullptr;
}

const Fixed *fixedFor(const Member &m, const U16 &name)
{
    for (size_t i = 0; i < m.fixedCount; ++i)
        if (m.fixedCaseBlind ? sameIgnoringCase(name, m.fixed[i].name) : name == u16(m.fixed[i].name))
            return &m.fixed[i];
    return nullptr;
}

bool isSecret(const Member &m, const U16 &name)
{
    for (const char *const *s = m.secrets; s != nullptr && *s != nullptr; ++s)
        if (name == u16(*s))
            return true;
    return false;
}

void freeParams(PDS_PluginParamInfo **params, uint32_t count)
{
    if (params == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        if (params[i] != nullptr) {
            free(params[i]->pszProfileName);
            free(params[i]->pszParamValue);
            free(params[i]);
        }
    }
    free(params);
}

// Items the object could not serve get a failure of their own.
void failUnanswered(PDS_VP_PluginCommands *list)
{
    for (uint16_t i = 0; i < list->count; ++i) {
        list->items[i]->nodeIndex = kAnswered;
        setStatus(list->items[i], 500);
    }
}

// Existence of a node of the object's tables.
void serveExists(const Member &m, PDS_VP_PluginCommands *list)
{
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name;
        const bool known = lastSegment(item->uri, name) && (lookup(m, name) != nullptr || fixedFor(m, name) != nullptr);
        item->nodeIndex = kAnswered;
        item->status = known ? 200 : 404;
    }
}

// One item of a Get or Replace: answered here (true), or a parameter id to
// forward in *id. false when the item has no node name.
bool classify(const Member &m, PDS_VP_NodeCommand *item, bool get, int *id)
{
    *id = -1;
    item->nodeIndex = kAnswered;
    U16 name;
    if (!lastSegment(item->uri, name))
        return false;
    const Fixed *f = fixedFor(m, name);
    const Name *entry = lookup(m, name);
    if (get && f != nullptr) {
        item->status = setResult(item, f->value) == 0 ? 200 : 500;
    } else if (f != nullptr && f->interior) {
        item->status = 405; // an interior node has no value to write
    } else if (entry == nullptr) {
        item->status = 404;
    } else if (get && isSecret(m, name)) {
        item->status = 405;
    } else if ((*id = get ? m.getId(entry->index, item->uri) : m.setId(entry->index, item->uri)) < 0) {
        item->status = 405;
    } else {
        item->nodeIndex = entry->index;
    }
    return true;
}

PDS_PluginParamInfo *newParam(int id, const PDS_VP_NodeCommand *item, bool get)
{
    auto *rec = static_cast<PDS_PluginParamInfo *>(calloc(1, sizeof(PDS_PluginParamInfo)));
    if (rec == nullptr)
        return nullptr;
    rec->uiParameterID = static_cast<uint32_t>(id);
    if (!get) {
        std::string value = dataText(item);
        rec->pszParamValue = strdup(value.c_str());
        if (rec->pszParamValue == nullptr) {
            free(rec);
            return nullptr;
        }
    }
    return rec;
}

Served serve(const Member &m, JavaMO *self, PDS_VP_PluginCommands *list, bool get)
{
    auto **params = static_cast<PDS_PluginParamInfo **>(calloc(list->count > 0 ? list->count : 1, sizeof(void *)));
    uint32_t n = 0;
    bool failed = params == nullptr;
    try {
        for (uint16_t i = 0; i < list->count && !failed; ++i) {
            PDS_VP_NodeCommand *item = list->items[i];
            int id = -1;
            if (!classify(m, item, get, &id)) {
                failed = true;
            } else if (id >= 0) {
                if ((params[n] = newParam(id, item, get)) == nullptr)
                    failed = true;
                else
                    ++n;
            }
        }
    } catch (const std::bad_alloc &) {
        failed = true;
    }
    uint32_t handle = 0;
    if (!failed && n > 0 && PDS_IME_getServedPluginHandle(self->base.engine, &handle) != 0)
        failed = true;
    if (failed) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "%s_handleRequest Error %d", m.logName, 1);
        freeParams(params, n);
        failUnanswered(list);
        return Served{1};
    }
    if (n == 0) {
        // Nothing for Java: every item has its answer already.
        free(params);
        return Served{0};
    }
    self->pending = list;
    self->params = params;
    self->paramCount = n;
    self->handle = handle;
    self->event = get ? m.getEvent : m.setEvent;
    // Java's answer names the object by the engine's handle, never by
    // address: the object may be gone by the time it comes.
    PDS_pluginAdaptor_handleCommand(reinterpret_cast<void *>(static_cast<uintptr_t>(handle)), self->event, params, n);
    return Served{0, true};
}

// An Exec: the first item that names an operation goes to Java with the
// node's URI and the server's correlator; it answers 202 until Java has
// answered.
Served serveExec(const Member &m, JavaMO *self, PDS_VP_PluginCommands *list)
{
    int id = -1;
    uint16_t at = 0;
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        item->nodeIndex = kAnswered;
        U16 name;
        const Name *entry = lastSegment(item->uri, name) ? lookup(m, name) : nullptr;
        const int op = entry != nullptr ? m.execId(entry->index, item->uri) : -1;
        if (entry == nullptr) {
            item->status = 404;
        } else if (op < 0 || id >= 0) {
            item->status = 405;
        } else {
            id = op;
            at = i;
            item->nodeIndex = entry->index;
        }
    }
    if (id < 0)
        return Served{0};
    PDS_VP_NodeCommand *item = list->items[at];
    uint32_t handle = 0;
    auto **params = static_cast<PDS_PluginParamInfo **>(calloc(1, sizeof(void *)));
    auto *req = static_cast<PDS_PluginExecReq *>(calloc(1, sizeof(PDS_PluginExecReq)));
    if (params != nullptr)
        params[0] = static_cast<PDS_PluginParamInfo *>(calloc(1, sizeof(PDS_PluginParamInfo)));
    if (req != nullptr) {
        req->pusLocURI = dmcustom::udup(item->uri);
        req->pusCorrelator = dmcustom::udup(self->correlator);
    }
    if (params == nullptr || params[0] == nullptr || req == nullptr || req->pusLocURI == nullptr ||
        (self->correlator != nullptr && req->pusCorrelator == nullptr) ||
        PDS_IME_getServedPluginHandle(self->base.engine, &handle) != 0) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "%s_HandleExecNodeValue Error", m.logName);
        freeParams(params, 1);
        if (req != nullptr) {
            free(req->pusLocURI);
            free(req->pusCorrelator);
            free(req);
        }
        failUnanswered(list);
        return Served{1};
    }
    params[0]->uiParameterID = static_cast<uint32_t>(id);
    // The correlator belongs to this Exec only.
    free(self->correlator);
    self->correlator = nullptr;
    req->pluginReference = reinterpret_cast<void *>(static_cast<uintptr_t>(handle));
    req->eParameterID = static_cast<uint32_t>(id);
    item->status = 202;
    self->pending = list;
    self->params = params;
    self->paramCount = 1;
    self->handle = handle;
    self->event = m.execEvent;
    PDS_pluginAdaptor_handleExecReq(m.execEvent, req);
    return Served{0, true};
}

// Java accepted the operation (200 or 202): the integration layer runs it
// when the session ends. Anything else fails the item.
void completeExec(JavaMO *self, PDS_VP_PluginCommands *list, uint32_t answered)
{
    const PDS_PluginParamInfo *rec = self->params[0];
    const uint32_t status = answered > 0 ? rec->uiResponseStatusCode : 500;
    uint32_t itemStatus = 500;
    if (status == 200 || status == 202) {
        auto *behaviour = static_cast<PDS_PluginBehaviorRecord *>(calloc(1, sizeof(PDS_PluginBehaviorRecord)));
        if (behaviour != nullptr) {
            behaviour->execType = PDS_PLUGIN_BEHAVIOR_LAWMO;
            behaviour->argument = rec->uiParameterID;
            if (PDS_pluginAdaptor_regBehavior(behaviour) == 0)
                itemStatus = status;
            else
                free(behaviour);
        }
    }
    for (uint16_t i = 0; i < list->count; ++i)
        if (list->items[i]->nodeIndex != kAnswered)
            list->items[i]->status = itemStatus;
}

} // namespace

DM_Status keepCorrelator(PDS_IDMPlugin *p, PLang_UString text)
{
    auto *self = static_cast<JavaMO *>(p);
    if (self == nullptr)
        return 1;
    PLang_UChar *copy = dmcustom::udup(text);
    if (text != nullptr && copy == nullptr)
        return 1;
    free(self->correlator);
    self->correlator = copy;
    return 0;
}

DM_Status handleRequest(const Member &m, PDS_IDMPlugin *p, uint32_t type, PDS_IDMEngineNode *tree)
{
    auto *self = static_cast<JavaMO *>(p);
    return serveItems(p, type, tree, [&](PDS_VP_PluginCommands *list) {
        if (self->pending != nullptr) {
            // One command waits for Java at a time; the engine never sends
            // another meanwhile.
            failUnanswered(list);
            return Served{1};
        }
        switch (list->commandType) {
        case PDS_VP_CMD_GET: return serve(m, self, list, true);
        case PDS_VP_CMD_REPLACE: return serve(m, self, list, false);
        case PDS_VP_CMD_EXISTS: serveExists(m, list); return Served{0};
        case PDS_VP_CMD_EXEC:
            if (m.execEvent != 0)
                return serveExec(m, self, list);
            [[fallthrough]];
        default:
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "%s_handleRequest Hit in Default Command Type", m.logName);
            for (uint16_t i = 0; i < list->count; ++i)
                setStatus(list->items[i], 405);
            return Served{m.otherKindAnswer};
        }
    });
}

DM_Status handleResponse(const Member &m, PDS_IDMPlugin *p, PPMS_SvrSvcEvent *event)
{
    // Only app request 43 (no event) carries Java's answer.
    if (event != nullptr) {
        PPMS_SvrSvcEvent_destroy(event);
        return 0;
    }
    auto *self = static_cast<JavaMO *>(p);
    if (self == nullptr || self->pending == nullptr || self->params == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "%s_handleResponse nothing pending", m.logName);
        return 0;
    }
    const uint32_t answered = PDS_pluginAdaptor_takeAnswers(self->handle, self->event, self->params, self->paramCount);
    PDS_VP_PluginCommands *list = self->pending;
    if (m.execEvent != 0 && self->event == m.execEvent) {
        completeExec(self, list, answered);
    } else {
        const bool get = self->event == m.getEvent;
        uint32_t next = 0;
        for (uint16_t i = 0; i < list->count; ++i) {
            PDS_VP_NodeCommand *item = list->items[i];
            if (item->nodeIndex == kAnswered)
                continue;
            if (next >= self->paramCount) {
                item->status = 500;
                continue;
            }
            const PDS_PluginParamInfo *rec = self->params[next];
            // A parameter Java left unanswered fails on its own.
            uint32_t status = next < answered && rec->uiResponseStatusCode != 0 ? rec->uiResponseStatusCode : 500;
            ++next;
            if (get && status == 200) {
                PLang_UChar *value = nullptr;
                uint32_t length = 0;
                const char *bytes = rec->pszParamValue != nullptr ? rec->pszParamValue : "";
                if (*bytes == 0)
                    value = static_cast<PLang_UChar *>(calloc(1, sizeof(PLang_UChar)));
                else if (PLang_UString_createUStringFromCharset(bytes, static_cast<uint32_t>(strlen(bytes)),
                                                                PLANG_CHARSET_UTF8, &value, &length) != 0)
                    value = nullptr;
                if (value == nullptr) {
                    status = 500;
                } else {
                    PLang_UString_destoryUString(item->result);
                    item->result = value;
                }
            }
            item->status = status;
        }
    }
    freeParams(self->params, self->paramCount);
    self->params = nullptr;
    self->paramCount = 0;
    self->pending = nullptr;
    PDS_VP_HandleCommandComplete(p, list);
    return 0;
}

DM_Status construct(const Member &m, void *)
{
    if (m.createdEvent != 0)
        jniappadaptorHandlePluginRequest(m.createdEvent, nullptr);
    return 0;
}

void destruct(void *instance)
{
    auto *self = static_cast<JavaMO *>(instance);
    freeParams(self->params, self->paramCount);
    self->params = nullptr;
    self->paramCount = 0;
    self->pending = nullptr;
    free(self->correlator);
    self->correlator = nullptr;
    releaseBase(&self->base);
}

} // namespace pds_javamo
