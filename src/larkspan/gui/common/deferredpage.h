#pragma once

#include "gui/common/deferredwidget.h"

namespace larkspan {

// A DeferredWidget that knows its panel's type, so a controller reaches the
// panel itself: `built()` while it may not exist yet, `get()` to make it.
template <typename T> class DeferredPage : public DeferredWidget {
public:
    using DeferredWidget::DeferredWidget;

    T *built() const { return static_cast<T *>(builtWidget()); }
    T &get() { return static_cast<T &>(widget()); }
};

} // namespace larkspan
