// Linux back end of the platform interface.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

static_assert(plat::kLogUser == LOG_USER && plat::kLogDaemon == LOG_DAEMON, "syslog facilities");
static_assert(plat::kLogErr == LOG_ERR && plat::kLogWarning == LOG_WARNING && plat::kLogNotice == LOG_NOTICE &&
                  plat::kLogInfo == LOG_INFO,
              "syslog priorities");
static_assert(plat::kErrNotFound == ENOENT && plat::kErrBufferTooSmall == ENOBUFS && plat::kErrInvalidData == EINVAL,
              "error codes");

namespace plat {

long ThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

void LocalTime(std::tm *out) {
    time_t now = time(nullptr);
    if (localtime_r(&now, out) == nullptr) std::memset(out, 0, sizeof *out);
}

void SystemLog(const char *text, int facility, int priority) {
    openlog("Tessaryn", LOG_PID, facility);
    // The facility goes with each line too: openlog is process-wide, and
    // another thread may open or close it with its own facility meanwhile.
    syslog(facility | priority, "%s", text);
    closelog();
}

int AppendFile(const char *path, const char *data, size_t len) {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0660);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno ? errno : EIO;
    // One write carries the whole line; O_APPEND places it at the end.
    ssize_t n;
    do {
        n = write(fd, data, len);
    } while (n < 0 && errno == EINTR);
    close(fd);
    return 0;
}

const char *ErrorText(int err, char *buf, size_t size) {
    if (size == 0) return buf;
    if (const char *own = OwnErrorText(err)) {
        std::snprintf(buf, size, "%s", own);
        return buf;
    }
    char tmp[128];
    const char *text = strerror_r(err, tmp, sizeof tmp);  // the GNU form: returns the text
    std::snprintf(buf, size, "%s", text ? text : "unknown error");
    return buf;
}

namespace {

// Whether the file or a folder on its path is a symbolic link whose target
// is missing (a share that is not mounted): the file was meant to be there.
bool BrokenLinkOnPath(const char *path) {
    char prefix[4096];
    const size_t n = std::strlen(path);
    if (n >= sizeof prefix) return false;
    for (size_t end = 1; end <= n; ++end) {
        if (end < n && path[end] != '/') continue;
        std::memcpy(prefix, path, end);
        prefix[end] = '\0';
        struct stat st;
        if (lstat(prefix, &st) != 0) return false;  // the path ends before here
        if (S_ISLNK(st.st_mode) && stat(prefix, &st) != 0) return true;
    }
    return false;
}

}  // namespace

std::FILE *OpenConfigFile(const char *path, int *err) {
    int fd;
    // Non-blocking, so that a pipe in the file's place cannot hold the
    // agent's thread in the open; a regular file reads the same either way.
    do {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *err = errno ? errno : EIO;
        if (*err == ENOENT && BrokenLinkOnPath(path)) *err = kBrokenLink;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = kNotRegularFile;
        close(fd);
        return nullptr;
    }
    std::FILE *f = fdopen(fd, "rb");
    if (f == nullptr) {
        *err = errno ? errno : EIO;
        close(fd);
    }
    return f;
}

bool IsMissingFile(int err) { return err == ENOENT || err == ENOTDIR; }

long long StreamSize(std::FILE *f) {
    const int fd = f != nullptr ? fileno(f) : -1;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

int StreamError() { return errno != 0 ? errno : EIO; }

void *OpenNamedMutex(const char *, int *err) {
    *err = ENOSYS;
    return nullptr;
}
WaitResult WaitNamedMutex(void *, unsigned long) { return WaitResult::kFailed; }
void ReleaseNamedMutex(void *) {}
void CloseNamedMutex(void *) {}

// Windows named objects: none on Linux.
void *CreateNamedMapping(const char *, size_t, void *, bool, bool *existed, int *err) {
    *existed = false;
    *err = ENOSYS;
    return nullptr;
}
void *OpenNamedMapping(const char *, bool, int *err) {
    *err = ENOSYS;
    return nullptr;
}
void *MapNamedView(void *, size_t, bool, int *err) {
    *err = ENOSYS;
    return nullptr;
}
void UnmapNamedView(void *) {}
void *CreateNamedSemaphore(const char *, long, long, void *, bool, int *err) {
    *err = ENOSYS;
    return nullptr;
}
WaitResult WaitNamedSemaphore(void *, unsigned long) { return WaitResult::kFailed; }
int ReleaseNamedSemaphore(void *, long) { return ENOSYS; }
void CloseNamedHandle(void *) {}
void *SecurityDescriptorFromSddl(const char *, int *err) {
    *err = ENOSYS;
    return nullptr;
}
void FreeSecurityDescriptor(void *) {}
int AccountSidByName(const char *, const char *, unsigned char *, size_t, size_t *length) {
    *length = 0;
    return ENOSYS;
}
int CurrentAccountSid(unsigned char *, size_t, size_t *length) {
    *length = 0;
    return ENOSYS;
}
int StartDetachedProcess(const char *, const char *) { return ENOSYS; }
size_t SystemMessage(int err, char *buf, size_t size) {
    if (size == 0) return 0;
    ErrorText(err, buf, size);
    return std::strlen(buf);
}
void *LoadNamedLibrary(const char *, int *err) {
    *err = ENOSYS;
    return nullptr;
}
void *LibraryEntry(void *, const char *, int *err) {
    *err = ENOSYS;
    return nullptr;
}
void SleepMs(unsigned long ms) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

long ModuleFileName(const char *, char *buf, size_t size, bool *found) {
    if (size > 0) buf[0] = '\0';
    *found = false;
    return -1;
}

namespace {

// The resolver's work buffer: most answers fit the first size; an answer
// that does not (many aliases or addresses) is asked again with a buffer
// twice as large, up to the last size, rather than counted as unknown.
constexpr size_t kLookupBufferFirst = 1024;
constexpr size_t kLookupBufferLast = 1024 * 1024;

// Bounded copy of a terminated text; an empty text for a null one.
void CopyOut(char *dst, size_t size, const char *src) {
    if (size == 0) return;
    std::snprintf(dst, size, "%s", src ? src : "");
}

}  // namespace

HostLookup LookupHostIPv4(const char *name, char *address, size_t addressSize, char *official, size_t officialSize,
                          int *err) {
    CopyOut(address, addressSize, "");
    CopyOut(official, officialSize, "");
    *err = 0;
    char first[kLookupBufferFirst];
    char *buf = first;
    char *heap = nullptr;
    size_t size = sizeof first;
    HostLookup result = HostLookup::kUnknown;
    for (;;) {
        hostent entry;
        hostent *found = nullptr;
        int herr = 0;
        const int rc = gethostbyname_r(name, &entry, buf, size, &found, &herr);
        if (rc == ERANGE && size < kLookupBufferLast) {
            std::free(heap);
            size *= 2;
            heap = static_cast<char *>(std::malloc(size));
            if (heap == nullptr) {
                *err = NETDB_INTERNAL;
                break;
            }
            buf = heap;
            continue;
        }
        char text[INET_ADDRSTRLEN];
        if (rc == 0 && found != nullptr && found->h_addrtype == AF_INET && found->h_length == 4 &&
            found->h_addr_list != nullptr && found->h_addr_list[0] != nullptr &&
            inet_ntop(AF_INET, found->h_addr_list[0], text, sizeof text) != nullptr && addressSize >= sizeof text) {
            CopyOut(address, addressSize, text);
            CopyOut(official, officialSize, found->h_name);
            result = HostLookup::kFound;
        } else {
            *err = herr != 0 ? herr : HOST_NOT_FOUND;
        }
        break;
    }
    std::free(heap);
    return result;
}

namespace {
pthread_mutex_t gModuleMutex = PTHREAD_MUTEX_INITIALIZER;
}
void ModuleLock() { pthread_mutex_lock(&gModuleMutex); }
void ModuleUnlock() { pthread_mutex_unlock(&gModuleMutex); }

}  // namespace plat
