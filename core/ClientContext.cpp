/*
 * Holds the process-wide pointer behind current(): the constructor sets it, and the destructor
 * clears it only if no later context has replaced it.
 */
#include "core/ClientContext.h"

namespace {
ClientContext *currentContext = nullptr;
}

ClientContext::ClientContext()
{
    currentContext = this;
}

ClientContext::~ClientContext()
{
    if (currentContext == this)
        currentContext = nullptr;
}

ClientContext *ClientContext::current()
{
    return currentContext;
}
