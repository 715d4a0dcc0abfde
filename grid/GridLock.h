// The track grid's lock section.
#pragma once

#include "sequencer/SequencerLock.h"

namespace kw {

// Takes the sequencer lock unless this thread holds it already: a caller that still holds it
// while asking the grid for a redraw must not freeze the window.
class GridLock {
public:
    explicit GridLock(SequencerLock& lock) : m_lock(lock), m_owned(!lock.heldByThisThread()) {
        if (m_owned) {
            m_lock.lock();
        }
    }
    ~GridLock() {
        if (m_owned) {
            m_lock.unlock();
        }
    }
    GridLock(const GridLock&) = delete;
    GridLock& operator=(const GridLock&) = delete;

private:
    SequencerLock& m_lock;
    bool m_owned;
};

} // namespace kw
