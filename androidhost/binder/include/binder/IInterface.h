/*
 * Ties a typed interface to the binder object that carries its transactions. interface_cast calls
 * the asInterface that IMPLEMENT_META_INTERFACE generates; this asks the binder's
 * queryLocalInterface, where a BnInterface with the same descriptor answers itself. When the
 * answer is null, the binder is wrapped in a Bp class instead. onAsBinder leads back: the serving
 * side answers itself, the calling side the remote binder it holds.
 */
#ifndef ANDROIDHOST_BINDER_IINTERFACE_H
#define ANDROIDHOST_BINDER_IINTERFACE_H

#include <binder/Binder.h>

namespace android {

// Base of every binder interface.
class IInterface : public virtual RefBase {
public:
    IInterface();
    // The binder object behind the interface.
    static sp<IBinder> asBinder(const IInterface* iface);
    static sp<IBinder> asBinder(const sp<IInterface>& iface);
    sp<IBinder> asBinder();

protected:
    ~IInterface() override;
    virtual IBinder* onAsBinder() = 0;
};

// The interface behind a binder: the local object when it lives in this
// process, else a new proxy.
template <typename INTERFACE>
inline sp<INTERFACE> interface_cast(const sp<IBinder>& obj) {
    return INTERFACE::asInterface(obj);
}

// Serving side of an interface.
template <typename INTERFACE>
class BnInterface : public INTERFACE, public BBinder {
public:
    sp<IInterface> queryLocalInterface(const String16& descriptor) override {
        // asInterface casts this pointer down to the interface with an unchecked static_cast, so
        // the equal descriptor alone vouches for the type: two interfaces must not share a
        // descriptor string.
        if (descriptor == INTERFACE::descriptor) return sp<IInterface>(static_cast<IInterface*>(this));
        return nullptr;
    }
    // Overrides the method of both bases, the interface's and BBinder's; without it the name would
    // be ambiguous on the serving object.
    const String16& getInterfaceDescriptor() const override { return INTERFACE::descriptor; }

protected:
    IBinder* onAsBinder() override { return this; }
};

// Calling side of an interface.
template <typename INTERFACE>
class BpInterface : public INTERFACE, public BpRefBase {
public:
    explicit BpInterface(const sp<IBinder>& remote) : BpRefBase(remote) {}

protected:
    IBinder* onAsBinder() override { return remote(); }
};

}  // namespace android

// Takes the name without its I: ServiceManager gives the members of IServiceManager.
#define DECLARE_META_INTERFACE(INTERFACE)                                                         \
    static const ::android::String16 descriptor;                                                  \
    static ::android::sp<I##INTERFACE> asInterface(const ::android::sp<::android::IBinder>& obj); \
    virtual const ::android::String16& getInterfaceDescriptor() const;                            \
    I##INTERFACE();                                                                               \
    virtual ~I##INTERFACE();

// Defines static members, so it belongs in one source file per interface. A null binder gives a
// null interface. The sp from queryLocalInterface lasts until the end of its statement, by which
// time intr holds a reference of its own.
#define IMPLEMENT_META_INTERFACE(INTERFACE, NAME)                                                       \
    const ::android::String16 I##INTERFACE::descriptor(NAME);                                           \
    const ::android::String16& I##INTERFACE::getInterfaceDescriptor() const { return I##INTERFACE::descriptor; } \
    ::android::sp<I##INTERFACE> I##INTERFACE::asInterface(const ::android::sp<::android::IBinder>& obj) { \
        ::android::sp<I##INTERFACE> intr;                                                               \
        if (obj != nullptr) {                                                                           \
            intr = static_cast<I##INTERFACE*>(obj->queryLocalInterface(I##INTERFACE::descriptor).get()); \
            if (intr == nullptr) {                                                                      \
                intr = new Bp##INTERFACE(obj);                                                          \
            }                                                                                           \
        }                                                                                               \
        return intr;                                                                                    \
    }                                                                                                   \
    I##INTERFACE::I##INTERFACE() {}                                                                     \
    I##INTERFACE::~I##INTERFACE() {}

#endif
