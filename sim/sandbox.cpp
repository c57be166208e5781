#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/prctl.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace sandbox {
namespace {

bool gInside = false;
int gDevLog = -1;

bool Fail(std::string *error, const std::string &what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
}

bool WriteProc(const char *path, const std::string &text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

bool MkdirP(const std::string &path) {
    std::string cur;
    std::stringstream ss(path);
    std::string part;
    if (!path.empty() && path[0] == '/') cur = "";
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        cur += "/" + part;
        if (mkdir(cur.c_str(), 0775) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The top directory below `where` that holds the running program (a
// checkout and its build under /tmp, say), or "" when it lies elsewhere.
std::string OwnTreeBelow(const std::string &where) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    std::string path(exe, static_cast<size_t>(n));
    std::string prefix = where + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return "";
    size_t slash = path.find('/', prefix.size());
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// A fresh tmpfs over `where`. The program's own tree, when it lies below
// `where`, stays visible there, read-only, so a build under /tmp still
// finds its module, tools and sources.
bool MountTmpfs(const char *where, std::string *error) {
    std::string own = OwnTreeBelow(where);
    int ownFd = own.empty() ? -1 : open(own.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (mount("tsrn", where, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        if (ownFd >= 0) close(ownFd);
        return Fail(error, std::string("mount tmpfs on ") + where);
    }
    if (ownFd < 0) return true;
    std::string fdPath = "/proc/self/fd/" + std::to_string(ownFd);
    // A remount must keep the flags the mount already has (a user
    // namespace may not drop them).
    unsigned long keep = 0;
    struct statvfs vfs;
    if (fstatvfs(ownFd, &vfs) == 0) {
        if (vfs.f_flag & ST_NOSUID) keep |= MS_NOSUID;
        if (vfs.f_flag & ST_NODEV) keep |= MS_NODEV;
        if (vfs.f_flag & ST_NOEXEC) keep |= MS_NOEXEC;
        if (vfs.f_flag & ST_NOATIME) keep |= MS_NOATIME;
        if (vfs.f_flag & ST_NODIRATIME) keep |= MS_NODIRATIME;
        if (vfs.f_flag & ST_RELATIME) keep |= MS_RELATIME;
    }
    bool ok = MkdirP(own) && mount(fdPath.c_str(), own.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
              mount(nullptr, own.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | keep, nullptr) == 0;
    close(ownFd);
    if (!ok) return Fail(error, "keep " + own + " visible");
    return true;
}

// A fresh /dev holding the few device nodes a test needs and our own
// datagram socket at /dev/log.
bool PrivateDevLog(std::string *error) {
    const char *stage = "/tmp/.tsrn-dev";
    if (!MkdirP(stage) || !MountTmpfs(stage, error)) return Fail(error, "stage /dev");
    // No terminals: a line written there would reach someone's screen.
    const char *nodes[] = {"null", "zero", "full", "random", "urandom"};
    for (const char *n : nodes) {
        std::string src = std::string("/dev/") + n, dst = std::string(stage) + "/" + n;
        struct stat st;
        if (stat(src.c_str(), &st) != 0) continue;
        int fd = open(dst.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) close(fd);
        mount(src.c_str(), dst.c_str(), nullptr, MS_BIND, nullptr);
    }
    // A shared-memory folder of our own: nothing the run writes there
    // reaches the host's.
    {
        std::string dst = std::string(stage) + "/shm";
        mkdir(dst.c_str(), 01777);
        if (!MountTmpfs(dst.c_str(), error)) return false;
        chmod(dst.c_str(), 01777);
    }
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return Fail(error, "socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/log", stage);
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return Fail(error, "bind /dev/log");
    if (mount(stage, "/dev", nullptr, MS_MOVE, nullptr) != 0) return Fail(error, "move /dev");
    gDevLog = s;
    return true;
}

std::string Unescape(const std::string &s) {  // mountinfo writes ' ' as \040
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool Under(const std::string &path, const char *top) {
    size_t n = std::strlen(top);
    return path.compare(0, n, top) == 0 && (path.size() == n || path[n] == '/');
}

}  // namespace

namespace {

// Remounts read-only every mount whose point the filter picks, in this
// mount namespace only (bind remounts change our copies of the mounts,
// never the file systems). Returns the mounts that refused.
template <typename Pick>
std::vector<std::string> RemountReadOnly(Pick pick) {
    std::vector<std::string> failed;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string id, parent, dev, root, point, opts;
        if (!(ls >> id >> parent >> dev >> root >> point >> opts)) continue;
        std::string rest, source, fstype;
        size_t dash = line.find(" - ");
        if (dash != std::string::npos) {
            std::istringstream tail(line.substr(dash + 3));
            tail >> fstype >> source;
        }
        point = Unescape(point);
        if (!pick(point, source)) continue;
        unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
        bool ro = false;
        std::istringstream os(opts);
        std::string o;
        while (std::getline(os, o, ',')) {
            if (o == "ro") ro = true;
            if (o == "nosuid") flags |= MS_NOSUID;
            if (o == "nodev") flags |= MS_NODEV;
            if (o == "noexec") flags |= MS_NOEXEC;
            if (o == "noatime") flags |= MS_NOATIME;
            if (o == "nodiratime") flags |= MS_NODIRATIME;
            if (o == "relatime") flags |= MS_RELATIME;
        }
        if (ro) continue;
        if (mount(nullptr, point.c_str(), nullptr, flags, nullptr) != 0)
            failed.push_back(point + " (" + std::strerror(errno) + ")");
    }
    return failed;
}

}  // namespace

// Inside the sandbox: every mount but our private ones (/tmp, /var/mqm,
// /dev) becomes read-only; /proc is a fresh read-only one of our own and
// /sys was made read-only on entry.
std::vector<std::string> MakeHostReadOnly() {
    return RemountReadOnly([](const std::string &point, const std::string &source) {
        return !(source == "tsrn" || Under(point, "/tmp") || Under(point, "/var/mqm") || Under(point, "/dev") ||
                 Under(point, "/proc"));
    });
}

namespace {

int gChild = -1;          // the namespace's first process, seen from outside
int gForwarded = 0;       // the signal that ended the run from outside

void ForwardTermination(int sig) {
    gForwarded = sig;
    if (gChild > 0) kill(gChild, SIGKILL);  // its namespace goes with it
}

// Waits for pid and returns an exit code for it: its own, or 128 plus the
// signal that ended it.
int WaitFor(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return 2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The first process of the new PID namespace: it only starts the program's
// own process and reaps whatever ends below it, then leaves with the
// program's code. (The program does not run as the namespace's first
// process, which the kernel spares the signals it does not handle.)
[[noreturn]] void RunNamespaceInit(pid_t worker) {
    int code = 2;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(-1, &status, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (r == worker) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            break;
        }
    }
    _exit(code);
}

// Moves the program into the new PID namespace: the calling process stays
// outside only to wait and to hand on the exit code (and to end the
// namespace when it is told to end itself), and returns only in the
// program's own process inside.
bool EnterPidNamespace(std::string *error) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t init = fork();
    if (init < 0) return Fail(error, "fork");
    if (init > 0) {
        gChild = init;
        struct sigaction sa {};
        sa.sa_handler = ForwardTermination;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
        int code = WaitFor(init);
        if (gForwarded != 0) {
            signal(gForwarded, SIG_DFL);
            raise(gForwarded);
        }
        _exit(code);
    }
    // The namespace ends when the process outside does (a test runner's
    // time-out kills that one).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    pid_t worker = fork();
    if (worker < 0) _exit(2);
    if (worker > 0) RunNamespaceInit(worker);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    return true;
}

// A fresh /proc of the new PID namespace, read-only: it shows only the
// sandbox's own processes (no way through /proc/N/root into the host's
// file systems) and lets nothing be written (no sysctl, no host name).
bool PrivateProc(std::string *error) {
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY, nullptr) != 0)
        return Fail(error, "mount a private /proc");
    return true;
}

}  // namespace

namespace {

// Binds a file holding text over target (which must exist); the file
// lives in a folder of the sandbox's fresh /tmp, and the bind keeps it
// even when the folder is emptied later.
bool BindText(const std::string &text, const char *target, const std::string &keepAs, std::string *error) {
    const std::string dir = "/tmp/.tsrn-names";
    if (!MkdirP(dir)) return Fail(error, "mkdir " + dir);
    const std::string file = dir + "/" + keepAs;
    if (!WriteFile(file, text)) return Fail(error, "write " + file);
    if (mount(file.c_str(), target, nullptr, MS_BIND, nullptr) != 0) return Fail(error, std::string("bind ") + target);
    return true;
}

// The host's nsswitch.conf with its hosts line replaced by "files" alone.
std::string FilesOnlyNsswitch() {
    std::stringstream ss(ReadFile("/etc/nsswitch.conf"));
    std::string out, line;
    while (std::getline(ss, line))
        if (line.compare(0, 6, "hosts:") != 0) out += line + "\n";
    return out + "hosts: files\n";
}

// Whether path names a file that exists (a link is followed).
bool Exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// Puts in dir a stand-in for each entry of /etc: a link as the same link,
// a folder or a file as an empty one with the host's bound over it, so
// the folder shows what /etc shows.
bool MirrorEtcInto(const std::string &dir, std::string *error) {
    DIR *d = opendir("/etc");
    if (d == nullptr) return Fail(error, "open /etc");
    bool ok = true;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string from = "/etc/" + name, to = dir + "/" + name;
        struct stat st;
        if (lstat(from.c_str(), &st) != 0) continue;  // gone meanwhile
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
            if (n < 0 || symlink(std::string(target, static_cast<size_t>(n)).c_str(), to.c_str()) != 0) {
                ok = Fail(error, "copy the link " + from);
                break;
            }
            continue;
        }
        if (S_ISDIR(st.st_mode) ? mkdir(to.c_str(), 0755) != 0 : !WriteFile(to, "")) {
            ok = Fail(error, "stand in for " + from);
            break;
        }
        if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            ok = Fail(error, "bind " + from);
            break;
        }
    }
    closedir(d);
    return ok;
}

// An /etc of the sandbox's own, for a root that lacks a file the name
// look-ups need (a minimal root has no /etc/hosts): a fresh tmpfs showing
// every entry of the host's /etc, with hosts, nsswitch.conf and
// resolv.conf our own, moved over /etc.
bool PrivateEtc(const std::string &hosts, std::string *error) {
    const std::string stage = "/tmp/.tsrn-etc";
    if (!MkdirP(stage) || !MountTmpfs(stage.c_str(), error)) return Fail(error, "stage /etc");
    if (!MirrorEtcInto(stage, error)) return false;
    const std::pair<const char *, std::string> own[] = {
        {"hosts", hosts}, {"nsswitch.conf", FilesOnlyNsswitch()}, {"resolv.conf", ""}};
    for (const auto &f : own) {
        const std::string at = stage + "/" + f.first;
        umount2(at.c_str(), MNT_DETACH);  // the host's file bound there, if any
        unlink(at.c_str());
        if (!WriteFile(at, f.second)) return Fail(error, "write " + at);
    }
    if (mount(stage.c_str(), "/etc", nullptr, MS_MOVE, nullptr) != 0) return Fail(error, "move /etc");
    return true;
}

}  // namespace

// Host names of the sandbox resolve through hosts alone (see Options).
// Where the host has an /etc/hosts and an nsswitch.conf, ours are bound
// over them; where it lacks either, the sandbox gets an /etc of its own.
bool PrivateHosts(const std::string &hosts, std::string *error) {
    if (!Exists("/etc/hosts") || !Exists("/etc/nsswitch.conf")) return PrivateEtc(hosts, error);
    if (!BindText(FilesOnlyNsswitch(), "/etc/nsswitch.conf", "nsswitch.conf", error)) return false;
    if (!BindText(hosts, "/etc/hosts", "hosts", error)) return false;
    if (Exists("/etc/resolv.conf") && !BindText("", "/etc/resolv.conf", "resolv.conf", error)) return false;
    return true;
}

bool Enter(const Options &options, std::string *error) {
    if (gInside) return true;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    // A host name of our own too: nothing the sandbox does renames the host.
    int flags = CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWPID;
    if (uid != 0) flags |= CLONE_NEWUSER;
    if (unshare(flags) != 0) return Fail(error, "unshare (mount, IPC, UTS, PID and user namespaces)");
    if (uid != 0) {
        WriteProc("/proc/self/setgroups", "deny");
        if (!WriteProc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
            !WriteProc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
            return Fail(error, "user namespace id maps");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // In a chroot of a plain folder, / is no mount whose propagation we
        // could change, and a mount made there could reach the host's mount
        // table: say what makes it one instead.
        if (errno == EINVAL && error != nullptr) {
            *error = "the root directory is not a mount point (a chroot of a plain folder?), so the sandbox's mounts "
                     "could not be kept private: bind-mount that folder onto itself before entering it "
                     "(mount --bind DIR DIR; chroot DIR)";
            return false;
        }
        return Fail(error, "make / private");
    }
    if (!MountTmpfs("/tmp", error)) return false;
    struct stat st;
    if (stat("/var/mqm", &st) == 0 && S_ISDIR(st.st_mode)) {
        if (!MountTmpfs("/var/mqm", error)) return false;
    } else {
        // No /var/mqm on this host: a fresh /var to hold one.
        if (!MountTmpfs("/var", error)) return false;
        if (mkdir("/var/mqm", 0775) != 0) return Fail(error, "mkdir /var/mqm");
        mkdir("/var/tmp", 01777);
    }
    mkdir("/var/mqm/exits", 0775);
    mkdir("/var/mqm/exits64", 0775);
    for (const std::string &d : options.varMqmDirs)
        if (!MkdirP("/var/mqm/" + d)) return Fail(error, "mkdir /var/mqm/" + d);
    for (const auto &f : options.varMqmFiles)
        if (!WriteFile("/var/mqm/" + f.first, f.second)) return Fail(error, "write /var/mqm/" + f.first);
    for (const auto &l : options.varMqmLinks) {
        const std::string at = "/var/mqm/" + l.first;
        const size_t slash = at.rfind('/');
        if (!MkdirP(at.substr(0, slash)) || symlink(l.second.c_str(), at.c_str()) != 0)
            return Fail(error, "symlink /var/mqm/" + l.first);
    }
    if (options.privateDevLog) {
        if (!PrivateDevLog(error)) return false;
    } else if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) {
        // The host's /dev stays, but not its shared-memory folder.
        if (!MountTmpfs("/dev/shm", error)) return false;
        chmod("/dev/shm", 01777);
    }
    if (options.privateHosts && !PrivateHosts(options.hostsFile, error)) return false;
    // The host's /sys can be read, never written.
    std::vector<std::string> sys =
        RemountReadOnly([](const std::string &point, const std::string &) { return Under(point, "/sys"); });
    if (!sys.empty()) {
        errno = EPERM;
        return Fail(error, "make " + sys.front() + " read-only");
    }
    if (!EnterPidNamespace(error) || !PrivateProc(error)) return false;
    gInside = true;
    return true;
}

bool Inside() { return gInside; }
int DevLogSocket() { return gDevLog; }

namespace {
std::mutex gDrainLock;
// Never destroyed: the drain thread is detached and may still be reading
// while the process runs its exit-time destructors.
std::vector<std::string> &gDrained = *new std::vector<std::string>;
bool gKeepDrained = false;

// Empties the socket without waiting. Called with gDrainLock held, so a
// line is either still in the socket or already kept, never in between.
void DrainPending(bool keep) {
    char buf[8192];
    for (;;) {
        ssize_t n = recv(gDevLog, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        if (keep) gDrained.emplace_back(buf, static_cast<size_t>(n));
    }
}
}  // namespace

void StartDevLogDrain(bool keep) {
    static std::once_flag once;
    if (gDevLog < 0) return;
    std::call_once(once, [keep] {
        gKeepDrained = keep;
        std::thread([] {
            for (;;) {
                pollfd p{gDevLog, POLLIN, 0};
                int r = poll(&p, 1, -1);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0 || (p.revents & (POLLERR | POLLNVAL))) return;
                std::lock_guard<std::mutex> hold(gDrainLock);
                DrainPending(gKeepDrained);
            }
        }).detach();
    });
}

std::vector<std::string> TakeDevLogLines() {
    std::lock_guard<std::mutex> hold(gDrainLock);
    if (gDevLog >= 0) DrainPending(true);
    std::vector<std::string> out;
    out.swap(gDrained);
    return out;
}

bool ReadTree(const std::string &dir, std::vector<std::pair<std::string, std::string>> *out, std::string *error) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return Fail(error, "open " + dir);
    std::vector<std::string> subdirs;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string full = dir + "/" + name;
        struct stat st;
        if (stat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            subdirs.push_back(name);
        } else if (S_ISREG(st.st_mode)) {
            out->emplace_back(name, ReadFile(full));
        }
    }
    closedir(d);
    for (const auto &s : subdirs) {
        std::vector<std::pair<std::string, std::string>> sub;
        if (!ReadTree(dir + "/" + s, &sub, error)) return false;
        for (auto &f : sub) out->emplace_back(s + "/" + f.first, std::move(f.second));
    }
    return true;
}

bool WriteFile(const std::string &path, const std::string &content) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MkdirP(path.substr(0, slash))) return false;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << content;
    return static_cast<bool>(f);
}

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "";
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace sandbox
