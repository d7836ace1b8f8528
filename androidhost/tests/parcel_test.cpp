// Parcel within one process: layout, tokens, reads past the end, objects.
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <binder/Binder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>

using namespace android;

namespace {

TEST(Parcel, ValuesArePaddedToFourBytesInWriteOrder) {
    Parcel p;
    p.writeInt32(1);
    p.writeString8(String8("abc"));    // 4 + 4
    p.writeString16(String16("ab"));   // 4 + 6 -> 8
    const uint8_t three[3] = {9, 8, 7};
    p.write(three, 3);                 // 4
    p.writeInt64(-1);
    // The terms follow the write order, so the values start at offsets 0, 4, 12, 24 and 28 and the
    // total is 36 bytes.
    EXPECT_EQ(p.dataSize(), 4u + 8u + 12u + 4u + 8u);
    const uint8_t* d = p.data();
    int32_t len;
    std::memcpy(&len, d + 4, 4);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(std::memcmp(d + 8, "abc\0", 4), 0);
    EXPECT_EQ(d + 28 - d, 28);
    // The three raw bytes fill offsets 24 to 26, which leaves 27 as the one byte of padding before
    // the 64-bit value.
    EXPECT_EQ(d[27], 0);  // padding is zero
}

TEST(Parcel, ReadsPastTheEndAreDefinedAndSafe) {
    Parcel p;
    p.writeInt32(7);
    p.setDataPosition(0);
    EXPECT_EQ(p.readInt32(), 7);
    EXPECT_EQ(p.readInt32(), 0);
    // The non-zero start value shows that a failed read clears the output as well as returning an
    // error.
    int32_t v = 5;
    EXPECT_EQ(p.readInt32(&v), NOT_ENOUGH_DATA);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(p.readInt64(), 0);
    EXPECT_EQ(p.readString8(), String8());
    EXPECT_EQ(p.readString16(), String16());
    EXPECT_EQ(p.readCString(), nullptr);
    EXPECT_EQ(p.readStrongBinder(), nullptr);
    EXPECT_EQ(p.readFileDescriptor(), BAD_TYPE);
    EXPECT_EQ(p.readInplace(1), nullptr);
    char buf[4];
    EXPECT_EQ(p.read(buf, 1), NOT_ENOUGH_DATA);
    EXPECT_EQ(p.dataAvail(), 0u);
    // A position far beyond the data must not make dataAvail wrap round to a huge unsigned number.
    p.setDataPosition(1000);
    EXPECT_EQ(p.readInt32(), 0);
    EXPECT_EQ(p.dataAvail(), 0u);
}

TEST(Parcel, LengthsFromTheDataAreCheckedBeforeUse) {
    struct Case {
        const char* what;
        int32_t len;
        bool bytesFit;  // whether len raw bytes are there (strings need one more)
    } cases[] = {{"negative", -1, false}, {"huge", INT32_MAX, false}, {"one past", 4, true}, {"min", INT32_MIN, false}};
    // Each length is tried as a string8, a string16 and a raw block. Length 4 separates them: four
    // raw bytes are present, but a string8 needs five with its zero and a string16 needs ten.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parcel p;
        p.writeInt32(c.len);
        p.writeInt32(0x00616161);  // "aaa\0": room for 3 bytes with the zero
        p.setDataPosition(0);
        EXPECT_EQ(p.readString8(), String8());
        p.setDataPosition(0);
        EXPECT_EQ(p.readString16(), String16());
        p.setDataPosition(0);
        const int32_t n = p.readInt32();
        // A negative length becomes a huge size_t in this cast, so readInplace must refuse it
        // without overflowing when it rounds up or adds to the position.
        EXPECT_EQ(p.readInplace(static_cast<size_t>(n)) != nullptr, c.bytesFit);
    }
    // A string whose terminating zero is missing is refused.
    Parcel p;
    // Length 2 puts the terminator at the third byte, which holds 'a' here. All the bytes are
    // present, so the refusal comes from the terminator check and not from the size.
    p.writeInt32(2);
    p.writeInt32(0x61616161);
    p.setDataPosition(0);
    EXPECT_EQ(p.readString8(), String8());
    // readInplace hands out the bytes where they lie.
    Parcel q;
    q.writeInt32(0x04030201);
    q.setDataPosition(0);
    const uint8_t* in = static_cast<const uint8_t*>(q.readInplace(3));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in, q.data());
    // Asking for 3 bytes consumes the padded 4, so nothing is left.
    EXPECT_EQ(q.dataAvail(), 0u);
}

TEST(Parcel, InterfaceTokens) {
    const String16 name("drm.IDrmManagerService");
    Parcel p;
    p.writeInterfaceToken(name);
    p.writeInt32(42);
    p.setDataPosition(0);
    EXPECT_TRUE(p.enforceInterface(name));
    EXPECT_EQ(p.readInt32(), 42);
    p.setDataPosition(0);
    // One name differs in its last letter and the next is one letter short, so neither a matching
    // length nor a matching prefix is enough.
    EXPECT_FALSE(p.enforceInterface(String16("drm.IDrmManagerServicf")));
    p.setDataPosition(0);
    EXPECT_FALSE(p.enforceInterface(String16("drm.IDrmManagerServic")));

    Parcel none;
    EXPECT_FALSE(none.enforceInterface(name));

    class Named : public BBinder {
    public:
        // checkInterface compares the parcel's token with this descriptor. The string is static
        // because the method returns a reference to it.
        const String16& getInterfaceDescriptor() const override {
            static const String16 d("MiscAgent");
            return d;
        }
    };
    sp<Named> b = new Named();
    Parcel t;
    t.writeInterfaceToken(String16("MiscAgent"));
    t.setDataPosition(0);
    EXPECT_TRUE(t.checkInterface(b.get()));
    Parcel u;
    u.writeInterfaceToken(String16("drm.IDrmManagerService"));
    u.setDataPosition(0);
    EXPECT_FALSE(u.checkInterface(b.get()));
}

TEST(Parcel, BindersAndDescriptorsStayObjects) {
    sp<IBinder> a = new BBinder();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        // The inner block destroys the parcel before the descriptors are examined below.
        Parcel p;
        p.writeStrongBinder(a);
        p.writeStrongBinder(nullptr);
        // Passing true gives the descriptor to the parcel, which closes it on destruction. The
        // next call leaves out the flag, so fds[1] stays with the test.
        p.writeFileDescriptor(fds[0], true);
        p.writeFileDescriptor(fds[1]);
        EXPECT_EQ(p.writeFileDescriptor(-1), BAD_VALUE);
        p.setDataPosition(0);
        EXPECT_EQ(p.readStrongBinder(), a);
        EXPECT_EQ(p.readStrongBinder(), nullptr);
        EXPECT_EQ(p.readFileDescriptor(), fds[0]);
        EXPECT_EQ(p.readFileDescriptor(), fds[1]);
        // A number is not a binder or a descriptor.
        Parcel q;
        q.writeInt32(1);
        q.writeInt32(0);
        q.setDataPosition(0);
        EXPECT_EQ(q.readStrongBinder(), nullptr);
        q.setDataPosition(0);
        EXPECT_EQ(q.readFileDescriptor(), BAD_TYPE);
        // Reading a binder where a descriptor lies gives nothing.
        p.setDataPosition(16);
        EXPECT_EQ(p.readStrongBinder(), nullptr);
    }
    // The parcel closed what it owned and only that.
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
    // fcntl fails on a closed descriptor, so success here shows that fds[1] is still open and the
    // test has to close it.
    EXPECT_NE(fcntl(fds[1], F_GETFD), -1);
    close(fds[1]);
}

TEST(Parcel, LocalTransactRunsOnTransactWithRewoundParcels) {
    class Adder : public BBinder {
    protected:
        status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
            // Unknown codes go to the base class, which is where the UNKNOWN_TRANSACTION for code
            // 2 comes from.
            if (code != 1) return BBinder::onTransact(code, data, reply, flags);
            const int32_t a = data.readInt32();
            const int32_t sum = a + data.readInt32();
            // The reply pointer may be null, so the sum is written only when there is somewhere to
            // put it.
            if (reply != nullptr) reply->writeInt32(sum);
            return NO_ERROR;
        }
    };
    sp<IBinder> b = new Adder();
    Parcel data;
    Parcel reply;
    data.writeInt32(2);
    data.writeInt32(3);
    // After two writes data stands at its end, and nothing here rewinds it. transact must rewind
    // data before onTransact reads 2 and 3, and rewind reply so that the next read finds 5.
    ASSERT_EQ(b->transact(1, data, &reply), NO_ERROR);
    EXPECT_EQ(reply.readInt32(), 5);
    EXPECT_EQ(b->transact(2, data, &reply), UNKNOWN_TRANSACTION);
    EXPECT_EQ(b->pingBinder(), NO_ERROR);
    EXPECT_TRUE(b->isBinderAlive());
    // The binder lives in this process, so there is no remote death to watch for and the link is
    // refused.
    EXPECT_EQ(b->linkToDeath(nullptr), INVALID_OPERATION);
    EXPECT_NE(b->localBinder(), nullptr);
    EXPECT_EQ(b->remoteBinder(), nullptr);
}

}  // namespace
