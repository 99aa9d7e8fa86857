#pragma once

namespace larkspan {

class ChangeGate;

// The open manuscript's history as the areas that change the book reach it:
// the gate a structural change passes (made on first use), and the mark that
// something changed since the last restore point.
class ChangeHistory {
public:
    virtual ~ChangeHistory() = default;

    virtual ChangeGate &gate() = 0;
    virtual void markRestorePointDirty() = 0;
};

} // namespace larkspan
