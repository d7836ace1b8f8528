// What the JVM tests need after a scenario and Java cannot do itself: copy
// the VM's standard output and error into files while they still reach the
// test's output, and run the leak checker of a sanitizer build on demand.
// None of it is in libdmtalvo.so: the harness loads this library next to it.
#include <jni.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>

extern "C" {
// Present only when a sanitizer runtime is loaded.
int __lsan_do_recoverable_leak_check(void) __attribute__((weak));
void __sanitizer_set_report_path(const char *path) __attribute__((weak));
extern char **environ;
}

namespace {

// One copy per standard stream: the stream's own descriptor saved, and the
// tee that writes what arrives to the file and to the saved descriptor.
// Only the harness's main thread calls these.
struct Copy {
    int saved = -1;
    pid_t tee = -1;
};
Copy g_copies[3];

bool startCopy(int fd, const char *path)
{
    Copy &c = g_copies[fd];
    if (c.tee > 0)
        return false;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    c.saved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, c.saved, 1);
    // The tee must hold no other descriptor of the VM, or a pipe the VM
    // opened before would never see its end.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char tee[] = "tee";
    char append[] = "-a";
    char *argv[] = {tee, append, const_cast<char *>(path), nullptr};
    pid_t pid = -1;
    int rc = c.saved >= 0 ? posix_spawnp(&pid, "tee", &actions, nullptr, argv, environ) : -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    if (rc != 0) {
        close(pipeFds[1]);
        if (c.saved >= 0)
            close(c.saved);
        c.saved = -1;
        return false;
    }
    dup2(pipeFds[1], fd);
    close(pipeFds[1]);
    c.tee = pid;
    return true;
}

// Gives the stream its own descriptor back; the tee ends once every writer
// of its pipe has gone (children the VM started meanwhile hold it too).
bool endCopy(int fd)
{
    Copy &c = g_copies[fd];
    if (c.tee <= 0)
        return false;
    dup2(c.saved, fd);
    close(c.saved);
    c.saved = -1;
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
        int status = 0;
        pid_t r = waitpid(c.tee, &status, WNOHANG);
        if (r == c.tee || (r < 0 && errno == ECHILD)) {
            ended = true;
        } else {
            timespec tick{0, 10 * 1000 * 1000};
            nanosleep(&tick, nullptr);
        }
    }
    if (!ended) {
        kill(c.tee, SIGKILL);
        waitpid(c.tee, nullptr, 0);
    }
    c.tee = -1;
    return ended;
}

} // namespace

#define AFTER(ret, name) JNIEXPORT ret JNICALL Java_com_quenor_android_dmclient_harness_AfterChecks_##name

extern "C" {

AFTER(jboolean, startCopy)(JNIEnv *env, jclass, jint fd, jstring path)
{
    if (fd < 1 || fd > 2 || path == nullptr)
        return JNI_FALSE;
    const char *p = env->GetStringUTFChars(path, nullptr);
    if (p == nullptr)
        return JNI_FALSE;
    bool ok = startCopy(fd, p);
    env->ReleaseStringUTFChars(path, p);
    return ok ? JNI_TRUE : JNI_FALSE;
}

AFTER(jboolean, endCopy)(JNIEnv *, jclass, jint fd)
{
    return fd >= 1 && fd <= 2 && endCopy(fd) ? JNI_TRUE : JNI_FALSE;
}

// -1 without a leak checker; otherwise what it found (0 nothing), with the
// report written to path.<pid>.
AFTER(jint, leakCheck)(JNIEnv *env, jclass, jstring path)
{
    if (__lsan_do_recoverable_leak_check == nullptr || __sanitizer_set_report_path == nullptr || path == nullptr)
        return -1;
    const char *p = env->GetStringUTFChars(path, nullptr);
    if (p == nullptr)
        return -1;
    __sanitizer_set_report_path(p);
    env->ReleaseStringUTFChars(path, p);
    int found = __lsan_do_recoverable_leak_check();
    __sanitizer_set_report_path("stderr");
    return found;
}

} // extern "C"
