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

// Long enough for a loaded machine to deliver the stop and kill signals, short enough
// that a process that cannot be stopped (uninterruptible sleep) does not hang the client.
constexpr qint64 settleTimeoutMs = 2000;

// This program, its ancestors and the ids no process tree may contain: whatever parent
// ids say (reused ids, a tree gone wrong), none of these is ever held or ended.
std::set<ProcessId> untouchable()
{
    std::set<ProcessId> ids{0, 1};
    ProcessId id = platform::currentProcessId();
    while (ids.insert(id).second) {
        ProcessEntry entry;
        if (!platform::processEntry(id, entry))
            break;
        id = entry.parentPid;
    }
    return ids;
}

// Every process below `parents`, transitively, found through the children of each process
// only: the cost follows the size of the tree, not the number of processes on the machine.
std::vector<std::pair<ProcessId, ProcessId>> below(const std::set<ProcessId> &parents, const std::set<ProcessId> &excluded)
{
    std::vector<std::pair<ProcessId, ProcessId>> found; // (process, parent)
    std::set<ProcessId> seen(parents);
    std::vector<ProcessId> pending(parents.begin(), parents.end());
    while (!pending.empty()) {
        const ProcessId parent = pending.back();
        pending.pop_back();
        for (ProcessId child : platform::childProcesses(parent)) {
            if (excluded.count(child) || !seen.insert(child).second)
                continue;
            found.emplace_back(child, parent);
            pending.push_back(child);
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
    const std::set<ProcessId> excluded = untouchable();
    if (excluded.count(root))
        return tree;
    tree.rootId = root;

    // A session child leads a process group of its own: one signal holds all of its
    // members at once, and none of them can start another process meanwhile. Members
    // that left the group are held one by one below.
    tree.groupHeld = platform::suspendProcessGroup(root);
    tree.held = tree.groupHeld || platform::suspendProcess(root);
    // Where a process cannot be held at all, ended parents keep being named as parents
    // (Windows), and a second walk after the termination finds what started meanwhile.
    tree.walkAgain = !tree.held;
    // Parent as first seen: a member whose parent ends meanwhile moves to another parent
    // but stays in its branch here.
    std::map<ProcessId, ProcessId> parentOf;
    std::set<ProcessId> known{root};
    // Once a stop signal is queued for a process, none of its threads can finish starting
    // another process (the start is undone and the process stops first); a child whose
    // start finished before is in its parent's children list from then on. So a walk made
    // after every member was signalled is complete, whether or not the members have
    // actually stopped yet, and the tree is whole when a walk finds nobody new.
    for (;;) {
        bool grew = false;
        for (const auto &found : below(known, excluded)) {
            if (!known.insert(found.first).second)
                continue;
            parentOf[found.first] = found.second;
            // Members that left the root's group did not get its signal: they are held, and
            // later ended, one by one.
            ProcessEntry entry;
            if (tree.groupHeld && platform::processEntry(found.first, entry) && entry.group == root)
                continue;
            tree.outsiders.insert(found.first);
            if (tree.held && !platform::suspendProcess(found.first))
                tree.held = false;
            grew = true;
        }
        if (!grew)
            break;
    }

    std::multimap<ProcessId, ProcessId> children;
    for (const auto &link : parentOf)
        children.emplace(known.count(link.second) ? link.second : root, link.first);
    appendDeepestFirst(root, children, tree.members);

    // A held member neither ends by itself nor is collected by its parent, held as well, so its
    // id still names it when its watch is opened. Only a held tree is watched: a member that is
    // still running could end and be collected, and its id go to another process, before that.
    if (tree.held) {
        tree.watches = std::make_shared<Watches>();
        for (ProcessId id : tree.members) {
            const std::intptr_t handle = platform::watchProcess(id);
            if (handle < 0) {
                tree.watches.reset();
                break;
            }
            tree.watches->handles.push_back(handle);
        }
    }
    return tree;
}

ProcessTree::Watches::~Watches()
{
    for (std::intptr_t handle : handles)
        platform::closeProcessWatch(handle);
}

void ProcessTree::terminate() const
{
    signalTermination();
    waitUntilGone();
}

void ProcessTree::signalTermination() const
{
    if (rootId == 0)
        return;
    // The whole group with one call first: woken one by one, each ending process would
    // take the processor from this one in turn. Members that left the group (and those
    // of a tree that could not be held) follow, deepest first within each branch; for
    // the others a second signal costs nothing. The group signal also reaches members
    // that the walk could not find (handed to another parent before the walk).
    if (groupHeld)
        platform::terminateProcessGroup(rootId);
    for (ProcessId id : members) {
        if (!groupHeld || outsiders.count(id))
            platform::terminateProcess(id);
    }

    if (walkAgain) {
        std::set<ProcessId> parents(members.begin(), members.end());
        parents.insert(rootId);
        auto late = below(parents, untouchable());
        std::reverse(late.begin(), late.end());
        for (const auto &found : late)
            platform::terminateProcess(found.first);
    }
}

void ProcessTree::waitUntilGone() const
{
    if (rootId == 0)
        return;
    const ProcessId self = platform::currentProcessId();
    const std::set<ProcessId> tree(members.begin(), members.end());
    QElapsedTimer timer;
    timer.start();
    // Where every member is watched this thread sleeps until all have exited, and the walk
    // below only collects them; otherwise the walk is repeated until they are gone.
    if (watches)
        platform::waitForExits(watches->handles, static_cast<int>(settleTimeoutMs));
    for (;;) {
        bool pending = false;
        for (ProcessId id : members) {
            ProcessEntry entry;
            if (!platform::processEntry(id, entry))
                continue;
            if (entry.state != ProcessState::Ended) {
                pending = true;
            } else if (entry.parentPid == self) {
                if (platform::reapChild(id) == platform::ReapResult::StillRunning)
                    pending = true;
            } else if (tree.count(entry.parentPid)) {
                // Its parent is still ending; it is handed on when that one has gone.
                ProcessEntry parent;
                if (platform::processEntry(entry.parentPid, parent))
                    pending = true;
            }
        }
        if (!pending || timer.elapsed() > settleTimeoutMs)
            return;
        QThread::yieldCurrentThread();
    }
}

void ProcessTree::endGroup(ProcessId group)
{
    if (untouchable().count(group))
        return;
    platform::terminateProcessGroup(group);
}
