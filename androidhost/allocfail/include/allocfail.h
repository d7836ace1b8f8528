/* Allocation-failure injection for tests, in the manner of SQLite's
 * malloc tests: arm a countdown, run one operation, and the k-th allocation
 * it makes fails (null from the C allocators, std::bad_alloc from a
 * throwing operator new, null from a nothrow one).
 *
 * A test binary that links `androidhost_allocfail` has malloc, calloc,
 * realloc, posix_memalign, strdup and strndup wrapped at link time (static code only:
 * shared libraries keep the real ones, so a library with its own allocator
 * hook, such as SQLite, is routed here through that hook with
 * allocfail_should_fail), free wrapped as well, and every form of operator
 * new replaced. Only allocations made while a countdown is armed are
 * counted. Single-threaded use: the countdown belongs to the whole
 * process. */
#ifndef ANDROIDHOST_ALLOCFAIL_H
#define ANDROIDHOST_ALLOCFAIL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Arms the countdown: the k-th allocation from now fails (k >= 1); with
 * persistent set, every one after it fails too. */
void allocfail_arm(long k, int persistent);
/* Disarms; returns how many allocations were counted since the arm. */
long allocfail_disarm(void);
/* Whether any allocation failed since the arm. */
int allocfail_failed(void);
/* Counts one allocation; non-zero when it is to fail. For allocator hooks
 * of libraries that the link-time wrap cannot reach. */
int allocfail_should_fail(void);
/* Blocks allocated while armed less blocks freed while armed (since the
 * arm): 0 after an operation that gave back all it took. */
long allocfail_live(void);
/* Stops counting for a while (the test's own allocations); returns whether
 * the countdown was armed, for allocfail_resume. */
int allocfail_pause(void);
void allocfail_resume(int armed);

#ifdef __cplusplus
}

namespace allocfail {

// The k-th allocation from now fails once (k 0: none does).
inline void arm(long k) { allocfail_arm(k, 0); }
inline long disarm() { return allocfail_disarm(); }
inline bool failed() { return allocfail_failed() != 0; }
inline long live() { return allocfail_live(); }

// The test's own allocations and frees, not counted while it lives.
class Pause {
public:
    Pause() : was_(allocfail_pause()) {}
    ~Pause() { allocfail_resume(was_); }
    Pause(const Pause &) = delete;
    Pause &operator=(const Pause &) = delete;

private:
    int was_;
};

} // namespace allocfail
#endif

#endif
