// A switch that fails one chosen allocation of the test binary, for tests
// that walk every allocation of an operation in turn (k = 1, 2, ... until
// the operation makes fewer than k). Every allocation passes through it:
// operator new in all its plain forms is replaced, and malloc, calloc,
// realloc and free are wrapped at link time (-Wl,--wrap=...), so the
// sanitizers' allocator stays underneath and still sees every block.
#ifndef DM_TESTS_XML_ALLOC_FAIL_HPP
#define DM_TESTS_XML_ALLOC_FAIL_HPP

namespace allocfail {

// Starts counting: the k-th allocation from now fails (k 0: none does).
void arm(long k);
// Stops counting; the number of allocations counted.
long disarm();
// Whether the chosen allocation was reached (and failed).
bool failed();
// Blocks allocated and not freed while armed.
long live();

// The test's own allocations and frees, not counted while it lives.
class Pause {
public:
    Pause();
    ~Pause();
    Pause(const Pause &) = delete;
    Pause &operator=(const Pause &) = delete;

private:
    bool was_;
};

} // namespace allocfail

#endif
