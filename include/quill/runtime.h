// Processor time used by the process.
#ifndef QUILL_RUNTIME_H
#define QUILL_RUNTIME_H

#include <cstdint>

// User plus system time of the process so far, in microseconds.
std::int64_t get_run_time(void);

#endif
