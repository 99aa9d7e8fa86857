#pragma once

#include <QByteArray>
#include <QDialog>

namespace larkspan {

// A picture at full size (scaled down to the screen when larger), closed by
// its button or Escape.
class ImagePreviewDialog : public QDialog {
    Q_OBJECT
public:
    ImagePreviewDialog(const QByteArray &bytes, const QString &title, QWidget *parent = nullptr);
};

} // namespace larkspan
