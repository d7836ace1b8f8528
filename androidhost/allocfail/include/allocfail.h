/* Allocation-failure injection for tests, in the manner of SQLite's
 * malloc tests: arm a countdown, run one operation, and the k-th allocation
 * it makes fails (null from the C allocators, std::bad_alloc from a
 * throwing operator new, null from a nothrow one).
 *
 * A test binary that links `androidhost_allocfail` has malloc, calloc,
 * realloc, strdup and strndup wrapped at link time (static code only:
 * shared libraries keep the real ones, so a library with its own allocator
 * hook, such as SQLite, is routed here through that hook with
 * allocfail_should_fail) and every form of operator new replaced. Only
 * allocations made while a countdown is armed are counted. Single-threaded
 * use: the countdown belongs to the whole process. */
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

#ifdef __cplusplus
}
#endif

#endif
