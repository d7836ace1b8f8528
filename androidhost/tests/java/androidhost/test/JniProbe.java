package androidhost.test;

/** Loads the probe library and checks the natives its JNI_OnLoad registered. */
public final class JniProbe {
    private static String lastMessage;

    private static native int nativeAdd(int a, int b);
    private static native int nativeCallBack(String message);
    private static native int registerOnMissingClass();
    private static native boolean runtimeKnowsVm();

    /** Called from native code. */
    static int onNative(String message) {
        lastMessage = message;
        return message.length();
    }

    private static void check(boolean ok, String what) {
        if (!ok) {
            System.err.println("FAILED: " + what);
            System.exit(1);
        }
    }

    private JniProbe() {}

    public static void main(String[] args) {
        System.loadLibrary("androidhost_jniprobe");
        check(nativeAdd(40, 2) == 42, "registered native returns the sum");
        check(nativeCallBack("hello") == 5, "callback returns its value through native");
        check("hello".equals(lastMessage), "callback saw the string");
        check(registerOnMissingClass() == -1, "missing class reports -1");
        check(runtimeKnowsVm(), "runtime noted the loading VM");
        System.out.println("JniProbe: all checks passed");
    }
}
