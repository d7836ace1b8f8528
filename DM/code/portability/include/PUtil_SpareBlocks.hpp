/* Spare blocks of one size, kept on a free list per thread.
 *
 * Records that a message makes and frees by the hundred (the SyncML
 * records, the nodes of their lists) come in far greater numbers of one size
 * than the allocator's per-thread cache keeps, so most of them would go
 * through its slow paths, and freeing a whole message would make it merge
 * chunks. A block given back here is reused by the next take of the same
 * size on the same thread.
 *
 * Every block is a malloc block of exactly N bytes, so one may still be
 * freed with free(), and a block of N bytes from malloc may be given here.
 * What take returns is uninitialised, as from malloc. The lists are plain
 * thread-local words (never destroyed, so a block given back while a thread
 * or the process ends is still safe: it goes to free); a guard object frees
 * what is left when the thread ends. A thread keeps at most kKept blocks
 * of a size; more go back to the allocator. Under AddressSanitizer every
 * block goes straight to the allocator, so that a use after free is still
 * caught. */
#ifndef PUTIL_SPAREBLOCKS_HPP
#define PUTIL_SPAREBLOCKS_HPP

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#if defined(__SANITIZE_ADDRESS__)
#define PUTIL_SPARE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PUTIL_SPARE_BLOCKS 0
#endif
#endif
#ifndef PUTIL_SPARE_BLOCKS
#define PUTIL_SPARE_BLOCKS 1
#endif

namespace putil {

template <size_t N> class SpareBlocks {
    static_assert(N >= sizeof(void *), "a block holds the link to the next");

public:
    // Enough for the records of a large message and its reply.
    static constexpr uint32_t kKept = 2048;

    static void *take()
    {
        if (PUTIL_SPARE_BLOCKS) {
            List &l = list();
            if (Link *b = l.head) {
                l.head = b->next;
                l.count--;
                return b;
            }
        }
        return malloc(N);
    }

    static void give(void *block)
    {
        if (block == nullptr)
            return;
        if (PUTIL_SPARE_BLOCKS) {
            List &l = list();
            if (!l.closed && l.count < kKept) {
                // The thread's first give constructs the guard; a list
                // that holds blocks already has one.
                if (l.count == 0)
                    (void)guard();
                auto *b = static_cast<Link *>(block);
                b->next = l.head;
                l.head = b;
                l.count++;
                return;
            }
        }
        free(block);
    }

private:
    struct Link {
        Link *next;
    };
    struct List {
        Link *head;
        uint32_t count;
        bool closed;
    };
    struct Guard {
        ~Guard()
        {
            List &l = list();
            l.closed = true;
            while (l.head != nullptr) {
                Link *next = l.head->next;
                free(l.head);
                l.head = next;
            }
            l.count = 0;
        }
    };

    static List &list()
    {
        thread_local List l; // zero-initialised, never destroyed
        return l;
    }
    static Guard &guard()
    {
        thread_local Guard g;
        return g;
    }
};

// The spare blocks for records of type T.
template <class T> void *takeSpare() { return SpareBlocks<sizeof(T)>::take(); }
template <class T> void giveSpare(T *record) { SpareBlocks<sizeof(T)>::give(record); }

} // namespace putil

#endif
