// The link-time program of a build without translated code (the setup build,
// the tests): one sentinel entry with a count of 0 and one sentinel guard with a
// count of 1, so every transfer goes to the interpreter. The definitions are
// weak, so the generated program's own tables take their place. They live
// apart from the dispatcher so the compiler cannot fold these defaults into it.
#include "runtime/translated/translated_program.h"

extern "C" {
__attribute__((weak)) extern const CpuDispatchEntry g_dispatch_table[] = {{0xFFFFFFFFu, {}, 0}};
__attribute__((weak)) extern const uint32_t g_dispatch_table_count = 0;
__attribute__((weak)) extern const RamGuard g_ram_routine_guards[] = {{0xFFFFFFFFu, 0, 0}};
__attribute__((weak)) extern const uint32_t g_ram_routine_guard_count = 1;
}
