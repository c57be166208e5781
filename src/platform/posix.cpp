// Linux back end of the platform interface.
#include <arpa/inet.h>
#include <ctype.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/localwait.h"
#include "platform/platform.h"
#include "platform/posix.h"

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

long long MonotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec);
}

void YieldToOthers() { sched_yield(); }

int ProcessTag() { return static_cast<int>(getpid() & 0x3FFFFFFF); }

void SleepOnWord(int *word, int value, unsigned long ms) {
    timespec limit{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    (void)syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, value, &limit, nullptr, 0);
}

void WakeOneOnWord(int *word) { (void)syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

long long MonotonicMillis() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// The header of a system-log line as the C library writes it:
// "<priority>Mmm dd hh:mm:ss Tessaryn[pid]: " (local time, C month names).
int SystemLogHeader(char *buf, size_t size, int facility, int priority) {
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int pri = (facility & LOG_FACMASK) | (priority & LOG_PRIMASK);
    if ((pri & LOG_FACMASK) == 0) pri |= LOG_USER;
    std::tm tm{};
    LocalTime(&tm);
    const int month = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0;
    return std::snprintf(buf, size, "<%d>%s %2d %02d:%02d:%02d Tessaryn[%ld]: ", pri, kMonths[month], tm.tm_mday,
                         tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(getpid()));
}

// A socket of our own connected to /dev/log, non-blocking; -1 with *err
// when there is no system log to reach (no /dev/log, nobody bound to it, a
// stream listener whose backlog is full). *stream tells a stream socket
// (whose lines end in a NUL).
int ConnectSystemLog(bool *stream, int *err) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", "/dev/log");
    const int types[] = {SOCK_DGRAM, SOCK_STREAM};
    for (int type : types) {
        const int s = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) {
            *err = errno ? errno : EIO;
            return -1;
        }
        int rc;
        do {
            rc = connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            *stream = type == SOCK_STREAM;
            return s;
        }
        *err = errno ? errno : EIO;
        close(s);
        if (*err != EPROTOTYPE) return -1;  // a datagram socket is what a system log listens on
    }
    return -1;
}

// One send of a whole line, never waiting; 0, or the system error code (a
// stream that took only part of the line counts as full: EAGAIN).
int SendLine(int s, const msghdr *msg, size_t total) {
    ssize_t n;
    do {
        n = sendmsg(s, msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno ? errno : EIO;
    return static_cast<size_t>(n) == total ? 0 : EAGAIN;
}

}  // namespace

// The line goes to the system log over a socket of our own: openlog and
// closelog would change the system-log connection and ident of the whole
// host process, which may use the system log itself. Nothing here waits:
// a system log that does not read (its socket full), has stopped or is
// absent answers at once with the error, and the caller keeps the line.
int SystemLog(const char *text, int facility, int priority) {
    char header[96];
    const int h = SystemLogHeader(header, sizeof header, facility, priority);
    if (h <= 0) return EINVAL;
    bool stream = false;
    int err = 0;
    const int s = ConnectSystemLog(&stream, &err);
    if (s < 0) return err;
    char nul = '\0';
    iovec parts[3] = {{header, static_cast<size_t>(h) < sizeof header ? static_cast<size_t>(h) : sizeof header - 1},
                      {const_cast<char *>(text), std::strlen(text)},
                      {&nul, 1}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = stream ? 3 : 2;
    const size_t total = parts[0].iov_len + parts[1].iov_len + (stream ? 1 : 0);
    err = SendLine(s, &msg, total);
    close(s);
    return err;
}

namespace {

// Opens path for appending without waiting and without following a link at
// its own name; only a regular file of this process's user or root that
// others cannot write (kUntrustedObject otherwise), with no other name
// (kOtherHardLinks otherwise), stays open: in a shared
// folder another user could have made the file first, and what they own
// or may write they can change or empty after each line. Returns the
// descriptor (with what fstat saw in *seen, when given), or -1 with *err set.
int OpenForAppend(const char *path, int *err, struct stat *seen = nullptr) {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0660);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *err = errno ? errno : EIO;
        // ELOOP is also the answer for too many links on the path; only a
        // link at the name itself is ours to name.
        struct stat st;
        if (*err == ELOOP && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) *err = kLinkNotFollowed;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = kNotRegularFile;
        close(fd);
        return -1;
    }
    if ((st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & S_IWOTH) != 0) {
        *err = kUntrustedObject;
        close(fd);
        return -1;
    }
    // A second name may be another user's link to a file of ours (qm.ini):
    // the lines would go into that file.
    if (st.st_nlink != 1) {
        *err = kOtherHardLinks;
        close(fd);
        return -1;
    }
    if (seen != nullptr) *seen = st;
    return fd;
}

// WriteAll: writes the len bytes of data to fd, going on after a short
// write, so that a full disk shows as the error of the next. Returns 0 or
// the system error code.
int WriteAll(int fd, const char *data, size_t len) {
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 && errno != 0 ? errno : EIO;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

int AppendFile(const char *path, const char *data, size_t len) {
    int err = 0;
    const int fd = OpenForAppend(path, &err);
    if (fd < 0) return err;
    // One write carries the whole line as a rule; O_APPEND places it at the
    // end.
    err = WriteAll(fd, data, len);
    if (close(fd) != 0 && err == 0 && errno != EINTR) err = errno ? errno : EIO;
    return err;
}

namespace {

// Whether path names the file opened ahead: the same device and inode,
// still a regular file with one name (a link never followed).
bool StillNamed(const char *path, const AheadFile &file) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           static_cast<unsigned long long>(st.st_dev) == file.device &&
           static_cast<unsigned long long>(st.st_ino) == file.inode;
}

}  // namespace

int OpenAhead(const char *path, AheadFile *file) {
    *file = AheadFile{};
    int err = 0;
    struct stat st;
    const int fd = OpenForAppend(path, &err, &st);
    if (fd < 0) return err;
    file->fd = fd;
    file->device = static_cast<unsigned long long>(st.st_dev);
    file->inode = static_cast<unsigned long long>(st.st_ino);
    return 0;
}

int AppendOpened(AheadFile *file, const char *path, const char *data, size_t len) {
    if (file->fd >= 0 && StillNamed(path, *file)) return WriteAll(file->fd, data, len);
    return AppendFile(path, data, len);
}

namespace {

// WriteWhole: WriteAll to the file at fd, which is cut back to its length
// before when the write fails after some bytes went in and the file has
// grown by those bytes alone.
int WriteWhole(int fd, const char *data, size_t len) {
    struct stat before;
    if (fstat(fd, &before) != 0) return WriteAll(fd, data, len);
    const int err = WriteAll(fd, data, len);
    struct stat after;
    if (err != 0 && fstat(fd, &after) == 0 && after.st_size > before.st_size &&
        after.st_size - before.st_size < static_cast<off_t>(len)) {
        int rc;
        do {
            rc = ftruncate(fd, before.st_size);
        } while (rc != 0 && errno == EINTR);
    }
    return err;
}

}  // namespace

int AppendOpenedWhole(AheadFile *file, const char *path, const char *data, size_t len) {
    if (file->fd >= 0 && StillNamed(path, *file)) return WriteWhole(file->fd, data, len);
    int err = 0;
    const int fd = OpenForAppend(path, &err);
    if (fd < 0) return err;
    err = WriteWhole(fd, data, len);
    if (close(fd) != 0 && err == 0 && errno != EINTR) err = errno ? errno : EIO;
    return err;
}

int CloseAhead(AheadFile *file) {
    if (file->fd < 0) return 0;
    const int rc = close(file->fd);
    const int err = rc != 0 && errno != EINTR ? (errno ? errno : EIO) : 0;
    *file = AheadFile{};
    return err;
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

bool OpenConfigFile(const char *path, ConfigFile *file, int *err) {
    *file = ConfigFile{};
    int fd;
    // Non-blocking, so that a pipe in the file's place cannot hold the
    // agent's thread in the open; a regular file reads the same either way.
    do {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *err = errno ? errno : EIO;
        if (*err == ENOENT && BrokenLinkOnPath(path)) *err = kBrokenLink;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = kNotRegularFile;
        close(fd);
        return false;
    }
    file->handle = fd;
    file->left = static_cast<long long>(st.st_size);
    return true;
}

bool IsMissingFile(int err) { return err == ENOENT || err == ENOTDIR; }

long long ReadConfigFile(ConfigFile *file, char *buf, size_t size, int *err) {
    if (file->handle < 0 || file->left <= 0 || size == 0) return 0;
    if (static_cast<unsigned long long>(file->left) < size) size = static_cast<size_t>(file->left);
    ssize_t n;
    do {
        n = read(static_cast<int>(file->handle), buf, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *err = errno ? errno : EIO;
        return -1;
    }
    // A file cut shorter since the open ends here; asking again would only
    // find its end once more.
    file->left = n == 0 ? 0 : file->left - n;
    return static_cast<long long>(n);
}

int CloseConfigFile(ConfigFile *file) {
    if (file->handle < 0) return 0;
    const int fd = static_cast<int>(file->handle);
    *file = ConfigFile{};
    // Never asked again after EINTR: Linux has released the descriptor by
    // then, and another thread may already hold its number.
    return close(fd) == 0 ? 0 : (errno ? errno : EIO);
}

void CurrentUserText(char *buf, size_t size) {
    if (size > 0) std::snprintf(buf, size, "uid %ld", static_cast<long>(getuid()));
}

int UserNameOf(unsigned long long uid, char *buf, size_t size) {
    if (size > 0) buf[0] = '\0';
    char scratch[4096];
    struct passwd pw, *found = nullptr;
    const int e = getpwuid_r(static_cast<uid_t>(uid), &pw, scratch, sizeof scratch, &found);
    if (e != 0) return e;
    if (found == nullptr) return ENOENT;
    if (std::strlen(pw.pw_name) >= size) return ERANGE;
    std::memcpy(buf, pw.pw_name, std::strlen(pw.pw_name) + 1);
    return 0;
}

void SleepMs(unsigned long ms) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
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

namespace {

// ResolveEntry: lookup(buf, size, &entry, &found, &herr), the reentrant
// resolver's call, with a work buffer that grows from kLookupBufferFirst up
// to kLookupBufferLast while it answers ERANGE; then take(found) on the
// entry, which says whether it is an answer. kFound when it is, else
// kUnknown with *err the resolver's status.
template <typename Lookup, typename Take>
HostLookup ResolveEntry(Lookup lookup, Take take, int *err) {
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
        const int rc = lookup(buf, size, &entry, &found, &herr);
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
        if (rc == 0 && found != nullptr && found->h_addr_list != nullptr && found->h_addr_list[0] != nullptr &&
            take(found))
            result = HostLookup::kFound;
        else
            *err = herr != 0 ? herr : HOST_NOT_FOUND;
        break;
    }
    std::free(heap);
    return result;
}

}  // namespace

HostLookup LookupHostIPv4(const char *name, char *address, size_t addressSize, char *official, size_t officialSize,
                          int *err) {
    CopyOut(address, addressSize, "");
    CopyOut(official, officialSize, "");
    return ResolveEntry(
        [name](char *buf, size_t size, hostent *entry, hostent **found, int *herr) {
            return gethostbyname_r(name, entry, buf, size, found, herr);
        },
        [&](const hostent *found) {
            char text[INET_ADDRSTRLEN];
            if (found->h_addrtype != AF_INET || found->h_length != 4 ||
                inet_ntop(AF_INET, found->h_addr_list[0], text, sizeof text) == nullptr || addressSize < sizeof text)
                return false;
            CopyOut(address, addressSize, text);
            CopyOut(official, officialSize, found->h_name);
            return true;
        },
        err);
}

namespace {

// The distinct 16-byte addresses of a host entry: the first capacity into
// addresses; returns how many distinct ones the entry holds.
size_t TakeIPv6(const hostent *h, IPv6Address *addresses, size_t capacity) {
    size_t distinct = 0;
    for (size_t i = 0; h->h_addr_list[i] != nullptr; ++i) {
        const char *a = h->h_addr_list[i];
        bool seen = false;
        for (size_t k = 0; k < distinct && k < capacity && !seen; ++k)
            seen = std::memcmp(addresses[k].bytes, a, 16) == 0;
        if (seen) continue;
        if (distinct < capacity) std::memcpy(addresses[distinct].bytes, a, 16);
        ++distinct;
    }
    return distinct;
}

}  // namespace

HostLookup LookupHostIPv6(const char *name, IPv6Address *addresses, size_t capacity, size_t *count, char *official,
                          size_t officialSize, int *err) {
    CopyOut(official, officialSize, "");
    *count = 0;
    return ResolveEntry(
        [name](char *buf, size_t size, hostent *entry, hostent **found, int *herr) {
            return gethostbyname2_r(name, AF_INET6, entry, buf, size, found, herr);
        },
        [&](const hostent *found) {
            if (found->h_addrtype != AF_INET6 || found->h_length != 16) return false;
            *count = TakeIPv6(found, addresses, capacity);
            CopyOut(official, officialSize, found->h_name);
            return true;
        },
        err);
}

namespace {
// A lock of the process's own, so that a child forked while another thread
// held it takes it over at its first call instead of waiting for ever.
LocalLock gModuleLock;
}
void ModuleLock() { (void)TakeLocalLock(&gModuleLock); }
void ModuleUnlock() { GiveLocalLock(&gModuleLock); }

void CharClasses(unsigned char *upper, unsigned char *space) {
#if defined(__GLIBC__)
    // The tables toupper and isspace read themselves: the same answers
    // without a call for each byte.
    const int32_t *toUpper = *__ctype_toupper_loc();
    const unsigned short *classes = *__ctype_b_loc();
    for (int c = 0; c < 256; ++c) {
        upper[c] = static_cast<unsigned char>(toUpper[c]);
        space[c] = (classes[c] & _ISspace) != 0 ? 1 : 0;
    }
#else
    for (int c = 0; c < 256; ++c) {
        upper[c] = static_cast<unsigned char>(std::toupper(c));
        space[c] = std::isspace(c) != 0 ? 1 : 0;
    }
#endif
}


namespace {

// Whether an IPC object or key file of owner uid (and creator cuid) with
// permission bits mode may be used: it belongs to this process's user or
// root, and others cannot write it.
bool Trusted(uid_t uid, uid_t cuid, mode_t mode) {
    const uid_t self = geteuid();
    const bool ownerOk = (uid == self || uid == 0) && (cuid == self || cuid == 0);
    return ownerOk && (mode & S_IWOTH) == 0;
}

int Errno() { return errno ? errno : EIO; }

// An IPC object that exists under the key but may not be used at all
// (EACCES) is someone else's: one this user made is 0660 and its own, and
// root may use any. It counts as untrusted, like one others may write, so
// that a set or segment planted without access for us never lets a
// section run unlocked or a count go unchecked.
int NotOursWhenDenied(int err) { return err == EACCES ? kUntrustedObject : err; }

// Attempts of a take without waiting before it waits in the kernel.
constexpr int kQuickAttempts = 512;

}  // namespace

namespace {

// MakeKeyFile: creates a missing key file, 0660 whatever the umask, never
// through a link at the name (O_NOFOLLOW with O_EXCL), and describes it
// into *st. Returns 0, EEXIST when another process made it meanwhile, or
// the system error code.
int MakeKeyFile(const char *path, struct stat *st) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0660);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Errno();
    fchmod(fd, 0660);
    const int e = fstat(fd, st) == 0 ? 0 : Errno();
    close(fd);
    return e;
}

}  // namespace

// The key file is looked at by its name alone (lstat): a link planted there
// is never followed, nothing is opened, so a pipe there cannot hold the
// thread, and the checks and the key come from one and the same look, so
// no file put in its place between them can give the key. The file as a
// rule exists: it is created only when missing, since O_CREAT would take
// the folder's lock (all of /tmp's) for every lock operation of every
// process.
namespace {
KeyFileLook LookOf(const struct stat &st) {
    return KeyFileLook{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                       static_cast<unsigned long long>(st.st_uid), static_cast<unsigned long long>(st.st_mode),
                       static_cast<long long>(st.st_atime),         static_cast<long long>(st.st_mtime)};
}
}  // namespace

int KeyOfFile(const char *path, int projectId, int *key, bool create, KeyFileLook *look) {
    struct stat st;
    int e = lstat(path, &st) == 0 ? 0 : Errno();
    if (e == ENOENT && create) {
        e = MakeKeyFile(path, &st);
        if (e == EEXIST) e = lstat(path, &st) == 0 ? 0 : Errno();  // made by another process meanwhile
    }
    if (e != 0) return e;
    if (S_ISLNK(st.st_mode)) return kLinkNotFollowed;
    if (!S_ISREG(st.st_mode)) return kNotRegularFile;
    if (!Trusted(st.st_uid, st.st_uid, st.st_mode)) return kUntrustedObject;
    // A second name may be another user's link to another queue manager's
    // key file, whose key would give that one's set and table.
    if (st.st_nlink != 1) return kOtherHardLinks;
    // ftok's key, by the C library's own rule (the low 16 bits of the inode
    // number, the low 8 bits of the device number and of the project id):
    // ftok itself would look the name up once more, following a link.
    *key = static_cast<int>(static_cast<key_t>((static_cast<unsigned long>(st.st_ino) & 0xffffu) |
                                               ((static_cast<unsigned long>(st.st_dev) & 0xffu) << 16) |
                                               ((static_cast<unsigned long>(projectId) & 0xffu) << 24)));
    if (look != nullptr) *look = LookOf(st);
    return 0;
}

int LookAtKeyFile(const char *path, KeyFileLook *look) {
    struct stat st;
    if (lstat(path, &st) != 0) return Errno();
    *look = LookOf(st);
    return 0;
}

// The file is opened (never through a link, never waiting) and checked by
// its descriptor, so the times set are those of the file checked, whatever
// is put at the name meanwhile.
int RefreshFileTimes(const char *path, const KeyFileLook &look) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ELOOP ? kLinkNotFollowed : Errno();
    struct stat st;
    int e = fstat(fd, &st) == 0 ? 0 : Errno();
    if (e == 0 && !S_ISREG(st.st_mode)) e = kNotRegularFile;
    if (e == 0 && (static_cast<unsigned long long>(st.st_dev) != look.device ||
                   static_cast<unsigned long long>(st.st_ino) != look.inode))
        e = ESTALE;
    if (e == 0 && st.st_nlink != 1) e = kOtherHardLinks;
    if (e == 0 && futimens(fd, nullptr) != 0) e = Errno();
    close(fd);
    return e;
}

namespace {

// What one look at a set by its identifier saw.
struct SetLook {
    key_t key;
    uid_t owner;
    uid_t creator;
    mode_t mode;
    unsigned long members;
};

// LookAtSet: one IPC_STAT of setId into *look; 0 or the system error code.
int LookAtSet(int setId, SetLook *look) {
    struct semid_ds ds;
    union {
        int val;
        struct semid_ds *buf;
    } arg;
    arg.buf = &ds;
    if (semctl(setId, 0, IPC_STAT, arg) != 0) return Errno();
    *look = SetLook{ds.sem_perm.__key, ds.sem_perm.uid, ds.sem_perm.cuid, ds.sem_perm.mode,
                    static_cast<unsigned long>(ds.sem_nsems)};
    return 0;
}

// Whether a set looked at may be used as one of count members: 0,
// kUntrustedObject or kWrongMemberCount.
int SetVerdict(const SetLook &look, int count) {
    if (!Trusted(look.owner, look.creator, look.mode)) return kUntrustedObject;
    return look.members == static_cast<unsigned long>(count) ? 0 : kWrongMemberCount;
}

}  // namespace

// The set under the key is found whatever its size (semget for 0
// members): asked for count members, a smaller set would make semget fail
// with EINVAL before any check of who made it, and so pass for a missing
// one. A missing set is made only exclusively, so that a set someone else
// made meanwhile is looked at like any other found.
int SemaphoreSet(int key, int count, bool create, int *err) {
    const key_t k = static_cast<key_t>(key);
    int id = semget(k, 0, 0);
    if (id < 0 && errno == ENOENT && create) {
        id = semget(k, count, IPC_CREAT | IPC_EXCL | 0660);
        if (id < 0 && errno == EEXIST) id = semget(k, 0, 0);
    }
    if (id < 0) {
        *err = NotOursWhenDenied(Errno());
        return -1;
    }
    SetLook look;
    int e = LookAtSet(id, &look);
    *err = e != 0 ? NotOursWhenDenied(e) : SetVerdict(look, count);
    return *err == 0 ? id : -1;
}

int CheckSemaphoreSet(int setId, int key, int count) {
    SetLook look;
    if (int e = LookAtSet(setId, &look)) return NotOursWhenDenied(e);
    if (look.key != static_cast<key_t>(key)) return EIDRM;
    return SetVerdict(look, count);
}

int SemaphoreOps(int setId, const SemOp *ops, size_t count) {
    struct sembuf buf[8];
    if (count == 0 || count > sizeof buf / sizeof buf[0]) return EINVAL;
    for (size_t i = 0; i < count; ++i) {
        buf[i].sem_num = ops[i].num;
        buf[i].sem_op = ops[i].op;
        buf[i].sem_flg = static_cast<short>(SEM_UNDO | (ops[i].nowait ? IPC_NOWAIT : 0));
    }
    // A take that would wait first tries again without waiting, yielding
    // the processor in between, for a bounded number of times (well under a
    // millisecond): a waiter that sleeps in the kernel's queue is handed the
    // lock at the next release and must be scheduled before anyone can go
    // on, so with many processes the locks, held for a few file operations
    // at most, would pass only at the pace of wake-ups (16 processes then
    // ran fewer lives than 4).
    bool waits = false;
    for (size_t i = 0; i < count; ++i) waits = waits || !ops[i].nowait;
    if (waits) {
        struct sembuf quick[8];
        for (size_t i = 0; i < count; ++i) {
            quick[i] = buf[i];
            quick[i].sem_flg = static_cast<short>(quick[i].sem_flg | IPC_NOWAIT);
        }
        for (int attempt = 0; attempt < kQuickAttempts; ++attempt) {
            if (semop(setId, quick, count) == 0) return 0;
            if (errno != EAGAIN && errno != EINTR) return Errno();
            sched_yield();
        }
    }
    int rc;
    do {
        rc = semop(setId, buf, count);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : Errno();
}

int SemaphoreValues(int setId, int *values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        int v = semctl(setId, static_cast<int>(i), GETVAL);
        if (v < 0) return Errno();
        values[i] = v;
    }
    return 0;
}

// The segment under the key is found whatever its size (shmget for 0
// bytes): asked for size bytes, a smaller one would make shmget fail with
// EINVAL before any check of who made it. A trusted one smaller than size
// is EINVAL, never attached.
int SharedSegment(int key, size_t size, bool create, int *err) {
    int id = shmget(static_cast<key_t>(key), 0, 0);
    if (id < 0 && errno == ENOENT && create) id = shmget(static_cast<key_t>(key), size, 0660 | IPC_CREAT);
    if (id < 0) {
        *err = NotOursWhenDenied(Errno());
        return -1;
    }
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0) {
        *err = Errno();
        return -1;
    }
    if (!Trusted(ds.shm_perm.uid, ds.shm_perm.cuid, ds.shm_perm.mode)) {
        *err = kUntrustedObject;
        return -1;
    }
    if (ds.shm_segsz < size) {
        *err = EINVAL;
        return -1;
    }
    *err = 0;
    return id;
}

void *AttachSegment(int segmentId, bool readOnly, int *err) {
    void *p = shmat(segmentId, nullptr, readOnly ? SHM_RDONLY : 0);
    if (p == reinterpret_cast<void *>(-1)) {
        *err = Errno();
        return nullptr;
    }
    *err = 0;
    return p;
}

void DetachSegment(void *address) {
    if (address != nullptr) shmdt(address);
}

// One look at the name itself, nothing opened: a pipe there cannot hold
// the thread, and a link there is not followed (it takes no line, since
// AppendFile refuses it, so what it points at is not the log's size).
long long FileSize(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

int FileModifiedLocal(const char *path, std::tm *out) {
    struct stat st;
    if (stat(path, &st) != 0) return Errno();
    time_t t = st.st_mtime;
    if (localtime_r(&t, out) == nullptr) return EOVERFLOW;
    return 0;
}

int LookAtOwnFile(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0) return Errno();
    if (S_ISLNK(st.st_mode)) return kLinkNotFollowed;
    if (!S_ISREG(st.st_mode)) return kNotRegularFile;
    if (st.st_uid != geteuid() || (st.st_mode & S_IWOTH) != 0) return kUntrustedObject;
    // A file with a second name is not the log's alone (another user may
    // have linked a file of ours at the name): it is no copy to move on.
    if (st.st_nlink != 1) return kOtherHardLinks;
    return 0;
}

namespace {

// RenameByLink: the rename without replacing for a file system that has
// no such rename: link() fails when to is taken, so nothing is replaced;
// the old name goes once the new one holds the file.
int RenameByLink(const char *from, const char *to) {
    if (link(from, to) != 0) return Errno();
    if (unlink(from) != 0) return Errno();
    return 0;
}

}  // namespace

// renameat2's flag (<linux/fs.h>), for a C library that does not name it.
constexpr unsigned kRenameNoReplace = 1;
#if defined(RENAME_NOREPLACE)
static_assert(kRenameNoReplace == RENAME_NOREPLACE, "renameat2 flag");
#endif

int RenameNoReplace(const char *from, const char *to) {
#if defined(SYS_renameat2)
    // The system call itself, so that a C library older than the call
    // still builds and a kernel without it answers ENOSYS.
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, kRenameNoReplace) == 0) return 0;
    const int err = Errno();
    // EINVAL: this file system does not rename without replacing (the
    // names are plain files of one folder, so no other EINVAL applies);
    // ENOSYS: a kernel without renameat2.
    if (err != EINVAL && err != ENOSYS) return err;
#endif
    return RenameByLink(from, to);
}

int RemoveFile(const char *path) { return unlink(path) == 0 ? 0 : Errno(); }

void LocalTimeMillis(std::tm *out, int *millis, long *utcOffsetSeconds) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t now = ts.tv_sec;
    *millis = static_cast<int>(ts.tv_nsec / 1000000);
    if (localtime_r(&now, out) == nullptr) {
        std::memset(out, 0, sizeof *out);
        *utcOffsetSeconds = 0;
        return;
    }
    *utcOffsetSeconds = out->tm_gmtoff;
}

long ProcessId() { return static_cast<long>(getpid()); }

void HostName(char *buf, size_t size) {
    if (buf == nullptr || size == 0) return;
    if (gethostname(buf, size) != 0) buf[0] = '\0';
    buf[size - 1] = '\0';
}

}  // namespace plat
