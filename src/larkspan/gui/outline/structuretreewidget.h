#pragma once

#include <QTreeWidget>

namespace larkspan {

// The outline tree of the manuscript's chapters, scenes and sections.
class StructureTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit StructureTreeWidget(QWidget *parent = nullptr) : QTreeWidget(parent) {}
};

} // namespace larkspan
