/*
 * Sets the child-subreaper flag for one scope; a nested scope leaves clearing it to the outermost.
 */
#include "sessions/SubreaperScope.h"

#include "platform/Platform.h"

SubreaperScope::SubreaperScope()
    : wasSubreaper(platform::isChildSubreaper())
{
    if (!wasSubreaper)
        platform::setChildSubreaper(true);
}

SubreaperScope::~SubreaperScope()
{
    if (!wasSubreaper)
        platform::setChildSubreaper(false);
}
