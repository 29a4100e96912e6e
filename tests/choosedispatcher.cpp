// Lets a test run on the pool's own event dispatcher instead of Qt's:
// BRENNHOLT_TEST_DISPATCHER=manysockets, set by ctest for the link's tests,
// installs it for the main thread before the application object exists.

#include "link/manysockets.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <cstdlib>
#include <cstring>

namespace {

const bool chosen = [] {
    const char *name = std::getenv("BRENNHOLT_TEST_DISPATCHER");
    if (!name || !*name)
        return false;
    if (std::strcmp(name, "manysockets") != 0)
        qFatal("BRENNHOLT_TEST_DISPATCHER: unknown dispatcher %s", name);
    QAbstractEventDispatcher *dispatcher = brennholt::MakeManySocketsDispatcher();
    if (!dispatcher)
        qFatal("BRENNHOLT_TEST_DISPATCHER: no such dispatcher on this platform");
    QCoreApplication::setEventDispatcher(dispatcher);
    return true;
}();

} // namespace
