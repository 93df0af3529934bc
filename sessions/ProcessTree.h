#pragma once

#include "platform/Platform.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

// The processes below one process, collected while their parent links still join them:
// on Linux the orphans of an ended process are handed to another parent at once, so a
// tree has to be taken (and held still) before its top process is terminated.
class ProcessTree
{
public:
    // Holds the root still (with its whole process group when it leads one), then collects
    // and holds every process below it until no new one appears. Where holding is not
    // possible the tree is only collected.
    static ProcessTree hold(platform::ProcessId root);

    // Terminates every collected process (the root's process group with one signal, the
    // members outside it one by one, deepest first within each branch) and waits briefly
    // until they are gone, collecting the exit status of those handed to this process. Where
    // the platform can watch processes end, the wait sleeps until they have; otherwise it
    // looks again and again.
    // Where processes cannot be held at all, processes started meanwhile are found by their
    // parent ids and terminated as well. The root is waited for by its owner: a root that
    // leads its own group ends with it. An empty tree (no root) ends nothing.
    void terminate() const;
    // The two halves of terminate(), so that the ends of the tree and of its root can be
    // waited for together: signal first, wait afterwards.
    void signalTermination() const;
    void waitUntilGone() const;

    // Ends every process left in the process group that a session child led, wherever
    // those processes went after the child ended. Nothing when the group is gone.
    static void endGroup(platform::ProcessId group);

    platform::ProcessId root() const { return rootId; }
    const std::vector<platform::ProcessId> &descendants() const { return members; }
    bool isHeld() const { return held; }

private:
    // Exit watches of the members; closed with the last copy of the tree.
    class Watches
    {
    public:
        Watches() = default;
        Watches(const Watches &) = delete;
        Watches &operator=(const Watches &) = delete;
        ~Watches();
        std::vector<std::intptr_t> handles;
    };

    platform::ProcessId rootId = 0;
    std::vector<platform::ProcessId> members; // deepest first within each branch
    std::set<platform::ProcessId> outsiders; // members that left the root's process group
    bool held = false;
    bool groupHeld = false;
    bool walkAgain = false;
    std::shared_ptr<Watches> watches;
};
