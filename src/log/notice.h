// Notices that a process gives at most once a minute: a fault that every
// call would meet again (a log that cannot be cycled, a system log that
// takes no lines, a lock that cannot be trusted) is written once, not once
// per call, so that the notice never crowds out the lines it is about.
#pragma once

// The kinds of notice; each is spaced out on its own.
enum class Notice {
    kNoRenameLock,   // a cycle skipped because the rename lock was not held
    kCycleStopped,   // a cycle stopped at a file it could not move on
    kSystemLogLost,  // a line the system log did not take went to a file
    kLogLockUntrusted,  // a line appended without the log lock
    kHostAddressesCut,  // a host name with more IPv6 addresses than are compared
    kAuditRecordNotWritten,  // an audit record its file did not take
    kCount,
};

// NoticeDue: whether a notice of this kind is due now, that is, this
// process gave none of it during the last 60 seconds. A true answer counts
// as giving it: of many threads asking at once, one is told yes. Takes no
// lock and allocates nothing.
bool NoticeDue(Notice kind);

// NoticeIsDue: whether NoticeDue would answer true now, without counting
// as giving the notice: for lines that go before the notice, at level 0
// only when it is due.
bool NoticeIsDue(Notice kind);
