/*
 * Keeps one process-wide copy of the installed call table and lends out its address.
 */
#include "net/rollback/session_seam.h"

namespace {
RNetRbSessionOps s_ops{};
}  // namespace

extern "C" {

void rnet_rb_session_ops_install(const RNetRbSessionOps *ops) { s_ops = ops ? *ops : RNetRbSessionOps{}; }

const RNetRbSessionOps *rnet_rb_session_ops(void) { return &s_ops; }

}  // extern "C"
