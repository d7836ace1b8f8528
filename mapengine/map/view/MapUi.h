#ifndef ZMENGINE_MAPUI_H
#define ZMENGINE_MAPUI_H

#include "AndroidScheduler.h"
#include "VGlobalMan.h"

namespace zmengine {

// Messages to the user interface bus; nothing happens before the engine runs.
inline void PostUiMessage(unsigned int message, unsigned int wparam, long lparam) {
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    if (man && man->m_pScheduler) man->m_pScheduler->PostMessage(EMSGTYPE_UI, message, wparam, lparam);
}

inline void SendUiMessage(unsigned int message, unsigned int wparam, long lparam) {
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    if (man && man->m_pScheduler) man->m_pScheduler->SendMessage(EMSGTYPE_UI, message, wparam, lparam);
}

}  // namespace zmengine

#endif
