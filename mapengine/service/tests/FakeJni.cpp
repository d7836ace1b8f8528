/*
 * Gives native tests a JNIEnv without a virtual machine: FakeJni fills a JNI function table with
 * the functions below, which build and read Bundles, strings and arrays as plain C++ objects. A
 * reference is the address of an Obj, kept until Reset deletes it. For a method call, Args decodes
 * the argument list by the method's signature and Call acts on the method's name and the object's
 * kind. Objects, classes and method ids are globals without a lock, shared by all FakeJni
 * instances. Dump turns an object into text that a test can compare.
 */
#include "FakeJni.h"

#include <cstdarg>
#include <cstring>
#include <map>
#include <vector>

#include "allocfail.h"

namespace zmtest {

namespace {

struct Obj;

// The type tells which field counts; Args also makes 'J' for a Java long, held in i. An untouched
// Value reads as 0, 0.0 and null, and Call returns one when it has nothing to give.
struct Value {
    char type = 0;  // 'I' int, 'F' float, 'D' double, 'L' object
    long long i = 0;
    double d = 0;
    Obj* o = nullptr;
};

// One struct serves all kinds, and each uses only its own fields; an array keeps references in
// objs and primitive elements in nums. The pointers in items and objs don't own their targets.
// Since items is an ordered map, a Bundle's entries come out sorted by key, not in the order they
// were put.
struct Obj {
    enum Kind { Class, Bundle, String, Array } kind;
    std::string name;                     // a class's name
    std::map<std::string, Value> items;   // a Bundle's
    std::u16string text;                  // a string's
    char elem = 0;                        // an array's element type
    std::vector<long long> nums;
    std::vector<Obj*> objs;
};

// Owns each Obj; the pointers in g_classes are only borrowed, so the two are cleared together.
std::vector<Obj*> g_objects;
std::map<std::string, Obj*> g_classes;

struct Method {
    std::string name, sig;
};
// Keyed by name and signature joined together, without the class. The entries outlive Reset, so
// method ids that the tested code has cached stay valid between tests.
std::map<std::string, Method*> g_methods;

// Objects have to be made here, as Reset deletes only what is listed in g_objects.
Obj* New(Obj::Kind k) {
    Obj* o = new Obj{k, {}, {}, {}, 0, {}, {}};
    g_objects.push_back(o);
    return o;
}

// Each name gets one object, so two lookups of a class give the same reference and IsSameObject
// holds for them.
Obj* ClassOf(const std::string& name) {
    Obj*& c = g_classes[name];
    if (!c) {
        c = New(Obj::Class);
        c->name = name;
    }
    return c;
}

Obj* O(const void* p) { return static_cast<Obj*>(const_cast<void*>(p)); }

std::u16string FromUtf8(const char* s) {
    std::u16string out;
    for (size_t i = 0; s[i];) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned int cp = c;
        // The lead byte tells how many bytes follow, and the mask keeps its payload bits: 0xE4
        // means two more, so 0x3F >> 2 = 0x0F leaves 4.
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (more) cp = c & (0x3F >> more);
        ++i;
        // The zero check ends a sequence that is cut short at the end of the text, instead of
        // reading past it.
        for (int k = 0; k < more && s[i]; ++k, ++i) cp = cp << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
        if (cp >= 0x10000) {
            // Characters above 0xFFFF need two UTF-16 units: 0x1F600 less 0x10000 is 0xF600, which
            // splits into 0xD83D and 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned int cp = s[i];
        // Joins a surrogate pair again, 0xD83D and 0xDE00 giving 0x1F600, and steps over the
        // second unit. The result is one four-byte sequence as in standard UTF-8, not the two
        // three-byte ones of JNI's modified form.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size()) cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // For example 0x4E2D becomes E4 B8 AD: the top 4 bits, then 6 and 6.
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The arguments of a call as the method's signature gives them.
std::vector<Value> Args(const std::string& sig, va_list ap) {
    std::vector<Value> out;
    // Starts behind the opening bracket. Each pass leaves i on the last character of one
    // descriptor, so "(Ljava/lang/String;I)V" gives an 'L' and then an 'I'.
    for (size_t i = 1; i < sig.size() && sig[i] != ')'; ++i) {
        Value v;
        char c = sig[i];
        // An array is passed as one reference whatever its element type or depth, so its whole
        // descriptor is consumed as a single 'L'.
        if (c == '[') {
            while (sig[i] == '[') ++i;
            if (sig[i] == 'L') i = sig.find(';', i);
            c = 'L';
        } else if (c == 'L') {
            i = sig.find(';', i);
        }
        // C++ widens a float to double in a variable argument list, and the types smaller than int
        // to int, so they must be read in the wide form. A read of the wrong type would also spoil
        // the arguments after it.
        v.type = c == 'F' || c == 'D' ? 'D' : c == 'J' ? 'J' : c == 'L' ? 'L' : 'I';
        if (v.type == 'L') v.o = O(va_arg(ap, jobject));
        else if (v.type == 'D') v.d = va_arg(ap, jdouble);
        else if (v.type == 'J') v.i = va_arg(ap, jlong);
        else v.i = va_arg(ap, jint);
        out.push_back(v);
    }
    return out;
}

std::string KeyOf(const Value& v) { return v.o ? ToUtf8(v.o->text) : std::string(); }

// A Bundle method or String.getBytes; what it gives.
Value Call(Obj* self, const Method* m, va_list ap) {
    const std::vector<Value> a = Args(m->sig, ap);
    Value r;
    if (!self) return r;
    const std::string& n = m->name;
    // The charset argument isn't looked at; the bytes are UTF-8.
    if (self->kind == Obj::String && n == "getBytes") {
        const std::string bytes = ToUtf8(self->text);
        r.o = New(Obj::Array);
        r.o->elem = 'B';
        // Bytes are kept signed as in Java, so 0xC3 is stored and dumped as -61.
        for (char c : bytes) r.o->nums.push_back(static_cast<signed char>(c));
        return r;
    }
    if (self->kind != Obj::Bundle) return r;
    if (n == "clear") {
        self->items.clear();
        return r;
    }
    if (a.empty()) return r;
    const std::string key = KeyOf(a[0]);
    // Any method whose name starts with put and that takes a key and a value lands here; the
    // value's type comes from the signature. Putting a key again replaces the old value.
    if (n.compare(0, 3, "put") == 0 && a.size() == 2) {
        Value v = a[1];
        // Args reports floats as 'D', so the name is what tells the two apart.
        if (n == "putFloat") v.type = 'F';
        self->items[key] = v;
        return r;
    }
    auto it = self->items.find(key);
    // A missing key gives the zero Value, whatever default the getter passed.
    if (it == self->items.end()) return r;
    // The stored Value is returned unconverted and the calling wrapper picks one field of it. A
    // getDouble on a key stored by putInt therefore gives 0.
    return it->second;
}

// Writes nested objects in place: a Bundle with a = 1 and s = "x" gives {a=1;s="x";}, an int array
// [I 1 2]. Floating values are printed with six decimals. The objects must not contain each other
// in a circle, as the recursion follows each reference.
std::string DumpObj(const Obj* o) {
    if (!o) return "null";
    switch (o->kind) {
        case Obj::Class: return "class " + o->name;
        case Obj::String: return "\"" + ToUtf8(o->text) + "\"";
        case Obj::Array: {
            std::string s = std::string("[") + o->elem;
            for (long long v : o->nums) s += " " + std::to_string(v);
            for (const Obj* e : o->objs) s += " " + DumpObj(e);
            return s + "]";
        }
        case Obj::Bundle: {
            std::string s = "{";
            for (const auto& kv : o->items) {
                s += kv.first + "=";
                const Value& v = kv.second;
                if (v.type == 'L') s += DumpObj(v.o);
                else if (v.type == 'D' || v.type == 'F') s += std::to_string(v.d);
                else s += std::to_string(v.i);
                s += ";";
            }
            return s + "}";
        }
    }
    return "";
}

// Declares a local guard that lasts to the end of the enclosing block, so it belongs before the
// first allocation there and can stand only once in a block.
#define PAUSED allocfail::Pause paused__

jclass FindClass(JNIEnv*, const char* name) {
    PAUSED;
    return static_cast<jclass>(static_cast<void*>(ClassOf(name)));
}
jclass GetObjectClass(JNIEnv*, jobject o) {
    PAUSED;
    if (!o) return nullptr;
    const Obj* p = O(o);
    const char* name = p->kind == Obj::Bundle ? "android/os/Bundle" : p->kind == Obj::String ? "java/lang/String"
                                                                                              : "java/lang/Object";
    return static_cast<jclass>(static_cast<void*>(ClassOf(name)));
}
// The class is ignored, so classes that share a name and signature share the id; Call tells them
// apart by the object's kind.
jmethodID GetMethodID(JNIEnv*, jclass, const char* name, const char* sig) {
    PAUSED;
    Method*& m = g_methods[std::string(name) + sig];
    if (!m) m = new Method{name, sig};
    return reinterpret_cast<jmethodID>(m);
}
const Method* M(jmethodID id) { return reinterpret_cast<const Method*>(id); }
// Only Bundles can be constructed, and the constructor's arguments are not read; any other class
// gives null.
jobject NewObjectV(JNIEnv*, jclass cls, jmethodID, va_list) {
    PAUSED;
    return cls && O(cls)->name == "android/os/Bundle" ? static_cast<jobject>(static_cast<void*>(New(Obj::Bundle)))
                                                      : nullptr;
}
void CallVoidMethodV(JNIEnv*, jobject o, jmethodID m, va_list ap) {
    PAUSED;
    Call(O(o), M(m), ap);
}
jobject CallObjectMethodV(JNIEnv*, jobject o, jmethodID m, va_list ap) {
    PAUSED;
    return static_cast<jobject>(static_cast<void*>(Call(O(o), M(m), ap).o));
}
jint CallIntMethodV(JNIEnv*, jobject o, jmethodID m, va_list ap) {
    PAUSED;
    return static_cast<jint>(Call(O(o), M(m), ap).i);
}
jfloat CallFloatMethodV(JNIEnv*, jobject o, jmethodID m, va_list ap) {
    PAUSED;
    return static_cast<jfloat>(Call(O(o), M(m), ap).d);
}
jdouble CallDoubleMethodV(JNIEnv*, jobject o, jmethodID m, va_list ap) {
    PAUSED;
    return Call(O(o), M(m), ap).d;
}
// A null text gives an empty string object, not a null reference.
jstring NewStringUTF(JNIEnv*, const char* s) {
    PAUSED;
    Obj* o = New(Obj::String);
    o->text = FromUtf8(s ? s : "");
    return static_cast<jstring>(static_cast<void*>(o));
}
// Takes UTF-16 units as they are with an explicit length, so zero units inside the text survive.
jstring NewUnits(JNIEnv*, const jchar* units, jsize n) {
    PAUSED;
    Obj* o = New(Obj::String);
    o->text.assign(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(n));
    return static_cast<jstring>(static_cast<void*>(o));
}
jsize GetStringLength(JNIEnv*, jstring s) { return s ? static_cast<jsize>(O(s)->text.size()) : 0; }
// No range check and no exception as in a real VM: start and n must lie within the string.
void GetStringRegion(JNIEnv*, jstring s, jsize start, jsize n, jchar* out) {
    std::memcpy(out, O(s)->text.data() + start, static_cast<size_t>(n) * 2);
}
jsize GetArrayLength(JNIEnv*, jarray a) {
    return a ? static_cast<jsize>(O(a)->elem == 'L' ? O(a)->objs.size() : O(a)->nums.size()) : 0;
}
void GetByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize n, jbyte* out) {
    for (jsize i = 0; i < n; ++i) out[i] = static_cast<jbyte>(O(a)->nums[static_cast<size_t>(start + i)]);
}
jobjectArray NewObjectArray(JNIEnv*, jsize n, jclass, jobject init) {
    PAUSED;
    Obj* o = New(Obj::Array);
    o->elem = 'L';
    o->objs.assign(static_cast<size_t>(n), O(init));
    return static_cast<jobjectArray>(static_cast<void*>(o));
}
void SetObjectArrayElement(JNIEnv*, jobjectArray a, jsize i, jobject v) { O(a)->objs[static_cast<size_t>(i)] = O(v); }
jobject GetObjectArrayElement(JNIEnv*, jobjectArray a, jsize i) {
    return static_cast<jobject>(static_cast<void*>(O(a)->objs[static_cast<size_t>(i)]));
}
// Makes the primitive arrays, one instance for each element letter, filled with zeros as Java
// does.
template <class A, char E>
A NewArray(JNIEnv*, jsize n) {
    PAUSED;
    Obj* o = New(Obj::Array);
    o->elem = E;
    o->nums.assign(static_cast<size_t>(n), 0);
    return static_cast<A>(static_cast<void*>(o));
}
template <class A, class T>
void SetRegion(JNIEnv*, A a, jsize start, jsize n, const T* in) {
    // Elements are widened to long long, so of a float or double only the whole part is kept: 1.5
    // is dumped as 1.
    for (jsize i = 0; i < n; ++i) O(a)->nums[static_cast<size_t>(start + i)] = static_cast<long long>(in[i]);
}
// References aren't counted: local and global ones are the same address, and deleting one leaves
// the object alive until Reset.
jobject NewRef(JNIEnv*, jobject o) { return o; }
void DeleteRef(JNIEnv*, jobject) {}
// No call here ever leaves an exception pending, so the tested code's exception branches are not
// taken.
jboolean ExceptionCheck(JNIEnv*) { return JNI_FALSE; }
jthrowable ExceptionOccurred(JNIEnv*) { return nullptr; }
void ExceptionClear(JNIEnv*) {}
// Reports failure and a null VM, so code that needs the JavaVM can't be run on this table.
jint GetJavaVM(JNIEnv*, JavaVM** vm) {
    *vm = nullptr;
    return JNI_ERR;
}
// Zero means success for this and for PushLocalFrame; frames free nothing.
jint EnsureLocalCapacity(JNIEnv*, jint) { return 0; }
jint PushLocalFrame(JNIEnv*, jint) { return 0; }
jobject PopLocalFrame(JNIEnv*, jobject o) { return o; }
jboolean IsSameObject(JNIEnv*, jobject a, jobject b) { return a == b ? JNI_TRUE : JNI_FALSE; }

}  // namespace

FakeJni::FakeJni() {
    // Entries not set below stay null, and calling one crashes. When the tested code starts to use
    // another JNI function, it has to be added here.
    std::memset(&m_table, 0, sizeof m_table);
    m_table.FindClass = FindClass;
    m_table.GetObjectClass = GetObjectClass;
    m_table.GetMethodID = GetMethodID;
    // Only the V forms are needed, because the variadic C++ wrappers of JNIEnv forward to them.
    m_table.NewObjectV = NewObjectV;
    m_table.CallVoidMethodV = CallVoidMethodV;
    m_table.CallObjectMethodV = CallObjectMethodV;
    m_table.CallIntMethodV = CallIntMethodV;
    m_table.CallFloatMethodV = CallFloatMethodV;
    m_table.CallDoubleMethodV = CallDoubleMethodV;
    m_table.NewStringUTF = NewStringUTF;
    m_table.NewString = NewUnits;
    m_table.GetStringLength = GetStringLength;
    m_table.GetStringRegion = GetStringRegion;
    m_table.GetArrayLength = GetArrayLength;
    m_table.GetByteArrayRegion = GetByteArrayRegion;
    m_table.NewObjectArray = NewObjectArray;
    m_table.SetObjectArrayElement = SetObjectArrayElement;
    m_table.GetObjectArrayElement = GetObjectArrayElement;
    m_table.NewIntArray = NewArray<jintArray, 'I'>;
    m_table.NewShortArray = NewArray<jshortArray, 'S'>;
    m_table.NewByteArray = NewArray<jbyteArray, 'B'>;
    m_table.NewFloatArray = NewArray<jfloatArray, 'F'>;
    m_table.NewDoubleArray = NewArray<jdoubleArray, 'D'>;
    m_table.SetIntArrayRegion = SetRegion<jintArray, jint>;
    m_table.SetShortArrayRegion = SetRegion<jshortArray, jshort>;
    m_table.SetByteArrayRegion = SetRegion<jbyteArray, jbyte>;
    m_table.SetFloatArrayRegion = SetRegion<jfloatArray, jfloat>;
    m_table.SetDoubleArrayRegion = SetRegion<jdoubleArray, jdouble>;
    m_table.NewGlobalRef = NewRef;
    m_table.NewLocalRef = NewRef;
    m_table.DeleteGlobalRef = DeleteRef;
    m_table.DeleteLocalRef = DeleteRef;
    m_table.ExceptionCheck = ExceptionCheck;
    m_table.ExceptionOccurred = ExceptionOccurred;
    m_table.ExceptionClear = ExceptionClear;
    m_table.ExceptionDescribe = ExceptionClear;
    m_table.GetJavaVM = GetJavaVM;
    m_table.EnsureLocalCapacity = EnsureLocalCapacity;
    m_table.PushLocalFrame = PushLocalFrame;
    m_table.PopLocalFrame = PopLocalFrame;
    m_table.IsSameObject = IsSameObject;
    // The environment points into this very object, so a copied or moved FakeJni would still refer
    // to the old one's table.
    m_env.functions = &m_table;
}

// The method ids go only here, and as they are global, they end for any other instance too.
FakeJni::~FakeJni() {
    Reset();
    PAUSED;
    for (auto& kv : g_methods) delete kv.second;
    g_methods.clear();
}

// After this, references held by a test or cached by the tested code, classes included, point to
// deleted objects and must be fetched again. No Obj deletes another, so the order of deletion
// doesn't matter.
void FakeJni::Reset() {
    PAUSED;
    for (Obj* o : g_objects) delete o;
    g_objects.clear();
    g_classes.clear();
}

jobject FakeJni::NewBundle() {
    PAUSED;
    return static_cast<jobject>(static_cast<void*>(New(Obj::Bundle)));
}

jstring FakeJni::NewString(const char* utf8) { return NewStringUTF(env(), utf8); }

// Writes straight into the Bundle without a method call, with the same type letter that putInt
// would store; the bundle must not be null.
void FakeJni::PutInt(jobject bundle, const char* key, int value) {
    PAUSED;
    Value v;
    v.type = 'I';
    v.i = value;
    O(bundle)->items[key] = v;
}

void FakeJni::PutString(jobject bundle, const char* key, const char* utf8) {
    Value v;
    v.type = 'L';
    // The string object is made first, under the guard inside NewStringUTF, and belongs to
    // g_objects like any other.
    v.o = O(NewString(utf8));
    PAUSED;
    O(bundle)->items[key] = v;
}

std::string FakeJni::Dump(jobject o) {
    PAUSED;
    return DumpObj(O(o));
}

}  // namespace zmtest
