/*
 * Exercises the host's versions of the Android utility classes: reference counting, strings,
 * containers and locks. Each test builds its own objects, so the tests share no state and can run
 * in any order. The reference tests watch object lifetime from outside through atomic counters,
 * and the container tests follow one small collection through a series of edits whose later
 * expectations depend on the earlier steps.
 */
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <utils/Condition.h>
#include <utils/KeyedVector.h>
#include <utils/Mutex.h>
#include <utils/RefBase.h>
#include <utils/SortedVector.h>
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/Vector.h>

using namespace android;

namespace {

// Reports its lifetime through counters owned by the test, which must outlive it. alive is the
// number of existing objects, and firsts, which may be null, is the number of onFirstRef calls.
class Counted : public RefBase {
public:
    explicit Counted(std::atomic<int>* alive, std::atomic<int>* firsts = nullptr) : mAlive(alive), mFirsts(firsts) {
        ++*mAlive;
    }
    ~Counted() override { --*mAlive; }

protected:
    void onFirstRef() override {
        if (mFirsts) ++*mFirsts;
    }

private:
    std::atomic<int>* mAlive;
    std::atomic<int>* mFirsts;
};

// The weak pointer is declared outside the inner block, so it is still there when the last strong
// one goes. Inside the block it can be promoted, afterwards it must give null.
TEST(RefBase, LastStrongReferenceDeletesAndWeakOnesThenFailToPromote) {
    std::atomic<int> alive{0};
    std::atomic<int> firsts{0};
    wp<Counted> weak;
    {
        sp<Counted> a = new Counted(&alive, &firsts);
        EXPECT_EQ(firsts.load(), 1);
        sp<Counted> b = a;
        EXPECT_EQ(a->getStrongCount(), 2);
        weak = a;
        // b still holds the object here, so dropping a only lowers the strong count from 2 to 1.
        a.clear();
        EXPECT_EQ(alive.load(), 1);
        sp<Counted> c = weak.promote();
        EXPECT_EQ(c.get(), b.get());
        // Promotion joins an object that is already strongly held, so onFirstRef must not run a
        // second time.
        EXPECT_EQ(firsts.load(), 1);
    }
    EXPECT_EQ(alive.load(), 0);
    EXPECT_EQ(weak.promote(), nullptr);
}

// Without a strong reference, counting never deletes the object: the end of w leaves it alive and
// the plain delete is what ends it.
TEST(RefBase, ObjectNeverHeldStronglyIsDeletedByItsOwner) {
    std::atomic<int> alive{0};
    Counted* plain = new Counted(&alive);
    {
        wp<Counted> w(plain);
        EXPECT_EQ(alive.load(), 1);
    }
    EXPECT_EQ(alive.load(), 1);
    // This weak pointer keeps the reference block in use past the delete. The destructor marks the
    // block as destroyed, and promote() must see that mark instead of touching the object.
    wp<Counted> outlives(plain);
    delete plain;
    EXPECT_EQ(alive.load(), 0);
    EXPECT_EQ(outlives.promote(), nullptr);
}

// Four threads take and drop 20000 strong, weak and promoted references each. The count is read
// only after the joins, when shared is the one holder left, so a single lost update would show as
// a value other than 1.
TEST(RefBase, ConcurrentReferencesCountExactly) {
    std::atomic<int> alive{0};
    sp<Counted> shared = new Counted(&alive);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                sp<Counted> s = shared;
                wp<Counted> w = s;
                EXPECT_NE(w.promote(), nullptr);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared->getStrongCount(), 1);
    shared.clear();
    EXPECT_EQ(alive.load(), 0);
}

// The extension includes its dot, and the base path keeps the directory. The rows also cover a dot
// in a directory name, which is no extension, and a leading dot, which is one: "/sdcard/.hidden"
// has the base "/sdcard/".
TEST(String8, PathHelpers) {
    struct Case {
        const char* path;
        const char* ext;
        const char* leaf;
        const char* dir;
        const char* base;
    } cases[] = {
        {"/vendor/lib/drm/libplugin.so", ".so", "libplugin.so", "/vendor/lib/drm", "/vendor/lib/drm/libplugin"},
        {"movie.tar.gz", ".gz", "movie.tar.gz", "", "movie.tar"},
        {"/a.dir/file", "", "file", "/a.dir", "/a.dir/file"},
        {"noext", "", "noext", "", "noext"},
        {"/sdcard/.hidden", ".hidden", ".hidden", "/sdcard", "/sdcard/"},
        {"trailing.", ".", "trailing.", "", "trailing"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const String8 p(c.path);
        EXPECT_STREQ(p.getPathExtension().string(), c.ext);
        EXPECT_STREQ(p.getPathLeaf().string(), c.leaf);
        EXPECT_STREQ(p.getPathDir().string(), c.dir);
        EXPECT_STREQ(p.getBasePath().string(), c.base);
    }
    String8 dir("/system/lib");
    dir.appendPath("drm").appendPath(String8("x.so"));
    EXPECT_EQ(dir, String8("/system/lib/drm/x.so"));
}

TEST(String8, FormatsComparesAndConverts) {
    String8 s = String8::format("uid = %d", 1013);
    s.appendFormat(", pid=%s", "7");
    EXPECT_EQ(s, "uid = 1013, pid=7");
    // "uid = 1013" has 10 characters and ", pid=7" has 7, which makes 17; "pid" follows the comma
    // and space at 10 and 11.
    EXPECT_EQ(s.size(), 17u);
    EXPECT_EQ(s.find("pid"), 12);
    EXPECT_EQ(s.find("absent"), -1);

    EXPECT_LT(String8("abc"), String8("abd"));
    EXPECT_LT(String8("ab"), String8("abc"));
    EXPECT_LT(String8("Z"), String8("a"));                // byte order, not letter order
    EXPECT_LT(String8("a"), String8("\xC3\xA9"));         // bytes compare unsigned
    // The explicit length keeps the zero byte and what follows it, so the strings differ only in
    // their third byte.
    EXPECT_NE(String8("a\0b", 3), String8("a\0c", 3));

    // The accented letter takes two UTF-8 bytes and one UTF-16 unit; the emoji takes four bytes
    // and two units, a surrogate pair.
    const String16 wide(String8("h\xC3\xA9llo \xF0\x9F\x98\x80"));
    EXPECT_EQ(wide, String16(u"h\u00e9llo \U0001F600"));
    EXPECT_EQ(String8(wide), String8("h\xC3\xA9llo \xF0\x9F\x98\x80"));
    // Bytes that are not UTF-8 become U+FFFD; a lone surrogate too.
    EXPECT_EQ(String16("a\xFF" "b"), String16(u"a\uFFFDb"));
    const char16_t lone[] = {u'x', 0xD800, u'y', 0};
    EXPECT_EQ(String8(lone), String8("x\xEF\xBF\xBDy"));

    String8 buf;
    // Ten bytes are made available but only seven letters and a terminator are written;
    // unlockBuffer() without a size cuts the string at that terminator.
    char* p = buf.lockBuffer(10);
    std::strcpy(p, "inplace");
    buf.unlockBuffer();
    EXPECT_EQ(buf, "inplace");
    buf.toUpper();
    EXPECT_EQ(buf, "INPLACE");
}

TEST(Vector, AddInsertRemoveAndBadIndexes) {
    Vector<int> v;
    EXPECT_TRUE(v.isEmpty());
    EXPECT_EQ(v.add(1), 0);
    EXPECT_EQ(v.add(3), 1);
    EXPECT_EQ(v.insertAt(2, 1), 1);
    v.push_back(4);
    ASSERT_EQ(v.size(), 4u);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], static_cast<int>(i) + 1);
    EXPECT_EQ(v.removeAt(0), 0);
    EXPECT_EQ(v.itemAt(0), 2);
    // The vector now holds 2, 3, 4. A range or position beyond the end must be refused without
    // changing it, since the next steps count on these three items.
    EXPECT_EQ(v.removeItemsAt(1, 5), BAD_INDEX);
    EXPECT_EQ(v.insertAt(9, 10), BAD_INDEX);
    // From here the items are 7, 3, 4, and after the edit below 7, 8, 4.
    EXPECT_EQ(v.replaceAt(7, 0), 0);
    EXPECT_EQ(v.top(), 4);
    v.editItemAt(1) = 8;
    Vector<int> copy = v;
    v.clear();
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy[0], 7);
    EXPECT_EQ(copy[1], 8);
    // Index 3 equals the size, the first bad index, and must end the process rather than read past
    // the items.
    EXPECT_DEATH(copy.itemAt(3), "");
}

TEST(SortedVector, KeepsOrderAndReplacesEqualItems) {
    SortedVector<String8> v;
    for (const char* s : {"pear", "apple", "fig", "apple"}) v.add(String8(s));
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], "apple");
    EXPECT_EQ(v[1], "fig");
    EXPECT_EQ(v[2], "pear");
    EXPECT_EQ(v.indexOf(String8("fig")), 1);
    EXPECT_EQ(v.indexOf(String8("kiwi")), NAME_NOT_FOUND);
    // orderOf gives the place where a missing item would go: "kiwi" belongs after "fig" at 1 and
    // before "pear" at 2, hence 2.
    EXPECT_EQ(v.orderOf(String8("kiwi")), 2u);
    EXPECT_EQ(v.remove(String8("apple")), 0);
    EXPECT_EQ(v.remove(String8("apple")), NAME_NOT_FOUND);
    EXPECT_EQ(v.size(), 2u);
}

// Only description takes part in the order, so objects with different payloads can be the same
// key.
struct Described {
    String8 description;
    int payload;
    bool operator<(const Described& o) const { return description < o.description; }
};

TEST(KeyedVector, SortedByKeyAddReplacesRemoveAndDefaults) {
    KeyedVector<String8, int> m;
    m.add(String8("b"), 2);
    m.add(String8("a"), 1);
    m.add(String8("c"), 3);
    // Adding an existing key returns the index of the entry it replaced, and the size stays 3.
    EXPECT_EQ(m.add(String8("b"), 20), 1);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m.keyAt(0), "a");
    EXPECT_EQ(m.valueAt(1), 20);
    EXPECT_EQ(m.valueFor(String8("c")), 3);
    EXPECT_EQ(m.indexOfKey(String8("zz")), NAME_NOT_FOUND);
    m.editValueFor(String8("a")) = 11;
    EXPECT_EQ(m.valueFor(String8("a")), 11);
    EXPECT_EQ(m.replaceValueAt(2, 30), 2);
    EXPECT_EQ(m.replaceValueAt(9, 30), BAD_INDEX);
    EXPECT_EQ(m.removeItem(String8("b")), 1);
    EXPECT_EQ(m.removeItem(String8("b")), NAME_NOT_FOUND);
    EXPECT_EQ(m.size(), 2u);

    // A key type ordered by one field: equal descriptions are one key.
    KeyedVector<Described, String8> byDesc;
    // The second "omv1" replaces the first one's value. "Fwd" sorts ahead of both because
    // upper-case letters have lower byte values.
    byDesc.add(Described{String8("omv1"), 1}, String8("/vendor/lib/drm/a.so"));
    byDesc.add(Described{String8("omv1"), 2}, String8("/system/lib/drm/a.so"));
    byDesc.add(Described{String8("Fwd"), 3}, String8("/system/lib/drm/b.so"));
    ASSERT_EQ(byDesc.size(), 2u);
    EXPECT_EQ(byDesc.keyAt(0).description, "Fwd");
    EXPECT_EQ(byDesc.valueAt(1), "/system/lib/drm/a.so");

    DefaultKeyedVector<int32_t, int32_t> d(-1);
    d.add(4, 40);
    EXPECT_EQ(d.valueFor(4), 40);
    EXPECT_EQ(d.valueFor(5), -1);
}

// An unprotected counter would lose increments; with the lock, 4 threads times 10000 rounds must
// give exactly 40000.
TEST(Mutex, AutolockSerialisesAndConditionTimesOut) {
    Mutex lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                Mutex::Autolock _l(lock);
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);

    EXPECT_EQ(lock.tryLock(), NO_ERROR);
    // The mutex is not recursive: a second try fails even on the thread that holds it. It is
    // released below because the later Autolock would otherwise block.
    EXPECT_NE(lock.tryLock(), NO_ERROR);
    lock.unlock();

    Condition cond;
    Mutex::Autolock _l(lock);
    // The wait needs the mutex held on entry, and no thread signals cond, so the timeout is the
    // expected end.
    EXPECT_EQ(cond.waitRelative(lock, 1000000), TIMED_OUT);
}

}  // namespace
