#include "sessions/ProcessTree.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <map>
#include <set>

namespace {

using platform::ProcessEntry;
using platform::ProcessId;
using platform::ProcessState;

using Snapshot = std::map<ProcessId, ProcessEntry>;

// Long enough for a loaded machine to deliver the stop and kill signals, short enough
// that a process that cannot be stopped (uninterruptible sleep) does not hang the client.
constexpr qint64 settleTimeoutMs = 2000;

Snapshot takeSnapshot()
{
    Snapshot byId;
    for (const ProcessEntry &entry : platform::processSnapshot())
        byId[entry.pid] = entry;
    return byId;
}

// This program, its ancestors and the ids no process tree may contain: whatever parent
// ids say (reused ids, a tree gone wrong), none of these is ever held or ended.
std::set<ProcessId> untouchable(const Snapshot &snapshot)
{
    std::set<ProcessId> ids{0, 1};
    ProcessId id = platform::currentProcessId();
    while (ids.insert(id).second) {
        const auto it = snapshot.find(id);
        if (it == snapshot.end())
            break;
        id = it->second.parentPid;
    }
    return ids;
}

// Every process whose parent is one of `parents`, transitively.
std::vector<ProcessEntry> below(const Snapshot &snapshot, std::set<ProcessId> parents)
{
    const std::set<ProcessId> excluded = untouchable(snapshot);
    std::vector<ProcessEntry> found;
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto &item : snapshot) {
            const ProcessEntry &entry = item.second;
            if (excluded.count(entry.pid) || excluded.count(entry.parentPid) || parents.count(entry.pid)
                || !parents.count(entry.parentPid))
                continue;
            parents.insert(entry.pid);
            found.push_back(entry);
            grew = true;
        }
    }
    return found;
}

void appendDeepestFirst(ProcessId id, const std::multimap<ProcessId, ProcessId> &children, std::vector<ProcessId> &order)
{
    const auto range = children.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
        appendDeepestFirst(it->second, children, order);
        order.push_back(it->second);
    }
}

} // namespace

ProcessTree ProcessTree::hold(ProcessId root)
{
    ProcessTree tree;
    if (untouchable(takeSnapshot()).count(root))
        return tree;
    tree.rootId = root;

    // Where a process cannot be held at all, ended parents keep being named as parents
    // (Windows), and a second walk after the termination finds what started meanwhile.
    tree.held = platform::suspendProcess(root);
    tree.walkAgain = !tree.held;
    // Parent as first seen: a member whose parent ends meanwhile moves to another parent
    // but stays in its branch here.
    std::map<ProcessId, ProcessId> parentOf;
    std::set<ProcessId> known{root};
    QElapsedTimer timer;
    timer.start();
    bool seenSettled = false;
    for (;;) {
        const Snapshot snapshot = takeSnapshot();
        bool grew = false;
        for (const ProcessEntry &entry : below(snapshot, known)) {
            if (known.count(entry.pid))
                continue;
            known.insert(entry.pid);
            parentOf[entry.pid] = entry.parentPid;
            if (tree.held && !platform::suspendProcess(entry.pid))
                tree.held = false;
            grew = true;
        }
        if (grew) {
            seenSettled = false;
            continue;
        }
        if (!tree.held)
            break;
        // A stop signal takes effect when its process next runs: only once every member is
        // seen stopped can none of them start another process unnoticed. A snapshot is not
        // taken at one instant, though: a process started just before its parent stopped may
        // be missing from the listing that showed the parent stopped. One more snapshot, all
        // of it taken after that, finds it.
        const bool settled = std::all_of(known.begin(), known.end(), [&snapshot](ProcessId id) {
            const auto it = snapshot.find(id);
            return it == snapshot.end() || it->second.state != ProcessState::Running;
        });
        if (settled && seenSettled)
            break;
        seenSettled = settled;
        if (settled)
            continue;
        if (timer.elapsed() > settleTimeoutMs) {
            tree.held = false;
            break;
        }
        QThread::yieldCurrentThread();
    }

    std::multimap<ProcessId, ProcessId> children;
    for (const auto &link : parentOf)
        children.emplace(known.count(link.second) ? link.second : root, link.first);
    appendDeepestFirst(root, children, tree.members);
    return tree;
}

void ProcessTree::terminate() const
{
    if (rootId == 0)
        return;
    for (ProcessId id : members)
        platform::terminateProcess(id);

    if (walkAgain) {
        std::set<ProcessId> parents(members.begin(), members.end());
        parents.insert(rootId);
        auto late = below(takeSnapshot(), parents);
        std::reverse(late.begin(), late.end());
        for (const ProcessEntry &entry : late)
            platform::terminateProcess(entry.pid);
    }

    const ProcessId self = platform::currentProcessId();
    const std::set<ProcessId> tree(members.begin(), members.end());
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() <= settleTimeoutMs) {
        const Snapshot snapshot = takeSnapshot();
        bool pending = false;
        for (ProcessId id : members) {
            const auto it = snapshot.find(id);
            if (it == snapshot.end())
                continue;
            const ProcessEntry &entry = it->second;
            if (entry.state != ProcessState::Ended) {
                pending = true;
            } else if (entry.parentPid == self) {
                if (platform::reapChild(id) == platform::ReapResult::StillRunning)
                    pending = true;
            } else if (tree.count(entry.parentPid) && snapshot.count(entry.parentPid)) {
                // Its parent is still ending; it is handed on when that one has gone.
                pending = true;
            }
        }
        if (!pending)
            return;
        QThread::yieldCurrentThread();
    }
}
