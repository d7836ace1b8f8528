/* The Java application's answers to a plug-in request, for the plug-in that
 * asked. PDS_pluginAdaptor_handleResponse (JniAppAdaptor.h) keeps them and
 * posts app request 43 with the plug-in's engine handle; the plug-in's
 * handleResponse slot, on the DM thread, takes them onto its pending
 * parameters. */
#ifndef PDS_PLUGINCLIENTADAPTOR_H
#define PDS_PLUGINCLIENTADAPTOR_H
#include "DM_Types.h"
#include "JniAppAdaptor.h"

DM_BEGIN_DECLS

/* For the answer of requestType to the plug-in of handle: each pending
 * parameter in order takes its answer's status code and, when the answer
 * carries one, its value (the old value is freed). Answers beyond count are
 * dropped. The number of parameters answered; 0 when no answer for this
 * plug-in and request type is kept. The answers are gone afterwards. */
uint32_t PDS_pluginAdaptor_takeAnswers(uintptr_t handle, uint32_t requestType, PDS_PluginParamInfo **pending,
                                       uint32_t count);
/* Forgets a kept answer (the plug-in went away). */
void PDS_pluginAdaptor_dropAnswers(void);

DM_END_DECLS
#endif
