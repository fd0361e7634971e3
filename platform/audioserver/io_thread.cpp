/*
 * Keeps a per-thread flag that IOBlockScope sets and then restores to its previous value, so
 * scopes can nest.
 */
#include "platform/audioserver/io_thread.h"

namespace quill::hal {

namespace {
thread_local bool insideIOBlock = false;
}

bool inIOBlock() noexcept { return insideIOBlock; }

IOBlockScope::IOBlockScope() noexcept : outer_(insideIOBlock) { insideIOBlock = true; }
IOBlockScope::~IOBlockScope() { insideIOBlock = outer_; }

}  // namespace quill::hal
