// A text dump of a SyncML message in memory, one line a field, for
// comparing what the reader made from two encodings.
#ifndef SYNCML_DUMP_HPP
#define SYNCML_DUMP_HPP

#include <string>

#include "PDS_ISyncMsg.h"

namespace syncml_test {

std::string dump(const PDS_ISyncMsg *m);
std::string utf8(const PLang_UChar *s);

} // namespace syncml_test

#endif
