#pragma once

#include <QTextEdit>

namespace larkspan {

class MainWindow;

// The content editor: rich text with inline images and tokens.
class ResizableImageTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit ResizableImageTextEdit(QWidget *parent = nullptr) : QTextEdit(parent) {}

    MainWindow *mainWindow = nullptr;
};

} // namespace larkspan
