// What the stream sources share: the common parts of every table and the
// record types whose fields more than one source reads.
#ifndef DM_PORTABILITY_PIO_STREAMINTERNAL_HPP
#define DM_PORTABILITY_PIO_STREAMINTERNAL_HPP

#include "PIO_Stream.h"

namespace pio {

// Fills slots 5-20 of an input table with the shared typed reads.
void setSharedInputSlots(PIO_IStreamOps &ops);
// Fills slots 4-16 of an output table with the shared typed writes.
void setSharedOutputSlots(PIO_OStreamOps &ops);
// The output table of a stream (the output half of a random-access table).
const PIO_OStreamOps *outOps(PIO_OStream *s);
// Repeated reads through slot 0 until n bytes came: 120 when the stream
// ended first; a read's own error is passed up.
DM_Status readExactly(PIO_IStream *s, uint8_t *buffer, uint32_t n);
void initHeader(PIO_StreamHeader &h, uint32_t kind, const void *ops);

} // namespace pio

#endif
