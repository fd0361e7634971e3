#pragma once
// Marks the span in which a client's IO block runs on the current thread. Nothing inside that span may
// allocate, lock, log or call the server; test builds count the heap allocations made inside it.

namespace quill::hal {

bool inIOBlock() noexcept;

class IOBlockScope {
public:
    IOBlockScope() noexcept;
    ~IOBlockScope();
    IOBlockScope(const IOBlockScope&) = delete;
    IOBlockScope& operator=(const IOBlockScope&) = delete;
private:
    bool outer_;
};

}  // namespace quill::hal
