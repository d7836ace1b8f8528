// Recording stand-ins for the client adaptor, the Java side and the services
// the DM server starts, until the subsystems that own them exist.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PPMS_Framework.h"
#include "dm_thread_util.hpp" // waitFor

namespace dmtest {

// Lines such as "start 4010002", "stop 4010003", "event 900", "adaptor init".
void note(const std::string &line);
std::vector<std::string> journal();
void clearJournal();
std::string hex(uint32_t v);

// A service plug-in of the given id: handleEvent goes to the handler (which
// takes the event); start answers startStatus.
using Handler = std::function<DM_Status(PPMS_IPlugin *self, PPMS_SvrSvcEvent *event)>;
void setHandler(uint32_t id, Handler handler);
void setStartStatus(uint32_t id, DM_Status status);
void resetServices();
uint32_t serviceId(PPMS_IPlugin *plugin);

// Management-object plug-ins (class ids 0x501xxxx) made by the test Custom
// module; without a factory none exists.
// The stand-in data-services module: the DM server plug-in, and for every
// other id a service plug-in as above.
DM_Status standInServicePlugin(uint32_t id, PPMS_IPlugin **out);

using PluginFactory = std::function<DM_Status(uint32_t id, PPMS_IPlugin **out)>;
void setCustomPluginFactory(PluginFactory factory);

// The adaptor's server manager, for tests that drive the framework without
// the DM thread.
void adaptorInit();
void adaptorUninit();

// What a shell command writes to its standard output.
std::string commandOutput(const std::string &cmd);

// A private data directory under a fresh ANDROIDHOST_ROOT.
std::string makeRoot(const char *base = "/tmp");
void removeTree(const std::string &path);

// Output of the sqlite3 command-line tool on the database `db`; `args`
// are passed to the shell as they stand (quote the SQL).
std::string sqliteCli(const std::string &db, const std::string &args);

} // namespace dmtest
