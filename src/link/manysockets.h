#pragma once

class QAbstractEventDispatcher;

namespace brennholt {

// An event dispatcher for a thread that serves many sockets at once: a
// wake-up costs what is ready, not what is registered (Qt's own asks the
// kernel about every socket and rebuilds its list at every pass), and a
// timer costs O(log n). For the pool's threads and the simulator; null where
// the platform has no such kernel interface, and Qt's own dispatcher serves.
QAbstractEventDispatcher *MakeManySocketsDispatcher();

} // namespace brennholt
