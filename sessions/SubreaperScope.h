#pragma once

// While it lives, orphans of ending descendants are handed to this process (Linux), so a
// terminated session tree can be collected here instead of lingering as zombies under an
// init process that may never collect them. Only for the short time a tree is ended:
// for good, it would also adopt every detached helper the program starts.
class SubreaperScope
{
public:
    SubreaperScope();
    ~SubreaperScope();

    SubreaperScope(const SubreaperScope &) = delete;
    SubreaperScope &operator=(const SubreaperScope &) = delete;

private:
    bool wasSubreaper = false;
};
